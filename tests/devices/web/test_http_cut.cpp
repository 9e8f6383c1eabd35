// A reply cut for a client that stopped reading ends with a reset and
// nothing before it, however busy the event thread that owns the
// connection: a client without a length to go by (HTTP/1.0) must never take
// a cut page as whole.
#include "HttpServer.h"
#include "LoopbackClients.h"

#include <QThread>
#include <gtest/gtest.h>

#include <cstring>
#include <dirent.h>
#include <memory>

using namespace kvx::web;
using namespace loopback_clients;

namespace {

// A page longer than any buffer on the way.
struct LongPage : HttpBodyStream {
    qint64 left = qint64(50) << 20;
    qsizetype read(char* buf, qsizetype max) override
    {
        const qsizetype n = qsizetype(std::min<qint64>(left, max));
        std::memset(buf, 'x', size_t(n));
        left -= n;
        return n;
    }
};

int openFiles()
{
    int n = 0;
    DIR* d = ::opendir("/proc/self/fd");
    while (d && ::readdir(d))
        ++n;
    if (d)
        ::closedir(d);
    return n;
}

} // namespace

// The stopped reader is cut while the one event thread is busy with another
// request for seconds; the reader then reads on, opening its window: what
// reaches it ends with a reset. (Cut by a shutdown, the kernel sent the rest
// of the queue and a clean end as soon as the window opened, before the
// thread came to close the socket.) The connection is closed all the same.
TEST(HttpServerCut, ACutReplyEndsWithAResetOnlyWhileItsThreadIsBusy)
{
    HttpServerOptions o{"127.0.0.1"};
    o.threads = 1;
    o.sendTimeoutMs = 2000;
    HttpServer server(
        [](const HttpRequest& q) {
            HttpReply r;
            r.contentType = "text/html";
            if (q.target == "/busy") {
                QThread::msleep(4000);
                r.body = "done";
            } else {
                r.stream = std::make_shared<LongPage>();
            }
            return r;
        },
        o);
    ASSERT_TRUE(server.start(0));
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        const int files = openFiles();
        const int reader = connectFrom(2, server.port(), false, 256 * 1024);
        ASSERT_GE(reader, 0);
        ASSERT_TRUE(sendAll(reader, "GET /page HTTP/1.0\r\n\r\n"));
        Read page;
        readFor(reader, page, 5000, 1000); // the head and a little, then it stops
        ASSERT_EQ(page.bytes.size(), 1000);
        QThread::msleep(800);
        const int busy = connectFrom(3, server.port(), false);
        ASSERT_GE(busy, 0);
        ASSERT_TRUE(sendAll(busy, "GET /busy HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
        // Cut (2 s without a byte taken) while the thread serves /busy.
        QDeadlineTimer cut(20000);
        while (server.counters().stalledReplies < quint64(round) && !cut.hasExpired())
            QThread::msleep(50);
        ASSERT_EQ(server.counters().stalledReplies, quint64(round));
        readFor(reader, page, 20000);
        Read other;
        readFor(busy, other, 20000);
        ::close(reader);
        ::close(busy);
        EXPECT_TRUE(page.ended);
        EXPECT_TRUE(page.reset) << "a clean end after " << page.bytes.size() << " bytes";
        EXPECT_TRUE(other.bytes.endsWith("done"));
        QDeadlineTimer closed(10000);
        while (openFiles() > files && !closed.hasExpired())
            QThread::msleep(50);
        EXPECT_LE(openFiles(), files) << "the cut connection was never closed";
    }
}

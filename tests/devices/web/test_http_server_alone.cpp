// The HTTP server alone, with a handler that takes a few milliseconds: bursts
// of connections past its limit, round after round, each request answered
// with a page or a 503 and the server stopped at once after each; and the
// methods it does not serve.
#include "HttpServer.h"

#include "LoopbackClients.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

using namespace kvx::web;
using namespace loopback_clients;

namespace {

HttpReply slowPage(const HttpRequest&)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    return HttpReply{200, "text/html", {}, QByteArray(2000, 'x')};
}

// Runs stop() on a thread of its own and waits for it `seconds` at most: a
// server that hangs in its stop ends the test program with a failure rather
// than holding it until the test's time-out.
bool stopsWithin(HttpServer& server, int seconds)
{
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::thread t([&] {
        server.stop();
        std::lock_guard<std::mutex> lock(m);
        done = true;
        cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(m);
    if (!cv.wait_for(lock, std::chrono::seconds(seconds), [&] { return done; })) {
        std::fprintf(stderr, "the server's stop() did not return within %d s\n", seconds);
        std::fflush(stderr);
        std::_Exit(1);
    }
    lock.unlock();
    t.join();
    return true;
}

} // namespace

// Requests sent at once, many times what the server may hold, from three
// addresses: whichever thread takes them, whatever gives way, every one is
// answered with its page or a 503 (never closed with no byte), and the
// server stops at once after each round.
TEST(HttpServerAlone, BurstsPastTheLimitAreAnsweredEveryOneAndTheServerStops)
{
    struct Row {
        int threads, limit, requests;
    };
    for (const Row row : {Row{1, 8, 300}, Row{4, 64, 900}}) {
        for (int round = 0; round < 10; ++round) {
            SCOPED_TRACE(testing::Message() << row.threads << " threads, limit " << row.limit << ", "
                                            << row.requests << " requests, round " << round);
            HttpServerOptions o;
            o.host = "127.0.0.1";
            o.threads = row.threads;
            o.connectionLimit = row.limit;
            HttpServer server(&slowPage, o);
            ASSERT_TRUE(server.start(0));
            std::vector<Burst> bursts(3);
            std::vector<std::thread> senders;
            for (int a = 0; a < 3; ++a)
                senders.emplace_back([&, a] {
                    bursts[size_t(a)] = burstFrom(20 + a, server.port(), row.requests / 3,
                                                  "GET /p HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 120000);
                });
            for (std::thread& t : senders)
                t.join();
            int pages = 0, busy = 0, other = 0;
            QByteArray example;
            for (const Burst& b : bursts) {
                EXPECT_EQ(b.connected, row.requests / 3);
                EXPECT_EQ(b.ended, b.connected) << "connections still open after 120 s";
                for (const QByteArray& r : b.replies) {
                    if (r.startsWith("HTTP/1.1 200") && r.endsWith(QByteArray(2000, 'x')))
                        ++pages;
                    else if (r.startsWith("HTTP/1.1 503"))
                        ++busy;
                    else if (++other == 1)
                        example = r.left(60);
                }
            }
            EXPECT_EQ(other, 0) << "requests with no page nor 503, such as: \"" << example.constData() << "\"";
            EXPECT_GT(pages, 0);
            stopsWithin(server, 30);
            if (HasFailure())
                return;
        }
    }
}

// A method the server does not serve gets 405 (one of HTTP's) or 501 (one
// HTTP does not know, in whatever letter case or length); the served ones
// get the page.
TEST(HttpServerAlone, MethodsItDoesNotServeAreRefused)
{
    HttpServerOptions o;
    o.host = "127.0.0.1";
    o.threads = 1;
    HttpServer server([](const HttpRequest&) { return HttpReply{200, "text/html", {}, "page"}; }, o);
    ASSERT_TRUE(server.start(0));
    struct Case {
        QByteArray method;
        const char* status;
    };
    const Case cases[] = {
        {"GET", "HTTP/1.1 200"},           {"POST", "HTTP/1.1 200"},
        {"FOO", "HTTP/1.1 501"},           {"get", "HTTP/1.1 501"},
        {QByteArray(10000, 'G'), "HTTP/1.1 501"}, {"PUT", "HTTP/1.1 405"},
        {"DELETE", "HTTP/1.1 405"},        {"OPTIONS", "HTTP/1.1 405"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method.left(20).constData());
        const int fd = connectFrom(1, server.port());
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(sendAll(fd, c.method + " /p HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
        Read r;
        readFor(fd, r, 10000);
        ::close(fd);
        EXPECT_TRUE(r.bytes.startsWith(c.status)) << r.bytes.left(40).constData();
        if (QByteArray(c.status).endsWith("405"))
            EXPECT_TRUE(r.bytes.contains("\r\nAllow: GET, HEAD, POST\r\n"));
    }
}

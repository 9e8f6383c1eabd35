#include "WebServer.h"

#include "Alarms.h"
#include "Cp1251.h"
#include "Formats.h"
#include "HistoryArchive.h"
#include "OpenFileLimit.h"
#include "Dialogs.h"
#include "FailureWords.h"
#include "Paths.h"
#include "RunMode.h"
#include "Runtime.h"
#include "ScanCycle.h"
#include "TextFile.h"
#include "ValueKnown.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QLoggingCategory>

#include <shared_mutex>
#include <utility>

Q_LOGGING_CATEGORY(lcWeb, "korvex.web", QtWarningMsg)

namespace kvx::web {

std::shared_ptr<WebSnapshot> BuildWebSnapshot(const Runtime& rt)
{
    auto s = std::make_shared<WebSnapshot>();
    const VariableTable& vars = rt.vars();
    s->variables.reserve(vars.count());
    for (int i = 1; i <= vars.count(); ++i) {
        const Tx2& v = vars.at(i);
        // The one answer of whether the value is known: one that is not
        // shows as "??" or "???", as on every other output.
        const QString shown = valueknown::shownText(valueknown::judge(v, v.ValueStr), v.ValueStr);
        s->variables.push_back(WebVariable{v.Perem, v.Rus_name, v.Obj_Rus_Name, v.Obj_Eng_Name, shown, v.DiskrPerem != 0});
    }
    s->archiveBase = HistoryBaseFolder(rt.ProjectPath);
    return s;
}

HttpReply AnswerHttpRequest(const WebContext& ctx, const HttpRequest& request)
{
    static const QByteArray plain = "text/plain; charset=windows-1251";
    try {
        const qsizetype q = request.target.indexOf('?');
        const QByteArray rawPath = q < 0 ? request.target : request.target.left(q);
        const QByteArray rawQuery = q < 0 ? QByteArray() : request.target.mid(q + 1);
        const QString document = DocumentPath(rawPath);
        HttpReply r;
        // A day's journal or archive goes out as its file is read.
        StreamedPage day;
        if (AnswerDayPage(ctx, document, fromCp1251(rawQuery), day)) {
            r.cacheControl = "no-cache";
            r.contentType = "text/html";
            r.body = day.start;
            r.stream = day.rest;
            return r;
        }
        const WebAnswer a = AnswerWebRequest(ctx, document, fromCp1251(rawQuery));
        r.cacheControl = a.cacheControl;
        r.contentType = a.contentType;
        if (a.content.isEmpty()) {
            r.status = 404;
            return r;
        }
        if (a.isFilePath()) {
            // A regular file only: a pipe put in its place is refused at
            // once, never waited on by the server's thread.
            QString why;
            if (!kvx::readFileBytes(QFile::decodeName(a.content), r.body, -1, &why)) {
                qCWarning(lcWeb, "%s: %s", request.target.constData(), qUtf8Printable(why));
                return HttpReply{500, plain, QByteArray(), toCp1251(QStringLiteral("Файл не читается\r\n"))};
            }
        } else {
            r.body = a.content;
        }
        return r;
    } catch (const std::exception& e) {
        qCWarning(lcWeb, "%s: %s", request.target.constData(), e.what());
    } catch (...) {
        qCWarning(lcWeb, "%s: unknown error", request.target.constData());
    }
    return HttpReply{500, plain, QByteArray(), toCp1251(QStringLiteral("Внутренняя ошибка сервера\r\n"))};
}

// Replies of one snapshot, by request target.
struct WebServer::PageCache {
    std::shared_ptr<const WebSnapshot> snapshot; // the replies' own
    std::shared_mutex mutex;                      // looked up by many threads at once
    QHash<QByteArray, HttpReply> replies;
};

namespace {

// Whether the reply to a target follows from the snapshot alone (no files,
// no date): the current values and the alarms.
bool snapshotOnly(const QByteArray& target)
{
    const qsizetype q = target.indexOf('?');
    const QByteArray path = q < 0 ? target : target.left(q);
    return path == "/" || path == "/titek.php" || path == "/tstek.php" || path == "/alarm.php";
}

} // namespace

WebServer::WebServer(Runtime& rt, HttpServerOptions options)
    : webRoot(QDir(kvx::executableDir()).filePath(QStringLiteral("web")))
    , m_rt(rt)
    , m_server([this](const HttpRequest& r) { return IdHTTPServer1CommandGet(r); }, std::move(options))
{
    // The active alarms, in the order of the active list.
    AlarmSource = [&rt] {
        QVector<WebAlarm> out;
        const AlarmTable& alarms = rt.alarms();
        for (int k = 1; k <= alarms.activeCount(); ++k) {
            const TAlarm_Out& a = alarms.active(k);
            out.push_back({kvx::DaysToDateTime(a.raisedAt), a.priority, a.message});
        }
        return out;
    };
}

WebServer::~WebServer()
{
    m_server.stop();
}

void WebServer::install(RunModeSequence& runMode, ScanCycle& scan)
{
    runMode.setAction(QStringLiteral("StartHttpServer"), [this] { StartHttpServer(); });
    runMode.setAction(QStringLiteral("StopHttpServer"), [this] { StopHttpServer(); });
    scan.PublishWebSnapshot = [this] { PublishWebSnapshot(); };
}

void WebServer::StartHttpServer()
{
    if (!m_rt.UseWebServer || m_server.isRunning())
        return;
    const int port = m_rt.WebServerPort;
    QString reason;
    if (port < 1 || port > 65535) {
        reason = QStringLiteral("номер порта вне пределов 1..65535");
    } else {
        publish(); // the pages have data before the first scan
        // Each client costs an open file: the server takes the most the
        // system allows, and sizes its slots from that.
        kvx::raiseOpenFileLimit();
        if (m_server.start(port, &reason)) {
            qCInfo(lcWeb, "web server on port %d", port);
            return;
        }
    }
    const QString message = QStringLiteral("Web-сервер не запущен на порту %1: %2. Режим процесса продолжается без Web-сервера.")
                                .arg(port)
                                .arg(kvx::afterColon(reason));
    qCWarning(lcWeb, "%s", qUtf8Printable(message));
    if (ReportStartFailure) {
        ReportStartFailure(message);
        return;
    }
    // Not inside the start sequence: an automatic start must not wait for it.
    kvx::warnFromEventLoop(message, QStringLiteral("Korvex"), QCoreApplication::instance());
}

void WebServer::StopHttpServer()
{
    m_server.stop();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_cache.reset();
}

void WebServer::PublishWebSnapshot()
{
    // Nobody reads it while the server is off.
    if (m_server.isRunning())
        publish();
}

void WebServer::publish()
{
    std::shared_ptr<WebSnapshot> s = BuildWebSnapshot(m_rt);
    if (GroupSource)
        s->groups = GroupSource();
    if (AlarmSource)
        s->alarms = AlarmSource();
    auto cache = std::make_shared<PageCache>();
    cache->snapshot = std::move(s);
    std::shared_ptr<PageCache> old;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        old = std::exchange(m_cache, std::move(cache));
    }
    // `old` is let go outside the lock.
}

std::shared_ptr<const WebSnapshot> WebServer::snapshot() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_cache ? m_cache->snapshot : nullptr;
}

HttpReply WebServer::IdHTTPServer1CommandGet(const HttpRequest& request) const
{
    std::shared_ptr<PageCache> cache;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        cache = m_cache;
    }
    const bool cacheable = cache && snapshotOnly(request.target);
    if (cacheable) {
        std::shared_lock<std::shared_mutex> lock(cache->mutex);
        auto it = cache->replies.constFind(request.target);
        if (it != cache->replies.constEnd())
            return it.value();
    }
    // The local date is asked for only here: asking takes the process's
    // time-zone lock and reads the zone file's status each time.
    WebContext ctx;
    if (cache)
        ctx.snapshot = cache->snapshot;
    ctx.webRoot = webRoot;
    ctx.today = QDate::currentDate();
    HttpReply reply = AnswerHttpRequest(ctx, request);
    if (cacheable && reply.status == 200) {
        std::unique_lock<std::shared_mutex> lock(cache->mutex);
        if (cache->replies.size() < PageCacheLimit)
            cache->replies.insert(request.target, reply);
    }
    return reply;
}

} // namespace kvx::web

#include "WebServer.h"

#include "Cp1251.h"
#include "Dialogs.h"
#include "Paths.h"
#include "RunMode.h"
#include "Runtime.h"
#include "ScanCycle.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QTimer>

Q_LOGGING_CATEGORY(lcWeb, "korvex.web")

namespace kvx::web {

std::shared_ptr<WebSnapshot> BuildWebSnapshot(const Runtime& rt)
{
    auto s = std::make_shared<WebSnapshot>();
    const VariableTable& vars = rt.vars();
    s->variables.reserve(vars.count());
    for (int i = 1; i <= vars.count(); ++i) {
        const Tx2& v = vars.at(i);
        s->variables.push_back(WebVariable{v.Perem, v.Rus_name, v.Obj_Rus_Name, v.Obj_Eng_Name, v.ValueStr, v.DiskrPerem != 0});
    }
    s->archiveBase = rt.ProjectPath.isEmpty() ? QDir::currentPath() : QFileInfo(rt.ProjectPath).absolutePath();
    return s;
}

HttpReply AnswerHttpRequest(const WebContext& ctx, const HttpRequest& request)
{
    static const QByteArray plain = "text/plain; charset=windows-1251";
    try {
        const qsizetype q = request.target.indexOf('?');
        const QByteArray rawPath = q < 0 ? request.target : request.target.left(q);
        const QByteArray rawQuery = q < 0 ? QByteArray() : request.target.mid(q + 1);
        const WebAnswer a = AnswerWebRequest(ctx, PercentDecode(rawPath, false), fromCp1251(rawQuery));
        HttpReply r;
        r.cacheControl = a.cacheControl;
        r.contentType = a.contentType;
        if (a.content.isEmpty()) {
            r.status = 404;
            return r;
        }
        if (a.isFilePath()) {
            QFile f(QFile::decodeName(a.content));
            if (!f.open(QIODevice::ReadOnly)) {
                qCWarning(lcWeb, "%s: %s", request.target.constData(), qUtf8Printable(f.errorString()));
                return HttpReply{500, plain, QByteArray(), toCp1251(QStringLiteral("Файл не читается\r\n"))};
            }
            r.body = f.readAll();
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

WebServer::WebServer(Runtime& rt, HttpServerOptions options)
    : webRoot(QDir(kvx::executableDir()).filePath(QStringLiteral("web")))
    , m_rt(rt)
    , m_server([this](const HttpRequest& r) { return IdHTTPServer1CommandGet(r); }, std::move(options))
{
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
        if (m_server.start(port, &reason)) {
            qCInfo(lcWeb, "web server on port %d", port);
            return;
        }
        reason = QStringLiteral("порт занят или недоступен (%1)").arg(reason);
    }
    const QString message = QStringLiteral("Web-сервер не запущен на порту %1: %2. Режим процесса продолжается без него.")
                                .arg(port)
                                .arg(reason);
    qCWarning(lcWeb, "%s", qUtf8Printable(message));
    if (ReportStartFailure) {
        ReportStartFailure(message);
        return;
    }
    // Not inside the start sequence: an automatic start must not wait for it.
    QTimer::singleShot(0, QCoreApplication::instance(), [message] {
        kvx::dialogs().messageBox(message, QStringLiteral("Korvex"), kvx::MsgIcon::Warning, kvx::MbOk);
    });
}

void WebServer::StopHttpServer()
{
    m_server.stop();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_snapshot.reset();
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
    std::shared_ptr<const WebSnapshot> old;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        old = std::move(m_snapshot);
        m_snapshot = std::move(s);
    }
    // `old` is let go outside the lock.
}

std::shared_ptr<const WebSnapshot> WebServer::snapshot() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_snapshot;
}

HttpReply WebServer::IdHTTPServer1CommandGet(const HttpRequest& request) const
{
    WebContext ctx;
    ctx.snapshot = snapshot();
    ctx.webRoot = webRoot;
    ctx.today = QDate::currentDate();
    return AnswerHttpRequest(ctx, request);
}

} // namespace kvx::web

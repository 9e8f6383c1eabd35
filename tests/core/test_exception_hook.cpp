/*
 * Checks that exceptions thrown from an object's event handler are caught by the application's
 * exception handlers and that the event loop keeps running afterwards. Two handlers, one per log
 * file, append each exception through `appendExceptionLog`, so each file must end up with two
 * lines ending in the message and the class name.
 */
#include "ExceptionLog.h"
#include "KorvexApplication.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>
#include <stdexcept>

namespace {

class Thrower : public QObject {
public:
    bool event(QEvent* e) override
    {
        if (e->type() == QEvent::User)
            throw kvx::KorvexError(QStringLiteral("Сбой обработчика"));
        if (e->type() == QEvent::User + 1)
            throw std::out_of_range("index 7");
        return QObject::event(e);
    }
};

// Splits the file on '\n' and drops the empty piece after a final newline, so two written lines
// give size 2. The '\r' stays on each line. An unopenable file gives an empty list.
QList<QByteArray> lines(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QList<QByteArray> out = f.readAll().split('\n');
    if (!out.isEmpty() && out.last().isEmpty())
        out.removeLast();
    return out;
}

} // namespace

TEST(ExceptionHook, LoggedToBothFilesAndProgramGoesOn)
{
    QTemporaryDir dir;
    const QString old = QDir::currentPath();
    // The handlers get bare file names, so they resolve against the temporary folder set here.
    QDir::setCurrent(dir.path());
    auto* app = kvx::KorvexApplication::instance();
    ASSERT_NE(app, nullptr);
    for (const char* file : {"error_log.log", "error_ce.log"})
        app->addExceptionHandler([file](const QString& m, const QString& c) {
            kvx::appendExceptionLog(QString::fromLatin1(file), m, c);
        });

    Thrower thrower;
    bool afterwards = false;
    QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
    QCoreApplication::postEvent(&thrower, new QEvent(QEvent::Type(QEvent::User + 1)));
    // Posted after both throwing events, so it fires only if the loop survives them.
    QTimer::singleShot(0, [&] { afterwards = true; });
    QTimer::singleShot(50, app, &QCoreApplication::quit);
    app->exec();
    QDir::setCurrent(old);

    EXPECT_TRUE(afterwards) << "events after the exception are still handled";
    for (const char* file : {"error_log.log", "error_ce.log"}) {
        const auto l = lines(dir.filePath(QString::fromLatin1(file)));
        ASSERT_EQ(l.size(), 2) << file;
        EXPECT_TRUE(l[0].endsWith(": \xD1\xE1\xEE\xE9 \xEE\xE1\xF0\xE0\xE1\xEE\xF2\xF7\xE8\xEA\xE0 . Class Name = KorvexError\r"))
            << l[0].constData();
        EXPECT_TRUE(l[1].endsWith(": index 7 . Class Name = out_of_range\r")) << l[1].constData();
    }
}

int main(int argc, char** argv)
{
    // Offscreen unless already set. The application is built before the tests because they fetch
    // it through `instance()`.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    kvx::KorvexApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

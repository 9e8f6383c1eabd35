// The main window's windows on a real X display (Xvfb of our own, no window
// manager), keys typed through the X server: what the offscreen platform
// cannot show, since it hands every window it shows the keyboard itself.
#include "KorvexWiring.h"
#include "MainMenus.h"

#include "AlarmWindows.h"
#include "Dialogs.h"
#include "TMain.h"
#include "WaitFor.h"
#include "Xvfb.h"

#include <QApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest/QTest>
#include <gtest/gtest.h>
#include <cstdio>
#include <cstring>

namespace {

QString display;

// xdotool on the test's display with `args`; true when it ran and succeeded.
bool xdotool(const QStringList& args)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("xdotool"), args);
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished(2000);
        return false;
    }
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

void trigger(TMain& main, const char* handler)
{
    main.menus().action(QString::fromLatin1(handler))->trigger();
}

} // namespace

// "Окно алармов" gives the alarm window the keyboard, also when it is open
// already and the main window has the keyboard; Escape typed then closes it.
TEST(WindowsOnDisplay, TheAlarmWindowTakesTheKeyboardSoEscapeClosesIt)
{
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) << "xdotool (package xdotool)";
    kvx::ScopedDialogs dialogs;
    std::unique_ptr<TMain> main(korvex::createMainWindow());
    main->setGeometry(100, 100, 900, 600);
    main->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main.get()));
    // The pointer away from every window: the keys go where the focus is.
    ASSERT_TRUE(xdotool({QStringLiteral("mousemove"), QStringLiteral("1270"), QStringLiteral("1010")}));
    TFormAlarm* alarms = main->alarmWindow();
    for (const char* how : {"opened", "opened again", "already open, the main window active"}) {
        SCOPED_TRACE(how);
        if (std::strcmp(how, "already open, the main window active") == 0) {
            trigger(*main, "AlarmWindowClick");
            ASSERT_TRUE(QTest::qWaitForWindowActive(alarms, 10000));
            main->activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(main.get(), 10000));
        }
        trigger(*main, "AlarmWindowClick");
        ASSERT_TRUE(alarms->isVisible());
        EXPECT_TRUE(QTest::qWaitForWindowActive(alarms, 10000)) << "the alarm window has not the keyboard";
        ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
        EXPECT_TRUE(waitFor([&] { return !alarms->isVisible(); }, 10000)) << "Escape did not close it";
        alarms->hide();
    }
}

int main(int argc, char** argv)
{
    // Listing the tests needs no display.
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        listing = listing || std::strcmp(argv[i], "--gtest_list_tests") == 0;
    Xvfb x;
    if (listing) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    } else {
        QString error;
        if (!x.start(&error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        display = x.display();
        qputenv("DISPLAY", display.toLocal8Bit());
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
    int result = 0;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    return result;
}

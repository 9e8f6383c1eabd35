/*
 * Checks how the main window starts and how it handles a close request. A fresh TMain sets itself
 * as Main, opens one scheme window and leaves the scan timer stopped. In edit mode a close is
 * accepted without asking anything. After N19Click switches to run mode, the close consults the
 * scripted message-box answers: No or Cancel refuse the close. Yes accepts it, runs the registered
 * StopModbusPolling action, clears ProcessMode and stops the scan timer.
 */
#include "Dialogs.h"
#include "ElementRegistry.h"
#include "TMain.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QTimer>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <gtest/gtest.h>

TEST(MainWindow, CreationDefaults)
{
    TMain w;
    EXPECT_EQ(Main, &w);
    ASSERT_NE(w.firstSchemeWindow(), nullptr);
    EXPECT_EQ(w.firstSchemeWindow()->windowTitle(), QStringLiteral("Панель 1"));
    EXPECT_EQ(w.mdiArea()->subWindowList().size(), 1);
    EXPECT_EQ(w.runtime().ScanPeriod, 1000);
    EXPECT_FALSE(w.runtime().ProcessMode);
    EXPECT_EQ(w.statusTimer()->interval(), 1000);
    EXPECT_EQ(w.scanTimer()->interval(), 2000);
    EXPECT_FALSE(w.scanTimer()->isActive());
    const QStringList classes = ElementRegistry::instance().classNames();
    // The first 33 registered class names must equal the main window's own list, in the same
    // order; classes registered after them are not checked.
    EXPECT_EQ(classes.mid(0, 33), ElementRegistry::mainWindowClasses());
}

TEST(MainWindow, CloseAsksOnlyInRunMode)
{
    kvx::ScopedDialogs dialogs;
    TMain w;
    bool left = false;
    // The action is replaced so the test can see whether closing stops polling, through the flag,
    // without any real polling running.
    w.runMode().setAction(QStringLiteral("StopModbusPolling"), [&] { left = true; });

    QCloseEvent editClose;
    QCoreApplication::sendEvent(&w, &editClose);
    EXPECT_TRUE(editClose.isAccepted());
    EXPECT_TRUE(dialogs.fake.asked.isEmpty());

    w.N19Click();
    ASSERT_TRUE(w.runtime().ProcessMode);
    EXPECT_TRUE(w.scanTimer()->isActive());
    EXPECT_EQ(w.windowTitle(), QStringLiteral("ВИРАКС - Процесс"));
    // Both No and Cancel must veto the close without leaving run mode or stopping polling; each
    // still asks one question, so two are recorded.
    for (int answer : {kvx::MbNo, kvx::MbCancel}) {
        dialogs.fake.messageAnswers = {answer};
        QCloseEvent e;
        QCoreApplication::sendEvent(&w, &e);
        EXPECT_FALSE(e.isAccepted());
        EXPECT_TRUE(w.runtime().ProcessMode);
        EXPECT_FALSE(left);
    }
    ASSERT_EQ(dialogs.fake.asked.size(), 2);
    EXPECT_EQ(dialogs.fake.asked[0].text, QStringLiteral("Вы действительно хотите выйти? "));

    // Only Yes finishes the close: it sets Closing, returns to edit mode with the edit title, and
    // stops the scan timer.
    dialogs.fake.messageAnswers = {kvx::MbYes};
    QCloseEvent yes;
    QCoreApplication::sendEvent(&w, &yes);
    EXPECT_TRUE(yes.isAccepted());
    EXPECT_TRUE(left);
    EXPECT_TRUE(w.runtime().Closing);
    EXPECT_FALSE(w.runtime().ProcessMode);
    EXPECT_FALSE(w.scanTimer()->isActive());
    EXPECT_EQ(w.windowTitle(), QStringLiteral("ВИРАКС - Редактирование процесса"));
}

/*
 * Drives the main window TMain as it is created, closed and auto-loaded. kvx::ScopedDialogs puts a
 * fake in place of the dialogs, which records every question and message and answers them from the
 * lists the test fills. N19Click enters run mode and N20Click leaves it, and the close checks
 * depend on that mode. AutoLoadFrom reads "load.ini" from a given folder. The last test covers
 * kvx::HeldMessages, which stands in as kvx::dialogs() and holds plain messages for later while
 * questions still reach the fake.
 */
#include "Dialogs.h"
#include "ElementRegistry.h"
#include "TMain.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <gtest/gtest.h>

// A fresh window registers itself as the global Main and opens exactly one scheme window. Its scan
// period is 1000 while the scan timer's interval is 2000, and that timer stays idle until run mode
// starts.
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
    // The registry must begin with the main window's classes, in the same order.
    EXPECT_EQ(classes.mid(0, 33), ElementRegistry::mainWindowClasses());
}

TEST(MainWindow, CloseAsksOnlyInRunMode)
{
    kvx::ScopedDialogs dialogs;
    TMain w;
    bool left = false;
    // Replacing the "StopModbusPolling" action with a flag shows whether leaving run mode ran it,
    // without polling anything.
    w.runMode().setAction(QStringLiteral("StopModbusPolling"), [&] { left = true; });

    // In edit mode the close is accepted at once and nothing is asked.
    QCloseEvent editClose;
    QCoreApplication::sendEvent(&w, &editClose);
    EXPECT_TRUE(editClose.isAccepted());
    EXPECT_TRUE(dialogs.fake.asked.isEmpty());

    w.N19Click();
    ASSERT_TRUE(w.runtime().ProcessMode);
    EXPECT_TRUE(w.scanTimer()->isActive());
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Korvex - Процесс"));
    // No and Cancel both refuse the close and leave run mode on. Each asks once, so two questions
    // are recorded.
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

    // Yes accepts the close, runs the stop action, sets Closing, leaves run mode, stops the scan
    // timer and puts back the editing title.
    dialogs.fake.messageAnswers = {kvx::MbYes};
    QCloseEvent yes;
    QCoreApplication::sendEvent(&w, &yes);
    EXPECT_TRUE(yes.isAccepted());
    EXPECT_TRUE(left);
    EXPECT_TRUE(w.runtime().Closing);
    EXPECT_FALSE(w.runtime().ProcessMode);
    EXPECT_FALSE(w.scanTimer()->isActive());
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Korvex - Редактирование процесса"));
}

namespace {
// The ASSERT only returns from this helper when the file cannot be opened. The test goes on and
// fails later.
void writeLoadIni(const QTemporaryDir& dir, const QByteArray& text)
{
    QFile f(dir.filePath(QStringLiteral("load.ini")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}
} // namespace

// "load.ini" names a scheme that is not there: the operator is told, and the
// automatic start does not wait for the answer.
TEST(MainWindow, MissingLoadFileIsShownOnceRunModeIsOn)
{
    kvx::ScopedDialogs dialogs;
    QTemporaryDir dir;
    // Avtozapusk=1 asks for the automatic start, and Load names a scheme under a subfolder that is
    // never created.
    writeLoadIni(dir, "[Autorun]\r\nAvtozapusk=1\r\nLoad=schemes\\absent.shm\r\n");
    {
        TMain w;
        qsizetype askedWhenStarted = -1;
        // The start action records how many dialogs had been shown by then. A value of 0 proves
        // the missing-file message had not yet been shown.
        w.runMode().setAction(QStringLiteral("StartScanTimer"), [&] { askedWhenStarted = dialogs.fake.asked.size(); });
        w.AutoLoadFrom(dir.path());
        EXPECT_TRUE(w.runtime().ProcessMode);
        EXPECT_EQ(askedWhenStarted, 0) << "a message held up the automatic start";
        // The held message is shown from the event loop, so it reaches the fake only here.
        QCoreApplication::processEvents();
        ASSERT_EQ(dialogs.fake.asked.size(), 1);
        EXPECT_EQ(dialogs.fake.asked[0].kind, QStringLiteral("message"));
        EXPECT_TRUE(dialogs.fake.asked[0].text.contains(QStringLiteral("absent.shm"))) << dialogs.fake.asked[0].text.toStdString();
        EXPECT_TRUE(dialogs.fake.asked[0].text.contains(QStringLiteral("Не найден файл")));
        // Leaves run mode before the window goes out of scope.
        w.N20Click();
    }

    // Without the automatic start the message comes at once.
    writeLoadIni(dir, "[Autorun]\r\nAvtozapusk=0\r\nLoad=absent.shm\r\n");
    // A second ScopedDialogs gives a fresh record for the edit-mode case.
    kvx::ScopedDialogs again;
    TMain edit;
    edit.AutoLoadFrom(dir.path());
    EXPECT_FALSE(edit.runtime().ProcessMode);
    ASSERT_EQ(again.fake.asked.size(), 1);
    EXPECT_TRUE(again.fake.asked[0].text.contains(QStringLiteral("absent.shm")));
}

TEST(MainWindow, HeldMessagesPassQuestionsAndKeepTheirOrder)
{
    kvx::ScopedDialogs dialogs;
    dialogs.fake.messageAnswers = {kvx::MbNo};
    QList<kvx::HeldMessages::Message> held;
    {
        // While it lives, HeldMessages is what kvx::dialogs() returns. The Ok box and showMessage
        // are held, but the Yes/No question goes straight to the fake and gets its queued No.
        kvx::HeldMessages hold;
        EXPECT_EQ(&kvx::dialogs(), &hold);
        kvx::dialogs().messageBox(QStringLiteral("first"), QString(), kvx::MsgIcon::Warning, kvx::MbOk);
        EXPECT_EQ(kvx::dialogs().messageBox(QStringLiteral("asked"), QString(), kvx::MsgIcon::Question,
                                            kvx::MbYes | kvx::MbNo), kvx::MbNo);
        kvx::dialogs().showMessage(QStringLiteral("second"));
        // stopHolding hands back the held messages in order and puts the fake back in place.
        held = hold.stopHolding();
        EXPECT_EQ(&kvx::dialogs(), &dialogs.fake);
    }
    ASSERT_EQ(dialogs.fake.asked.size(), 1);
    EXPECT_EQ(dialogs.fake.asked[0].text, QStringLiteral("asked"));
    // Replaying after the question gives the order asked, first, second.
    kvx::HeldMessages::showHeld(held);
    ASSERT_EQ(dialogs.fake.asked.size(), 3);
    EXPECT_EQ(dialogs.fake.asked[1].text, QStringLiteral("first"));
    EXPECT_EQ(dialogs.fake.asked[2].text, QStringLiteral("second"));
}

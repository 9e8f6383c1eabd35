// The script editor control as painted, the timer list and the script dialogs.
#include "Dialogs.h"
#include "ScriptDialogs.h"
#include "ScriptEngine.h"
#include "ScriptText.h"
#include "TMain.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// How many pixels of `rect` in the grab are close to `colour`.
int pixelsOf(const QImage& img, const QRect& rect, const QColor& colour)
{
    // A pixel counts when each channel is within 40 of the colour's, so soft glyph edges count
    // too. For example, (230,20,10) counts as red. The loops also stop at the image's edges.
    int n = 0;
    for (int y = rect.top(); y <= rect.bottom() && y < img.height(); ++y)
        for (int x = rect.left(); x <= rect.right() && x < img.width(); ++x) {
            const QColor c = img.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) < 40 && std::abs(c.green() - colour.green()) < 40
                && std::abs(c.blue() - colour.blue()) < 40)
                ++n;
        }
    return n;
}

} // namespace

TEST(ScriptMemo, PaintsWordsInTheirColours)
{
    TScriptMemo memo;
    memo.resize(640, 200);
    // Marks "Fullscreen" as a known name, which the second line should paint purple.
    memo.setScriptConstant({QStringLiteral("Fullscreen")});
    memo.setLines({QStringLiteral("Пуск(\"abc\")"), QStringLiteral("Fullscreen(\"1\") 'note")});
    memo.show();
    const QImage img = memo.viewport()->grab().toImage();
    // cols maps characters [from, to) of a line to pixels from Margin, assuming every character is
    // cw wide. For example, cols(0,5,10) covers "abc" with its quotes, and cols(1,16,21) covers
    // "'note".
    const int cw = memo.charWidth();
    const int lh = memo.lineHeight();
    auto cols = [&](int line, int from, int to) {
        return QRect(TScriptMemo::Margin + from * cw, line * lh, (to - from) * cw, lh);
    };
    // Cyrillic letters red, the string navy, the known name purple, the
    // comment green; the parenthesis black.
    EXPECT_GT(pixelsOf(img, cols(0, 0, 4), QColor(255, 0, 0)), 10);
    EXPECT_GT(pixelsOf(img, cols(0, 5, 10), QColor(0, 0, 128)), 10);
    // The string's area must carry no red from the Cyrillic word before it.
    EXPECT_EQ(pixelsOf(img, cols(0, 5, 10), QColor(255, 0, 0)), 0);
    EXPECT_GT(pixelsOf(img, cols(1, 0, 10), QColor(128, 0, 128)), 10);
    EXPECT_GT(pixelsOf(img, cols(1, 16, 21), QColor(0, 128, 0)), 10);
    // Column 4 is the parenthesis, which must not be red.
    EXPECT_EQ(pixelsOf(img, cols(0, 4, 5), QColor(255, 0, 0)), 0);
}

TEST(ScriptMemo, KeysReachTheModelAndSelectionShows)
{
    TScriptMemo memo;
    memo.resize(400, 200);
    memo.show();
    memo.setFocus();
    for (QChar c : QStringLiteral("ab")) {
        // With key code 0, only the event's text carries the character.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(&memo, &press);
    }
    // Shift+Home selects the line and End moves without Shift, and neither may change the text.
    // Tab at the end then adds two spaces.
    QKeyEvent home(QEvent::KeyPress, Qt::Key_Home, Qt::ShiftModifier);
    QApplication::sendEvent(&memo, &home);
    QKeyEvent end(QEvent::KeyPress, Qt::Key_End, Qt::NoModifier);
    QApplication::sendEvent(&memo, &end);
    EXPECT_EQ(memo.Lines(), QStringList{QStringLiteral("ab")});
    QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
    QApplication::sendEvent(&memo, &tab);
    EXPECT_EQ(memo.Lines(), QStringList{QStringLiteral("ab  ")});

    // Ctrl+Space offers the names that begin with the word before the caret.
    memo.setHelperList({QStringLiteral("Показать_сообщение"), QStringLiteral("Перейти_на_схему"), QStringLiteral("x")});
    memo.setLines({QStringLiteral("По")});
    QKeyEvent end2(QEvent::KeyPress, Qt::Key_End, Qt::NoModifier);
    QApplication::sendEvent(&memo, &end2);
    QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::ControlModifier, QStringLiteral(" "));
    QApplication::sendEvent(&memo, &space);
    ASSERT_NE(memo.helper(), nullptr);
    EXPECT_EQ(memo.helper()->count(), 1);
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    // Return takes the name, closes the helper and replaces the word "По" with the full name.
    QApplication::sendEvent(&memo, &enter);
    EXPECT_EQ(memo.helper(), nullptr);
    EXPECT_EQ(memo.Lines(), QStringList{QStringLiteral("Показать_сообщение")});
}

// rt and timers refer into main's runtime. They are declared after main, so main is built before
// they are bound.
class ScriptForms : public ::testing::Test {
protected:
    kvx::ScopedDialogs dialogs;
    TMain main;
    Runtime& rt = main.runtime();
    ScriptTimerList& timers = rt.ScriptTimers;
};

TEST_F(ScriptForms, TimerListAddsRefusesAndDeletes)
{
    // The form works directly on the shared timer list: Button1Click adds, Button2Click deletes
    // the selected timer and Button3Click programs it.
    TRedTimer form(timers, main.scripts(), rt);
    // Cancelling the name box adds the proposed name.
    dialogs.fake.inputAnswers = {QStringLiteral("\x01")};
    form.Button1Click();
    ASSERT_EQ(timers.count(), 1);
    EXPECT_EQ(timers.at(0).name, QStringLiteral("Gl_Timer1"));
    // A new timer's script is one space stored as a quoted string, and its timer is not running.
    EXPECT_EQ(timers.at(0).timer.Script, QStringLiteral("\" \""));
    EXPECT_FALSE(timers.at(0).timer.Timer->isActive());

    // Invalid, taken (in any letter case) and empty names add nothing.
    for (const char* name : {"Кнопка", "gl_timer1", "1abc"}) {
        // Each refused name records two dialogs, the name box and then the same refusal message
        // for all three.
        dialogs.fake.asked.clear();
        dialogs.fake.inputAnswers = {QString::fromUtf8(name)};
        form.Button1Click();
        EXPECT_EQ(timers.count(), 1) << name;
        ASSERT_EQ(dialogs.fake.asked.size(), 2) << name;
        EXPECT_EQ(dialogs.fake.asked.back().text, QStringLiteral("Уже есть таймер с таким именем")) << name;
    }
    // An empty answer adds nothing and leaves the list at one row.
    dialogs.fake.inputAnswers = {QString()};
    form.Button1Click();
    EXPECT_EQ(timers.count(), 1);
    EXPECT_EQ(form.ListBox1->count(), 1);

    // Delete, then add again: the proposal follows the list's length.
    form.ListBox1->setCurrentRow(0);
    form.Button2Click();
    EXPECT_EQ(timers.count(), 0);
    EXPECT_EQ(form.ListBox1->count(), 0);
    // With the list empty the proposal is again Gl_Timer1, that is the count 0 plus 1.
    dialogs.fake.inputAnswers = {QStringLiteral("\x01")};
    form.Button1Click();
    ASSERT_EQ(timers.count(), 1);
    EXPECT_EQ(timers.at(0).name, QStringLiteral("Gl_Timer1"));

    // A list that no longer matches the timers deletes nothing.
    form.ListBox1->item(0)->setText(QStringLiteral("Other"));
    form.ListBox1->setCurrentRow(0);
    form.Button2Click();
    EXPECT_EQ(timers.count(), 1);
    EXPECT_EQ(dialogs.fake.asked.back().text, QStringLiteral("Что-то не то. Ошибка!!!"));
}

TEST_F(ScriptForms, ProgrammingATimerStoresItsScriptAndInterval)
{
    // T1 exists before the form is built, so the form lists it in row 0.
    timers.addNew(QStringLiteral("T1"));
    TRedTimer form(timers, main.scripts(), rt);
    form.ListBox1->setCurrentRow(0);
    QStringList offered;
    // The callback stands in for the user. It reads the names offered in Memo2, checks the
    // defaults of 1000 and one space, then enters two lines and 250.
    dialogs.fake.dialogAnswers = {[&](QDialog& d) {
        auto& f = dynamic_cast<TRedScripttim&>(d);
        offered = f.Memo2->toPlainText().split(QLatin1Char('\n'));
        EXPECT_EQ(f.SpinEdit1->value(), 1000);
        EXPECT_EQ(f.scriptLines(), QStringList{QStringLiteral(" ")});
        f.Memo1->setPlainText(QStringLiteral("Fullscreen(\"1\")\nПоказать_сообщение(\"1\",\"a, b\")"));
        f.SpinEdit1->setValue(250);
        return int(QDialog::Accepted);
    }};
    form.Button3Click();
    EXPECT_TRUE(offered.contains(QStringLiteral("Записать_значения")));
    // Read back, the stored script gives the two lines, and the comma inside the quoted "a, b"
    // does not split the second line.
    EXPECT_EQ(script::ReadCommaText(timers.at(0).timer.Script),
              (QStringList{QStringLiteral("Fullscreen(\"1\")"), QStringLiteral("Показать_сообщение(\"1\",\"a, b\")")}));
    EXPECT_EQ(timers.interval(0), 250);

    // Cancel changes nothing; a negative interval stops the timer.
    dialogs.fake.dialogAnswers = {[](QDialog& d) {
        dynamic_cast<TRedScripttim&>(d).SpinEdit1->setValue(5);
        return int(QDialog::Rejected);
    }};
    // Rejected keeps 250 even though the spin box was set to 5.
    form.Button3Click();
    EXPECT_EQ(timers.interval(0), 250);
    dialogs.fake.dialogAnswers = {[](QDialog& d) {
        dynamic_cast<TRedScripttim&>(d).SpinEdit1->setValue(-5);
        return int(QDialog::Accepted);
    }};
    // A negative value is stored as 0, and enabling the timers then leaves this one stopped.
    form.Button3Click();
    EXPECT_EQ(timers.interval(0), 0);
    timers.setEnabled(true);
    EXPECT_FALSE(timers.at(0).timer.Timer->isActive());
}

// A message box that stays open for a while, running the event loop as a
// modal box does.
class SlowBoxes : public kvx::ScriptedDialogs {
public:
    // Records the box through the base class, then runs a nested event loop for 700 ms as a modal
    // box would. Timer events therefore arrive while the box is still open.
    int messageBox(const QString& text, const QString& caption, kvx::MsgIcon icon, int buttons) override
    {
        ScriptedDialogs::messageBox(text, caption, icon, buttons);
        QEventLoop loop;
        QTimer::singleShot(700, &loop, &QEventLoop::quit);
        loop.exec();
        return kvx::MbOk;
    }
};

TEST_F(ScriptForms, TimerTicksInRunModeOnlyAndSkipsWhileItsBoxIsOpen)
{
    SlowBoxes boxes;
    kvx::setDialogs(&boxes);
    ASSERT_TRUE(timers.addNew(QStringLiteral("Gl_Timer1")));
    timers.setInterval(0, 200);
    timers.at(0).timer.Script = script::WriteCommaText({QStringLiteral("Показать_сообщение(\"1\",\"tick\")")});

    // Processes events for at least ms milliseconds, up to 20 ms per call, so the script timer can
    // fire.
    auto spin = [](int ms) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    };
    spin(500);
    EXPECT_TRUE(boxes.asked.isEmpty()); // edit mode: the timer is off

    main.N19Click();
    ASSERT_TRUE(rt.ProcessMode);
    // About 1100 ms in run mode at a 200 ms interval gives about five ticks.
    spin(1100);
    main.N20Click();
    const int boxesShown = int(boxes.asked.size());
    // Each box stays 700 ms while ticks come every 200 ms: without the skip
    // they would stack up to five boxes.
    EXPECT_GE(boxesShown, 1);
    EXPECT_LE(boxesShown, 2);
    // Once run mode is left, no further boxes may appear.
    spin(500);
    EXPECT_EQ(int(boxes.asked.size()), boxesShown);
    // The fake dialogs are put back before the local SlowBoxes is destroyed.
    kvx::setDialogs(&dialogs.fake);
}

TEST_F(ScriptForms, ElementScriptIsStoredWithLineEnds)
{
    // The element's script lives in its "HelpKeyword" property. The editor's title is built from
    // the class name and the object name.
    QObject element;
    element.setObjectName(QStringLiteral("bt1"));
    element.setProperty("HelpKeyword", QString());
    dialogs.fake.dialogAnswers = {[](QDialog& d) {
        auto& f = dynamic_cast<TRedScripts2&>(d);
        EXPECT_EQ(f.windowTitle(), QStringLiteral("Редактор сценариев: QObject   bt1"));
        EXPECT_EQ(f.ScriptMemo1->Lines(), QStringList{QStringLiteral(" ")});
        f.ScriptMemo1->setLines({QStringLiteral("Fullscreen(\"1\")")});
        // Clicking Button1 and accepting stores the line with "\r\n" after it.
        f.Button1->click();
        return int(QDialog::Accepted);
    }};
    EXPECT_TRUE(scripts::editElementScript(main.scripts(), rt, &element));
    EXPECT_EQ(element.property("HelpKeyword").toString(), QStringLiteral("Fullscreen(\"1\")\r\n"));

    // Opening it again shows the one line; Отмена keeps the script.
    dialogs.fake.dialogAnswers = {[](QDialog& d) {
        auto& f = dynamic_cast<TRedScripts2&>(d);
        EXPECT_EQ(f.ScriptMemo1->Lines(), QStringList{QStringLiteral("Fullscreen(\"1\")")});
        f.ScriptMemo1->setLines({QStringLiteral("x")});
        // Button2 and Rejected make editElementScript return false and leave the property as it
        // was.
        f.Button2->click();
        return int(QDialog::Rejected);
    }};
    EXPECT_FALSE(scripts::editElementScript(main.scripts(), rt, &element));
    EXPECT_EQ(element.property("HelpKeyword").toString(), QStringLiteral("Fullscreen(\"1\")\r\n"));
}

TEST_F(ScriptForms, StartupScriptIsEditedAsCommaText)
{
    // A variable named Pressure must show up among the memo's script constants.
    Tx2 v;
    v.Perem = QStringLiteral("Pressure");
    rt.vars().add(v);
    QString script;
    dialogs.fake.dialogAnswers = {[](QDialog& d) {
        auto& f = dynamic_cast<TRedScriptTX&>(d);
        EXPECT_EQ(f.ScriptMemo1->Lines(), QStringList{QStringLiteral(" ")});
        EXPECT_TRUE(f.ScriptMemo1->ScriptConstant().contains(QStringLiteral("Pressure")));
        EXPECT_TRUE(f.ScriptMemo1->HelperList().contains(QStringLiteral("Fullscreen")));
        f.ScriptMemo1->setLines({QStringLiteral("Fullscreen(\"1\")"), QStringLiteral("Масштаб(\"1\",\"150\")")});
        return int(QDialog::Accepted);
    }};
    EXPECT_TRUE(scripts::editStartupScript(main.scripts(), rt, script));
    // Each line is quoted with its inner quotes doubled, and the lines are joined by commas. For
    // example, Fullscreen("1") becomes "Fullscreen(""1"")".
    EXPECT_EQ(script, QStringLiteral("\"Fullscreen(\"\"1\"\")\",\"Масштаб(\"\"1\"\",\"\"150\"\")\""));
}

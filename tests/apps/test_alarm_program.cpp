// Alarms as the program runs them: set through the dialogs, raised by file
// variables over scans, shown in the alarm window and in an alarm list on a
// scheme, journalled into today's history folder.
#include "KorvexWiring.h"
#include "ProgramSteps.h"

#include "AlarmWindows.h"
#include "Alarms.h"
#include "ComponentFactory.h"
#include "Cp1251.h"
#include "Dialogs.h"
#include "HistoryArchive.h"
#include "SchemeControls.h"
#include "ScanCycle.h"
#include "Sound.h"
#include "TForm1.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QFile>
#include <QListWidget>
#include <QMenuBar>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Share of the pixels of `img` within `rect` that have colour `c`.
double shareOf(const QImage& img, const QRect& rect, QRgb c)
{
    // Only pixels inside both the rectangle and the image are counted, and the alpha byte is
    // masked off before comparing.
    int hit = 0, all = 0;
    for (int y = rect.top(); y <= rect.bottom() && y < img.height(); ++y)
        for (int x = rect.left(); x <= rect.right() && x < img.width(); ++x, ++all)
            hit += (img.pixel(x, y) & 0xFFFFFF) == (c & 0xFFFFFF);
    // A rectangle wholly outside the image gives 0 rather than dividing by zero.
    return all ? double(hit) / all : 0;
}

QStringList journalLines(const QString& base)
{
    // Journal of the current day, under the history base folder. Before any journalled alarm the
    // file does not exist and the result is an empty list.
    QFile f(HistoryDayFile(base, QDate::currentDate(), "reg.txt"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList out;
    // The journal is stored in Windows-1251 with CRLF line ends; empty pieces between line ends
    // are dropped.
    for (const QString& l : kvx::fromCp1251(f.readAll()).split("\r\n", Qt::SkipEmptyParts))
        out << l.mid(9); // after "hh:nn:ss "
    return out;
}

} // namespace

TEST(AlarmProgram, SetThroughTheDialogsRaisedShownClearedAndRaisedAgain)
{
    // Dialog answers are fed through dialogs.fake and played sounds are read back through
    // sound.fake, both for the duration of the test.
    kvx::ScopedDialogs dialogs;
    kvx::ScopedSound sound;
    QTemporaryDir dir;
    const QString uFile = dir.filePath("u.txt"), iFile = dir.filePath("i.txt"), wav = dir.filePath("alarm.wav");
    // Starting values keep both conditions false: 100 is not above 110 and 10 is not above 500.
    writeText(uFile, "100\r\n");
    writeText(iFile, "10\r\n");
    // sound.fake records this path when the first alarm sounds.
    writeText(wav, "RIFF");

    std::unique_ptr<TMain> main(korvex::createMainWindow());
    Runtime& rt = main->runtime();
    rt.ProjectPath = dir.filePath("station.vxp");
    for (auto [name, path] : {std::pair{"U", uFile}, std::pair{"I", iFile}}) {
        Tx2 v;
        v.Perem = name;
        v.slot = VarType::TextFile;
        v.Path = path;
        v.LineNo = 1;
        ASSERT_GT(rt.vars().add(v), 0);
    }
    auto* w = qobject_cast<TForm1*>(main->firstSchemeWindow());
    ASSERT_NE(w, nullptr);
    auto* sc = dynamic_cast<elements::SchemeControls*>(w->placedControls());
    ASSERT_NE(sc, nullptr);
    // This is the scheme's alarm list. Its Items property is compared with the alarm table's
    // display lines further on.
    auto* listBox = qobject_cast<QWidget*>(sc->factory().CreateSchemeComponent(191, 10, 10));
    ASSERT_NE(listBox, nullptr);
    // 520 pixels wide covers the 500-pixel strips sampled later.
    listBox->resize(520, 60);
    main->show();

    // Two alarms through "Список алармов".
    QAction* edit = menuAction(*main, "Отобразить", "Список алармов");
    ASSERT_NE(edit, nullptr);
    // Input answers are taken in turn by the two AddClick calls and name the two alarms.
    dialogs.fake.inputAnswers = {"Перенапряжение", "Ток"};
    dialogs.fake.colorAnswers = {0x0000FF, 0xFFFFFF}; // red background, white text
    // The handler must be registered before the menu action is triggered below, since the dialog
    // runs modally inside that trigger.
    whenModal<TAlarm_edit_dialog>([&](TAlarm_edit_dialog* d) {
        d->AddClick();
        d->AddClick();
        d->Alarm_Box->setCurrentRow(0);
        // Registered before EditClick, which opens the property dialog for the selected row 0.
        whenModal<TProperty_alarm_dialog>([&](TProperty_alarm_dialog* p) {
            EXPECT_EQ(p->Alarm_Name->text(), "Перенапряжение");
            p->Alarm_message->setText("Высокое напряжение");
            p->Alarm_Uslovie->setText("U>110");
            p->Alarm_Priority->setValue(8);
            p->Wave_file->setText(wav);
            p->CB_Ghurn->setChecked(true);
            p->E_Snatie_alarma->setText("Напряжение в норме");
            p->Ispolz_sled_style->setChecked(true);
            p->chooseBackColor();
            p->chooseFontColor();
            p->accept();
        });
        d->EditClick();
        d->Alarm_Box->setCurrentRow(1);
        whenModal<TProperty_alarm_dialog>([&](TProperty_alarm_dialog* p) {
            p->Alarm_message->setText("Большой ток");
            p->Alarm_Uslovie->setText("I>500");
            p->Alarm_Priority->setValue(3);
            p->accept();
        });
        d->EditClick();
        EXPECT_EQ(d->Alarm_Box->count(), 2);
        d->OkClick();
    });
    edit->trigger();
    AlarmTable& alarms = rt.alarms();
    ASSERT_EQ(alarms.count(), 2);
    // Alarm numbers start at 1, in the order the alarms were added.
    EXPECT_EQ(alarms.alarm(1).backColor, 0x0000FF);
    EXPECT_EQ(alarms.alarm(1).fontColor, 0xFFFFFF);
    EXPECT_EQ(alarms.alarm(2).priority, 3);

    QAction* showWindow = menuAction(*main, "Действие", "Показать окно алармов");
    ASSERT_NE(showWindow, nullptr);
    // N19Click enters process mode and N20Click at the end leaves it. Process mode has to be on
    // before the alarm window is shown.
    main->N19Click();
    ASSERT_TRUE(rt.ProcessMode);
    showWindow->trigger();
    ASSERT_TRUE(main->alarmWindow()->isVisible());

    // One scan is one direct call of the scan timer's handler, so no real time has to pass.
    auto scan = [&] { rt.scan().Timer1Timer(); };
    scan();
    EXPECT_EQ(alarms.activeCount(), 0);

    writeText(uFile, "120\r\n");
    writeText(iFile, "600\r\n");
    // After these scans both alarms stand. In sorted order the priority-8 alarm comes ahead of the
    // priority-3 one.
    for (int i = 0; i < 3; ++i)
        scan();
    ASSERT_EQ(alarms.sortedCount(), 2);
    EXPECT_EQ(alarms.sorted(1).name, "Перенапряжение");
    EXPECT_EQ(journalLines(HistoryBaseFolder(rt.ProjectPath)), QStringList{"Высокое напряжение"});
    // One sound so far: the file chosen for the first alarm.
    EXPECT_EQ(sound.fake.played, QStringList{wav});
    EXPECT_EQ(main->alarmWindow()->lines(), alarms.displayLines());
    EXPECT_EQ(listBox->property("Items").toStringList(), alarms.displayLines());

    // The style shows: the first line red, in the window and on the scheme.
    QCoreApplication::processEvents();
    const QImage onScheme = listBox->grab().toImage();
    // Item height is at least 13 pixels. The first strip lies inside the first row and must be
    // mostly red; the second strip lies inside the second row and must be almost free of red.
    const int itemHeight = qMax(13, listBox->fontMetrics().height());
    EXPECT_GT(shareOf(onScheme, QRect(2, 1, 500, itemHeight - 2), qRgb(255, 0, 0)), 0.5);
    EXPECT_LT(shareOf(onScheme, QRect(2, itemHeight + 1, 500, itemHeight - 2), qRgb(255, 0, 0)), 0.05);
    QListWidget* list = main->alarmWindow()->list();
    const QImage inWindow = list->viewport()->grab().toImage();
    const QRect first = list->visualItemRect(list->item(0));
    // Shrinking the rectangle by one pixel at top and bottom keeps the row's edge out of the
    // sample.
    EXPECT_GT(shareOf(inWindow, first.adjusted(0, 1, 0, -1), qRgb(255, 0, 0)), 0.5);
    inWindow.save(dir.filePath("window.png"));
    // Screenshots are kept only when KORVEX_SHOTS names a folder; otherwise the test writes only
    // into its temporary directory.
    if (qEnvironmentVariableIsSet("KORVEX_SHOTS")) {
        main->grab().save(qEnvironmentVariable("KORVEX_SHOTS") + "/alarm_main.png");
        main->alarmWindow()->grab().save(qEnvironmentVariable("KORVEX_SHOTS") + "/alarm_window.png");
    }

    // Cleared with its clear message; the other stays.
    writeText(uFile, "100\r\n");
    // A single scan with U back at 100 is enough to clear the alarm and journal its clear message.
    scan();
    ASSERT_EQ(alarms.sortedCount(), 1);
    EXPECT_EQ(alarms.sorted(1).name, "Ток");
    EXPECT_EQ(main->alarmWindow()->lines().size(), 1);
    EXPECT_EQ(journalLines(HistoryBaseFolder(rt.ProjectPath)),
              (QStringList{"Высокое напряжение", "Напряжение в норме"}));

    // Raised again.
    writeText(uFile, "130\r\n");
    scan();
    EXPECT_EQ(alarms.sortedCount(), 2);
    // Raising the alarm again plays its sound a second time and adds a third journal line.
    EXPECT_EQ(sound.fake.played.size(), 2);
    EXPECT_EQ(journalLines(HistoryBaseFolder(rt.ProjectPath)).size(), 3);

    main->N20Click();
    EXPECT_FALSE(rt.ProcessMode);
}

// Alarms over text files as the scan reads them: three that stand together
// all return in the scan that sees their conditions fall, each with its line
// in the journal; a sum of comparisons that a known input decides is raised
// while the other input is a word nobody can read as a value.
TEST(AlarmProgram, AlarmsThatFallTogetherReturnInOneScan)
{
    kvx::ScopedDialogs dialogs;
    kvx::ScopedSound sound;
    QTemporaryDir dir;
    std::unique_ptr<TMain> main(korvex::createMainWindow());
    Runtime& rt = main->runtime();
    rt.ProjectPath = dir.filePath("station.vxp");
    QList<TAlarm_Type> configured;
    // All five inputs start at 1, so every V alarm holds from the first scan.
    for (const char* name : {"V1", "V2", "V3", "A", "W"}) {
        writeText(dir.filePath(QString(name) + ".txt"), "1\r\n");
        Tx2 v;
        v.Perem = name;
        v.slot = VarType::TextFile;
        v.Path = dir.filePath(QString(name) + ".txt");
        v.LineNo = 1;
        ASSERT_GT(rt.vars().add(v), 0);
    }
    for (const char* name : {"V1", "V2", "V3"}) {
        TAlarm_Type a;
        a.name = name;
        a.condition = QString(name) + "=1";
        a.message = QString(name) + " сработал";
        a.clearMessage = QString(name) + " снят";
        a.priority = 5;
        a.journal = 1;
        configured << a;
    }
    TAlarm_Type sum;
    sum.name = "Сумма";
    // With A = 1 and W = 1 this gives (1) + (0) = 1 > 0, so the sum is raised together with
    // V1..V3, four in all.
    sum.condition = "((A=1)+(W<1))>0";
    sum.message = "Сумма сработала";
    sum.clearMessage = "Сумма снята";
    sum.priority = 5;
    sum.journal = 1;
    configured << sum;
    rt.alarms().setAlarms(configured);

    main->N19Click();
    ASSERT_TRUE(rt.ProcessMode);
    auto scan = [&] { rt.scan().Timer1Timer(); };
    scan();
    AlarmTable& alarms = rt.alarms();
    ASSERT_EQ(alarms.activeCount(), 4);

    for (const char* name : {"V1", "V2", "V3"})
        writeText(dir.filePath(QString(name) + ".txt"), "0\r\n");
    // A stays 1, so the sum is still decided as raised although W cannot be read.
    writeText(dir.filePath("W.txt"), "abc\r\n");
    scan();
    ASSERT_EQ(alarms.activeCount(), 1);
    EXPECT_EQ(alarms.active(1).name, "Сумма");
    QStringList lines = journalLines(HistoryBaseFolder(rt.ProjectPath));
    // The first four lines are the raises. The three returns from the single scan are sorted,
    // because the test does not fix their order among themselves.
    const QStringList raised = lines.mid(0, 4);
    QStringList returned = lines.mid(4);
    returned.sort();
    EXPECT_EQ(raised.size(), 4);
    EXPECT_EQ(returned, (QStringList{"V1 снят", "V2 снят", "V3 снят"})) << lines.join('\n').toStdString();

    // Nothing more in the next scan; the sum returns once A is 0 and W is read.
    scan();
    // 4 raises plus 3 returns make 7 lines; a scan with no change adds none.
    EXPECT_EQ(journalLines(HistoryBaseFolder(rt.ProjectPath)).size(), 7);
    writeText(dir.filePath("A.txt"), "0\r\n");
    scan();
    EXPECT_EQ(alarms.activeCount(), 1); // W unknown: the sum may still be over 0
    writeText(dir.filePath("W.txt"), "5\r\n");
    // With A = 0 and W = 5 the sum is (0) + (0) = 0, not above 0, so the sum returns and its clear
    // message is the last journal line.
    scan();
    EXPECT_EQ(alarms.activeCount(), 0);
    EXPECT_EQ(journalLines(HistoryBaseFolder(rt.ProjectPath)).last(), "Сумма снята");

    main->N20Click();
}

// The journal viewer, the measurement table viewer and the OPC connection
// editor as the program calls them: from the run-mode menu "Архив" and the
// variable editor's "Обзор", over files the program's own archive wrote.
// The viewers are modal while the scan goes on.
#include "KorvexWiring.h"
#include "ProgramSteps.h"

#include "Cp1251.h"
#include "Dialogs.h"
#include "HistoryArchive.h"
#include "HistoryViewers.h"
#include "MainMenus.h"
#include "OpcConnectionDialog.h"
#include "OpcTestServer.h"
#include "RunTool.h"
#include "SchemeForms.h"
#include "ScriptProcedures.h"
#include "Shell.h"
#include "TForm1.h"
#include "WaitFor.h"

#include <QApplication>
#include <QClipboard>
#include <QDateEdit>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

// Reads one column of a model, row by row, as display strings, so a whole column can be compared
// with a single expected list; a model with no rows gives an empty list.
QStringList column(const QAbstractItemModel* m, int col)
{
    QStringList out;
    for (int r = 0; r < m->rowCount(); ++r)
        out << m->index(r, col).data().toString();
    return out;
}

// Saves a picture of a widget into the folder named by KORVEX_SHOTS; with that variable unset or
// empty it returns before showing anything, so ordinary runs never show the dialog on screen.
void shot(QWidget* w, const char* name)
{
    if (qEnvironmentVariableIsEmpty("KORVEX_SHOTS"))
        return;
    w->show();
    // Lets the newly shown widget handle its pending show and layout events before grab takes the
    // picture.
    QCoreApplication::processEvents();
    w->grab().save(qEnvironmentVariable("KORVEX_SHOTS") + "/" + name);
}

// Each test builds one of these: a main window with fake dialogs and a temporary folder for the
// project. Members are built in declaration order, so dir exists before the constructor body uses
// it, and main must come before rt, which binds to main's runtime. They are destroyed in reverse
// order, so the window goes before the folder and the fake dialogs.
struct Station {
    kvx::ScopedDialogs dialogs;
    QTemporaryDir dir;
    std::unique_ptr<TMain> main{korvex::createMainWindow()};
    Runtime& rt = main->runtime();

    Station()
    {
        // The project and the script folder both point into the temporary folder; the export tests
        // below then look for their workbook under this folder's Data/Reports.
        rt.ProjectPath = dir.filePath("Подстанция.vxp");
        main->scriptProcedures().setProgramDir(dir.path());
    }
    // Fills a Tx2 with a name, object and title given as UTF-8 literals, lets the caller set its
    // source and archive flags through set, and returns what add gives. The tests take a value
    // above zero as the new variable's index and pass it to vars().at() and the journal calls.
    int addVariable(const char* name, const char* object, const char* title, const std::function<void(Tx2&)>& set)
    {
        Tx2 v;
        v.Perem = QString::fromUtf8(name);
        v.Obj_Rus_Name = QString::fromUtf8(object);
        v.Rus_name = QString::fromUtf8(title);
        set(v);
        return rt.vars().add(v);
    }
};

TEST(HistoryViewerProgram, JournalOfTwoDaysFollowsTheScanWhileOpen)
{
    Station s;
    const QString qFile = s.dir.filePath("q1.txt");
    writeText(qFile, "0\r\n");
    const int q1 = s.addVariable("Q1", "ПС-1", "Выключатель", [&](Tx2& v) {
        v.slot = VarType::TextFile;
        v.Path = qFile;
        v.LineNo = 1;
        // With this flag set, the test expects the variable's change of value to show up as a
        // journal line.
        v.ArchGhurnal = 1;
    });
    ASSERT_GT(q1, 0);
    s.rt.ScanPeriod = 100;

    // Yesterday's and today's lines, through the program's journal.
    const QDate today = QDate::currentDate(), yesterday = today.addDays(-1);
    HistoryArchive& archive = s.rt.archive();
    archive.clock = [&] { return QDateTime(yesterday, QTime(23, 59, 58)); };
    // An empty variable name with true writes a free text line. The calls with "Q1" and q1 write
    // variable lines, which the viewer shows as object, title, then the text: "ПС-1 Выключатель
    // Команда Включить". With no text and the value "0", the line reads "ПС-1 Выключатель
    // Отключение ".
    archive.WriteEventJournal(QString(), 0, true, QStringLiteral("Вчерашняя авария на ПС-2"), QString());
    archive.WriteEventJournal(QStringLiteral("Q1"), q1, false, QString(), QStringLiteral("0"));
    archive.clock = nullptr;
    archive.WriteEventJournal(QString(), 0, true, QStringLiteral("Связь с ПС-2 восстановлена"), QString());
    archive.WriteEventJournal(QStringLiteral("Q1"), q1, false, QStringLiteral("Команда Включить"), QString());

    // After N19Click the program is in run mode (ProcessMode is asserted), and the scan the viewer
    // later follows is running.
    s.main->N19Click();
    ASSERT_TRUE(s.rt.ProcessMode);
    // The scan has read the switch's first state.
    ASSERT_TRUE(waitFor([&] { return s.rt.vars().at(q1).ValueStr == "0"; }, 20000)) << qPrintable(s.rt.vars().at(q1).ValueStr);
    QAction* show = menuAction(*s.main, "Архив", "Показать журнал");
    ASSERT_NE(show, nullptr);

    bool seen = false;
    // This answer runs with the dialog that the menu action opens. Every check on the open viewer
    // happens inside it, and returning Rejected closes the viewer.
    s.dialogs.fake.dialogAnswers << [&](QDialog& d) {
        auto* v = qobject_cast<TJournalViewer*>(&d);
        EXPECT_NE(v, nullptr) << d.metaObject()->className();
        if (!v)
            return int(QDialog::Rejected);
        seen = true;
        const QAbstractItemModel* shown = v->shownLines();
        EXPECT_EQ(v->DayPicker->date(), today);
        EXPECT_EQ(column(shown, 1),
                  (QStringList{"Связь с ПС-2 восстановлена", "ПС-1 Выключатель Команда Включить"}));
        EXPECT_TRUE(v->StatusText->isHidden());

        // The scan goes on while the viewer is open; its journal line arrives.
        writeText(qFile, "1\r\n");
        // The model grows from two rows to three without any action by the test: the scan's line
        // for the switch turning on reaches the open viewer.
        EXPECT_TRUE(waitFor([&] { return shown->rowCount() == 3; }, 20000)) << shown->rowCount();
        EXPECT_EQ(column(shown, 1).value(2), "ПС-1 Выключатель Включение ");
        // The time column holds eight characters, as in "23:59:58".
        EXPECT_EQ(column(shown, 0).value(2).size(), 8);
        shot(v, "journal_viewer.png");

        // The other day through the chooser.
        v->DayPicker->setDate(yesterday);
        // Both of yesterday's rows carry the time the replaced clock gave.
        EXPECT_EQ(column(shown, 0), (QStringList{"23:59:58", "23:59:58"}));
        EXPECT_EQ(column(shown, 1), (QStringList{"Вчерашняя авария на ПС-2", "ПС-1 Выключатель Отключение "}));
        // Nothing was written for two days back, so the table empties. The missing folder is
        // reported in StatusText, not in a message box.
        v->PreviousDay->click();
        EXPECT_EQ(shown->rowCount(), 0);
        EXPECT_TRUE(v->StatusText->isVisibleTo(v));
        EXPECT_TRUE(v->StatusText->text().contains("нет папки")) << qPrintable(v->StatusText->text());
        shot(v, "journal_viewer_missing.png");
        // TodayButton brings back today's three rows, including the one the scan added.
        v->TodayButton->click();
        EXPECT_EQ(shown->rowCount(), 3);

        // The filter narrows the list, case aside; the selection copies whole lines.
        v->FilterEdit->setText("пс-1 выкл");
        EXPECT_EQ(column(shown, 1), (QStringList{"ПС-1 Выключатель Команда Включить", "ПС-1 Выключатель Включение "}));
        EXPECT_EQ(v->CountText->text(), "Показано 2 из 3");
        shot(v, "journal_viewer_filter.png");
        v->Table->selectAll();
        // Each copied clipboard line holds the time, a space, then the text, which is why the
        // second line is checked for its ending only.
        v->CopySelected();
        const QStringList copied = QApplication::clipboard()->text().split('\n', Qt::SkipEmptyParts);
        EXPECT_EQ(copied.size(), 2);
        EXPECT_TRUE(copied.value(1).endsWith(" ПС-1 Выключатель Включение ")) << qPrintable(copied.value(1));
        return int(QDialog::Rejected);
    };
    // trigger returns only after the answer above has run and the viewer has closed.
    show->trigger();
    EXPECT_TRUE(seen);
    // Closing the viewer clears the open flag again.
    EXPECT_FALSE(s.rt.JournalViewerOpen);
    // No message box was queued or shown during the browsing, not even for the day without a
    // folder.
    EXPECT_TRUE(s.dialogs.fake.messageAnswers.isEmpty());
    for (const auto& q : s.dialogs.fake.asked)
        EXPECT_NE(q.kind, "message") << qPrintable(q.text);
    s.main->N20Click();
}

TEST(HistoryViewerProgram, MeasurementTableOfADayWhoseFlagsChangedIsExported)
{
    Station s;
    kvx::ScopedShell shell;
    // Returns a setter for a constant variable that holds the given text, with the interval
    // archive flag on or off. All three variables below start with the flag on.
    const auto value = [](const char* text, bool interval) {
        return [=](Tx2& v) {
            v.slot = VarType::Constant;
            v.ValueStr = QString::fromUtf8(text);
            v.ArchInterval = interval ? 1 : 0;
        };
    };
    s.addVariable("U1", "ПС-1", "Напряжение", value("110.5", true));
    const int i1 = s.addVariable("I1", "ПС-1", "Ток", value("12", true));
    // With an empty title, the test expects the column to be headed by the name "P1", and the text
    // value to stay text.
    s.addVariable("P1", "ПС-1", "", value("нет связи", true));
    HistoryArchive& archive = s.rt.archive();
    QDateTime at(QDate::currentDate(), QTime(8, 0, 0));
    // The clock is fixed at 08:00:00 today and moved on by 10 seconds before each further row, so
    // the rows read 8:00:00, 8:00:10 and 8:00:20, with no leading zero in the hour.
    archive.clock = [&] { return at; };
    archive.WriteMeasurementRow();
    at = at.addSecs(10);
    archive.WriteMeasurementRow();
    // "Ток" loses its interval flag: the rows after have one value less.
    s.rt.vars().at(i1).ArchInterval = 0;
    at = at.addSecs(10);
    archive.WriteMeasurementRow();
    archive.clock = nullptr;

    QString saved;
    s.dialogs.fake.dialogAnswers << [&](QDialog& d) {
        auto* v = qobject_cast<TMeasurementViewer*>(&d);
        EXPECT_NE(v, nullptr) << d.metaObject()->className();
        if (!v)
            return int(QDialog::Rejected);
        const MeasurementRowsModel* m = v->rows();
        // Time plus the three variables.
        EXPECT_EQ(m->columnCount(), 4);
        EXPECT_EQ(m->columnTitle(1), "Напряжение");
        EXPECT_EQ(m->columnTitle(3), "P1");
        EXPECT_EQ(column(m, 0), (QStringList{"8:00:00", "8:00:10", "8:00:20"}));
        EXPECT_EQ(column(m, 2), (QStringList{"12", "12", "нет связи"}));
        EXPECT_EQ(column(m, 3), (QStringList{"нет связи", "нет связи", ""}));
        shot(v, "measurement_viewer.png");
        // The fake shell records the request to open the exported workbook; its program field is
        // the file's path.
        v->ExportButton->click();
        if (!shell.fake.calls.isEmpty())
            saved = shell.fake.calls.last().program;
        return int(QDialog::Rejected);
    };
    s.main->menus().trigger(QStringLiteral("ShowMeasurementTableClick"));
    ASSERT_FALSE(saved.isEmpty()) << "the workbook was shown";
    EXPECT_TRUE(saved.startsWith(s.dir.filePath("Data/Reports/"))) << qPrintable(saved);

    QString error;
    const QStringList cells = readWorkbookCells(saved, &error);
    ASSERT_FALSE(cells.isEmpty()) << qPrintable(error);
    const auto cellOf = [&](const QString& a1) {
        for (const QString& c : cells)
            if (c.section('|', 0, 0).section('!', 1) == a1)
                return c.section('|', 1, 3);
        return QString("<none>");
    };
    // Row 1 holds the title with the date as dd.MM.yyyy, row 3 the column titles, and the data
    // starts at row 4, so the third measurement row is row 6.
    EXPECT_EQ(cellOf("A1"), "s|Таблица измерений за " + QDate::currentDate().toString("dd.MM.yyyy") + "|General");
    // Times are string cells with the text format "@", so "8:00:00" stays as written. Numbers
    // become "n" cells and text values "s" cells.
    EXPECT_EQ(cellOf("A3"), "s|Время|@");
    EXPECT_EQ(cellOf("B3"), "s|Напряжение|General");
    EXPECT_EQ(cellOf("D3"), "s|P1|General");
    EXPECT_EQ(cellOf("A4"), "s|8:00:00|@");
    EXPECT_EQ(cellOf("B4"), "n|110.5|General");
    EXPECT_EQ(cellOf("C4"), "n|12|General");
    EXPECT_EQ(cellOf("D4"), "s|нет связи|General");
    EXPECT_EQ(cellOf("C6"), "s|нет связи|General");
    EXPECT_EQ(cellOf("D6").section('|', 1, 1), "") << "the short row has no fourth value";
}

// The columns are as wide as their titles: a long title shows whole, not
// cut at both ends.
TEST(HistoryViewerProgram, MeasurementTableShowsItsColumnTitlesWhole)
{
    Station s;
    // All three columns get the same value. Their titles are two long ones and the single letter
    // "T".
    const auto value = [](Tx2& v) {
        v.slot = VarType::Constant;
        v.ValueStr = QStringLiteral("10.47");
        v.ArchInterval = 1;
    };
    s.addVariable("U10", "ПС", "Напряжение шин 10 кВ", value);
    s.addVariable("P_vvod", "ПС", "Активная мощность ввода", value);
    s.addVariable("T", "ПС", "T", value);
    s.rt.archive().WriteMeasurementRow();

    bool seen = false;
    s.dialogs.fake.dialogAnswers << [&](QDialog& d) {
        auto* v = qobject_cast<TMeasurementViewer*>(&d);
        EXPECT_NE(v, nullptr);
        if (!v)
            return int(QDialog::Rejected);
        seen = true;
        QHeaderView* header = v->Table->horizontalHeader();
        EXPECT_EQ(v->rows()->columnCount(), 4);
        // Column 0, the time, is skipped. Every variable column must be at least as wide as its
        // header's size hint, so its title fits whole.
        for (int c = 1; c < v->rows()->columnCount(); ++c)
            EXPECT_GE(v->Table->columnWidth(c), header->sectionSizeHint(c)) << qPrintable(v->rows()->columnTitle(c));
        // "T" needs less than the default width, so its column keeps the default: columns widen
        // only when their title needs it.
        EXPECT_EQ(v->Table->columnWidth(3), header->defaultSectionSize()) << "a short title keeps the usual width";
        shot(v, "measurement_titles.png");
        return int(QDialog::Rejected);
    };
    s.main->menus().trigger(QStringLiteral("ShowMeasurementTableClick"));
    EXPECT_TRUE(seen);
}

// "Экспорт в Excel" says where the workbook went; when the desktop's
// handler cannot open it (here an "xdg-open" that fails, as one with no
// program for .xlsx does), the engineer is told which file to open.
TEST(HistoryViewerProgram, ExportSaysWhereItWroteAndWhichFileToOpen)
{
    Station s;
    QTemporaryDir bin;
    // A script named xdg-open writes an error and exits with status 3. Put first on PATH, it makes
    // the export's attempt to open the workbook fail.
    const QString opener = bin.filePath("xdg-open");
    writeText(opener, "#!/bin/sh\necho \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n");
    ASSERT_TRUE(QFile::setPermissions(opener, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(bin.path()) + ":" + path);
    // The destructor puts PATH back however the test ends, including an early return from an
    // ASSERT, so later tests find the usual xdg-open.
    struct RestorePath {
        QByteArray path;
        ~RestorePath() { qputenv("PATH", path); }
    } restore{path};

    s.addVariable("U1", "ПС-1", "Напряжение", [](Tx2& v) {
        v.slot = VarType::Constant;
        v.ValueStr = "110.5";
        v.ArchInterval = 1;
    });
    s.rt.archive().WriteMeasurementRow();
    QString status;
    s.dialogs.fake.dialogAnswers << [&](QDialog& d) {
        auto* v = qobject_cast<TMeasurementViewer*>(&d);
        EXPECT_NE(v, nullptr) << d.metaObject()->className();
        if (!v)
            return int(QDialog::Rejected);
        v->ExportButton->click();
        // The status text is read right after the click and must already name the file.
        status = v->StatusText->text();
        return int(QDialog::Rejected);
    };
    s.main->menus().trigger(QStringLiteral("ShowMeasurementTableClick"));
    // Exactly one workbook must be written. Status and message are compared with its path in
    // native separators.
    const QStringList reports = QDir(s.dir.filePath("Data/Reports")).entryList({"*.xlsx"}, QDir::Files);
    ASSERT_EQ(reports.size(), 1);
    const QString saved = QDir::toNativeSeparators(s.dir.filePath("Data/Reports/" + reports[0]));
    EXPECT_TRUE(status.contains(saved)) << qPrintable(status);
    QString told;
    // The message about which file to open may come after the viewer has closed, so the test polls
    // for a recorded "message" question and keeps the last one.
    EXPECT_TRUE(waitFor(
        [&] {
            for (const auto& q : s.dialogs.fake.asked)
                if (q.kind == "message")
                    told = q.text;
            return !told.isEmpty();
        },
        20000));
    EXPECT_TRUE(told.contains(saved)) << qPrintable(told);
    EXPECT_TRUE(told.contains("Откройте")) << qPrintable(told);
}

TEST(HistoryViewerProgram, VariableEditorBrowsesTheServersItems)
{
    Station s;
    // Three items are registered under the server name "Korvex.Test.1"; the browse dialog for that
    // server is expected to list all three.
    ScopedOpcServer opc;
    OpcTestServer::Server server;
    server.items["Подстанция.U1"] = {};
    server.items["Подстанция.I1"] = {};
    server.items["Связь.Статус"] = {};
    opc.server.servers["Korvex.Test.1"] = server;
    const int n = s.addVariable("X1", "ПС-1", "", [](Tx2& v) { v.slot = VarType::Constant; });
    auto* w = qobject_cast<TForm1*>(s.main->firstSchemeWindow());
    ASSERT_NE(w, nullptr);

    // Each case gives the server name typed into the editor, the answer given to the browse
    // dialog, and the TopicName text expected afterwards. The cases run in order and share last,
    // so the third case starts from the item the second case left.
    struct Case {
        const char* what;
        QString server;
        std::function<int(TOpcConnectionDialog&)> answer;
        QString expected; // the editor's "OPC Group+Name" afterwards
    };
    const QList<Case> cases = {
        {"chosen from the list after a search", "Korvex.Test.1",
         [](TOpcConnectionDialog& d) {
             EXPECT_EQ(d.ItemList->count(), 3);
             EXPECT_TRUE(d.StatusText->isHidden());
             // The lower-case "i1" leaves one of the three items visible. The search hides items
             // rather than removing them, since the count stays three.
             d.FindEdit->setText("i1");
             int visible = 0;
             for (int i = 0; i < d.ItemList->count(); ++i)
                 visible += d.ItemList->item(i)->isHidden() ? 0 : 1;
             EXPECT_EQ(visible, 1);
             d.ItemList->setCurrentItem(d.ItemList->findItems("Подстанция.I1", Qt::MatchExactly).value(0));
             shot(&d, "opc_dialog.png");
             return int(QDialog::Accepted);
         },
         "Подстанция.I1"},
        {"typed by hand when the server is not there", "Нет.Такого.1",
         [](TOpcConnectionDialog& d) {
             // For an unknown server the dialog says the item must be typed by hand and disables
             // the list; the typed text is what the editor receives.
             EXPECT_TRUE(d.StatusText->text().contains("вручную")) << qPrintable(d.StatusText->text());
             EXPECT_FALSE(d.ItemList->isEnabled());
             d.ItemEdit->setText("Группа.Элемент");
             shot(&d, "opc_dialog_by_hand.png");
             return int(QDialog::Accepted);
         },
         "Группа.Элемент"},
        {"cancelled: the item typed so far stays", "Korvex.Test.1",
         [](TOpcConnectionDialog& d) {
             // Rejecting drops "Другое", and the editor keeps "Группа.Элемент" from the previous
             // case.
             d.ItemEdit->setText("Другое");
             return int(QDialog::Rejected);
         },
         "Группа.Элемент"},
    };
    QString last;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The answer switches the editor to OPC, types the server name, and restores the item from
        // the previous case. It then queues the browse dialog's answer at the front, because
        // clicking Obzor opens that dialog inside this answer, before any later answer is taken.
        s.dialogs.fake.dialogAnswers << [&](QDialog& d) {
            auto* r = qobject_cast<TRedTxtDlg*>(&d);
            EXPECT_NE(r, nullptr);
            if (!r)
                return int(QDialog::Rejected);
            r->OPC->setChecked(true);
            r->Appname->setEditText(c.server);
            if (!last.isEmpty())
                r->TopicName->setEditText(last);
            s.dialogs.fake.dialogAnswers.prepend([&](QDialog& e) {
                auto* o = qobject_cast<TOpcConnectionDialog*>(&e);
                EXPECT_NE(o, nullptr) << e.metaObject()->className();
                return o ? c.answer(*o) : int(QDialog::Rejected);
            });
            r->Obzor->click();
            // Only this text is checked; the editor itself is closed with Rejected.
            last = r->TopicName->currentText();
            return int(QDialog::Rejected);
        };
        w->EditVariable(n);
        EXPECT_EQ(last, c.expected);
    }
    for (const auto& q : s.dialogs.fake.asked)
        EXPECT_FALSE(q.text.contains("obrenix")) << qPrintable(q.text);
}

} // namespace

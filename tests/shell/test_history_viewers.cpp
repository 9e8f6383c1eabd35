// The journal and measurement table viewers over day files as they may be
// found: missing, empty, damaged, with stray separators or one very long
// line. Each is shown as far as it is readable, the rest of the file too,
// and the window says what it found.
#include "Cp1251.h"
#include "HistoryArchive.h"
#include "HistoryViewers.h"

#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Both viewers are built with kNow, and the journal cases expect the day picker on kDay, so this
// is the day every case writes and opens.
const QDate kDay(2026, 3, 9);
const QDateTime kNow(kDay, QTime(12, 0));

// Each test gets its own temporary folder as the archive root. put writes a named file at the path
// HistoryDayFile gives for kDay.
struct Viewers : ::testing::Test {
    QTemporaryDir dir;
    void put(const char* file, const QByteArray& bytes)
    {
        const QString path = HistoryDayFile(dir.path(), kDay, QLatin1String(file));
        // The day folder is created first, because opening the file for writing needs its folder
        // to exist.
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        // A failed ASSERT here returns only from put, and the test then fails on what it reads.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
};

// Passes test text through kvx::toCp1251, so the files hold that function's bytes rather than
// UTF-8.
QByteArray cp(const QString& text)
{
    return kvx::toCp1251(text);
}

TEST_F(Viewers, JournalFilesAsFoundAreShownAsFarAsReadable)
{
    // prepare sets up the folder for a case, times and texts are the expected columns 0 and 1, and
    // status is a piece of the label's text.
    struct Case {
        const char* what;
        std::function<void(Viewers&)> prepare;
        QStringList times, texts; // the rows shown (texts as displayed)
        QString status;           // a part of what the window says ("" nothing)
    };
    // This is far longer than ShownTextLength. The expected cell is its first ShownTextLength
    // characters followed by an ellipsis, U+2026.
    const QString longText(200000, QChar(0x0416)); // "Ж" two hundred thousand times
    // The last case shows that a time is taken only from a full hh:mm:ss followed by a space.
    // "08:00 Начало" and "08:00:02Конец" keep the whole line as text and get an empty time.
    const QList<Case> cases = {
        {"no day folder", [](Viewers&) {}, {}, {}, "нет папки"},
        {"the folder without the file",
         [](Viewers& v) { QDir().mkpath(HistoryDayFolder(v.dir.path(), kDay)); }, {}, {}, "нет файла"},
        {"an empty file", [](Viewers& v) { v.put("reg.txt", ""); }, {}, {}, "пуст"},
        {"lines of the journal",
         [](Viewers& v) { v.put("reg.txt", cp("08:00:01 ПС-1 Q1 Включение \r\n08:00:02 Связь потеряна\r\n")); },
         {"08:00:01", "08:00:02"}, {"ПС-1 Q1 Включение ", "Связь потеряна"}, ""},
        {"bytes that are no text, and no time at the start",
         [](Viewers& v) {
             // The middle line is given with an explicit length of 8 because it holds a NUL byte.
             // 0x98, NUL, 0x01 and ESC come back as U+FFFD, while the space and "[1m" are kept.
             // With no time at the start the time cell is empty, and the status counts one such
             // line.
             v.put("reg.txt", cp("08:00:01 Норма\r\n") + QByteArray("\x98\x00 \x01\x1b[1m", 8) + "\r\n"
                                  + cp("08:00:03 После\r\n"));
         },
         {"08:00:01", "", "08:00:03"}, {"Норма", QString::fromUtf8("\uFFFD\uFFFD \uFFFD\uFFFD[1m"), "После"},
         "нечитаемыми знаками: 1"},
        {"a very long line between two others",
         [&](Viewers& v) { v.put("reg.txt", cp("08:00:01 До\r\n08:00:02 " + longText + "\r\n08:00:03 После\r\n")); },
         {"08:00:01", "08:00:02", "08:00:03"},
         {"До", longText.left(JournalLinesModel::ShownTextLength) + QChar(0x2026), "После"}, ""},
        {"other line ends, no end after the last line, blank lines",
         [](Viewers& v) { v.put("reg.txt", cp("08:00:01 А\n\n08:00:02 Б\r08:00:03 В")); },
         {"08:00:01", "08:00:02", "08:00:03"}, {"А", "Б", "В"}, ""},
        {"a half time and a time without its space",
         [](Viewers& v) { v.put("reg.txt", cp("08:00 Начало\r\n08:00:02Конец\r\n")); },
         {"", ""}, {"08:00 Начало", "08:00:02Конец"}, ""},
    };
    // Each case starts from an empty root, so files from the case before cannot leak into it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(dir.path()).removeRecursively();
        QDir().mkpath(dir.path());
        c.prepare(*this);
        // The viewer reads the day when it is built, so the model can be read at once.
        TJournalViewer viewer(dir.path(), kNow);
        const QAbstractItemModel* m = viewer.shownLines();
        QStringList times, texts;
        for (int r = 0; r < m->rowCount(); ++r) {
            times << m->index(r, 0).data().toString();
            texts << m->index(r, 1).data().toString();
        }
        EXPECT_EQ(times, c.times);
        EXPECT_EQ(texts, c.texts);
        // An empty status means the label must be hidden. Otherwise only a part of the text is
        // matched.
        if (c.status.isEmpty())
            EXPECT_TRUE(viewer.StatusText->isHidden()) << qPrintable(viewer.StatusText->text());
        else
            EXPECT_TRUE(viewer.StatusText->text().contains(c.status)) << qPrintable(viewer.StatusText->text());
        // Whatever was found, the picker stays on the day that was asked for.
        EXPECT_EQ(viewer.DayPicker->date(), kDay);
    }
}

// The same root and day, read by the measurement viewer from "archiv.txt".
TEST_F(Viewers, MeasurementFilesAsFoundAreShownAsFarAsReadable)
{
    // noFile is needed because empty bytes can mean either an empty file or no file at all.
    struct Case {
        const char* what;
        QByteArray bytes; // empty with `noFile`: nothing written
        bool noFile;
        QStringList columns;            // headings
        QList<QStringList> rows;        // cells shown, as many as the headings
        QString status;
    };
    // The header names are quoted and separated by commas, while the data rows use semicolons. The
    // trailing comma adds no column, so the headings are "Время" plus two names.
    const QByteArray header = cp("\"Напряжение\",\"Ток\",");
    // A row longer than the header adds headings "Столбец N", numbered by value column, e.g. 3 and
    // 4 after two named ones. Shorter rows are padded with empty cells. A line without separators
    // lands whole in the time column. A first line that is data gives headings "Столбец 1" and
    // "Столбец 2".
    const QList<Case> cases = {
        {"no day folder", {}, true, {"Время"}, {}, "нет папки"},
        {"an empty file", "", false, {"Время"}, {}, "Измерений за 09.03.2026 нет"},
        {"a header only", header + "\r\n", false, {"Время", "Напряжение", "Ток"}, {}, "нет"},
        {"rows, one of them shorter after a change of flags",
         header + "\r\n8:00:00;110.5;12;\r\n8:00:10;111;\r\n", false, {"Время", "Напряжение", "Ток"},
         {{"8:00:00", "110.5", "12"}, {"8:00:10", "111", ""}}, ""},
        {"stray separators and a row longer than the header",
         header + cp("\r\n8:00:00;;12;;\r\n8:00:10;1;2;3;4;\r\n;;;\r\nмусор без разделителей\r\n"), false,
         {"Время", "Напряжение", "Ток", "Столбец 3", "Столбец 4"},
         {{"8:00:00", "", "12", "", ""},
          {"8:00:10", "1", "2", "3", "4"},
          {"", "", "", "", ""},
          {"мусор без разделителей", "", "", "", ""}},
         ""},
        {"no header line", "8:00:00;1;2;\r\n", false, {"Время", "Столбец 1", "Столбец 2"}, {{"8:00:00", "1", "2"}},
         "нет строки заголовка"},
        {"bytes that are no text", header + "\r\n8:00:00;1\x98" "0;\x01;\r\n", false, {"Время", "Напряжение", "Ток"},
         {{"8:00:00", QString::fromUtf8("1\uFFFD0"), QString::fromUtf8("\uFFFD")}}, "нечитаемыми знаками: 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(dir.path()).removeRecursively();
        QDir().mkpath(dir.path());
        // With no file written the day folder is never made, which gives "нет папки".
        if (!c.noFile)
            put("archiv.txt", c.bytes);
        TMeasurementViewer viewer(dir.path(), kNow);
        const MeasurementRowsModel* m = viewer.rows();
        QStringList columns;
        for (int col = 0; col < m->columnCount(); ++col)
            columns << m->headerData(col, Qt::Horizontal, Qt::DisplayRole).toString();
        EXPECT_EQ(columns, c.columns);
        QList<QStringList> rows;
        for (int r = 0; r < m->rowCount(); ++r) {
            QStringList row;
            // Every row is read across all columnCount columns, so short rows must come back
            // padded with empty strings.
            for (int col = 0; col < m->columnCount(); ++col)
                row << m->index(r, col).data().toString();
            rows << row;
        }
        EXPECT_EQ(rows, c.rows);
        if (c.status.isEmpty())
            EXPECT_TRUE(viewer.StatusText->isHidden()) << qPrintable(viewer.StatusText->text());
        else
            EXPECT_TRUE(viewer.StatusText->text().contains(c.status)) << qPrintable(viewer.StatusText->text());
        // Export is enabled exactly when at least one row is shown, so the empty and header-only
        // cases keep it off.
        EXPECT_EQ(viewer.ExportButton->isEnabled(), !c.rows.isEmpty());
    }
}

// A row of separators without end asks for no grid of its own width.
TEST_F(Viewers, ARowOfEndlessSeparatorsIsCut)
{
    // The middle line is a time followed by 100000 semicolons, placed between two ordinary rows.
    put("archiv.txt", cp("\"U\",\r\n8:00:00;1;\r\n8:00:01") + QByteArray(100000, ';') + "\r\n8:00:02;3;\r\n");
    TMeasurementViewer viewer(dir.path(), kNow);
    // The long line is still one row, but the grid is capped at the time column plus
    // MaxValueColumns.
    EXPECT_EQ(viewer.rows()->rowCount(), 3);
    EXPECT_EQ(viewer.rows()->columnCount(), 1 + MeasurementDay::MaxValueColumns);
    // The row after the long line still parses: row 2, value column 1 holds "3".
    EXPECT_EQ(viewer.rows()->cell(2, 1), "3");
    EXPECT_TRUE(viewer.StatusText->text().contains("лишние не показаны")) << qPrintable(viewer.StatusText->text());
}

// New lines reach the viewer while it shows today; the view follows them
// only while the operator has not scrolled back.
TEST_F(Viewers, NewLinesKeepTheOperatorsScrollPosition)
{
    // There are 500 lines timed 08:MM:SS with i/60 minutes and i%60 seconds. For example, i=125
    // gives "08:02:05 Строка 125".
    QByteArray bytes;
    for (int i = 0; i < 500; ++i)
        bytes += cp(QStringLiteral("08:%1:%2 Строка %3\r\n").arg(i / 60, 2, 10, QChar('0')).arg(i % 60, 2, 10, QChar('0')).arg(i));
    put("reg.txt", bytes);
    TJournalViewer viewer(dir.path(), kNow);
    // A fixed clock makes kDay today for the viewer, so the added lines belong to the day shown.
    viewer.clock = [] { return kNow; };
    // The window is sized and shown so the table gets a real viewport and the scroll bar a range
    // above zero.
    viewer.resize(700, 400);
    viewer.show();
    QScrollBar* bar = viewer.Table->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum()) << "the newest lines are in view";

    // At the bottom, a new line moves the bar to its new maximum.
    viewer.AddLine("12:00:01 Новая");
    EXPECT_EQ(viewer.lines()->rowCount(), 501);
    EXPECT_EQ(bar->value(), bar->maximum());

    // After scrolling back to row 10, the next line must leave the value as it is.
    bar->setValue(10);
    viewer.AddLine("12:00:02 Ещё одна");
    EXPECT_EQ(viewer.lines()->rowCount(), 502);
    EXPECT_EQ(bar->value(), 10);

    // Another day shown: the line is today's, not shown.
    viewer.showDay(kDay.addDays(-1));
    // With yesterday shown, today's line is not added, and yesterday has no file, so nothing is
    // listed.
    viewer.AddLine("12:00:03 Сегодняшняя");
    EXPECT_EQ(viewer.lines()->rowCount(), 0);
    viewer.TodayButton->click();
    // Returning to today reloads the file. The lines added above were never written to it, so only
    // the 500 remain.
    EXPECT_EQ(viewer.lines()->rowCount(), 500) << "today's file as written (the lines above came from no file)";
}

} // namespace

/*
 * Tests the archive window, which reads one variable's daily trend file into a three-column table
 * and a chart and can print, save and export them. writeDtx runs python3 to write 24-byte
 * little-endian records (time in days, value, validity byte, seven pad bytes), optionally followed
 * by stray bytes. The fixture points the window's folder and clock hooks at a temporary directory
 * and at a `now` member, so each test picks both the file contents and the time the window sees.
 * The tests cover table layout, chart points and gaps, thinning, spans counted back from a time,
 * opening, live points, printing, picture saving and spreadsheet export.
 */
#include "ArchiveWindow.h"

#include "Chart.h"
#include "Dialogs.h"
#include "Formats.h"
#include "HistoryArchive.h"
#include "Spreadsheet.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPdfWriter>
#include <QProcess>
#include <QTableWidget>
#include <QToolButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

const QDate kDay(2026, 3, 1);

// Writes a trend file with python3's struct: records (seconds after
// midnight of the day, value, validity), then `tail` stray bytes.
void writeDtx(const QString& path, const QString& records, int tail = 0)
{
    // Creates the day folder first so that python can open the file inside it.
    QDir().mkpath(QFileInfo(path).absolutePath());
    // `base` is the day's midnight in days, and s/86400.0 adds the seconds as a day fraction, so a
    // record at 3600 reads back as 01:00:00. Printing with 17 significant digits keeps `base`
    // exact across the text round trip.
    const double base = kvx::DateTimeToDays(QDateTime(kDay, QTime(0, 0)));
    // `records` is pasted as a Python expression, so callers may pass a list literal or a list
    // comprehension over i.
    const QString script = QStringLiteral(
        "import struct,sys\n"
        "base=%1\n"
        "recs=%2\n"
        "with open(sys.argv[1],'wb') as f:\n"
        "    for s,v,ok in recs:\n"
        "        f.write(struct.pack('<ddB7x', base+s/86400.0, v, ok))\n"
        "    f.write(b'\\x01'*%3)\n")
                               .arg(QString::number(base, 'g', 17), records)
                               .arg(tail);
    QProcess py;
    py.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script, path});
    // An ASSERT in a void helper returns only from the helper; the calling test keeps running and
    // fails later on the missing file.
    ASSERT_TRUE(py.waitForFinished(30000));
    ASSERT_EQ(py.exitCode(), 0) << py.readAllStandardError().constData();
}

class ArchiveWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The hooks read `dir` and `now` on every call, so assigning to `now` between calls
        // changes the time the window sees.
        w.baseFolder = [this] { return dir.path(); };
        w.programFolder = [this] { return dir.path(); };
        w.clock = [this] { return now; };
        w.VariableName = QStringLiteral("U1");
    }
    // Builds the trend file path from the same helpers the window uses, so written files land
    // where the window looks.
    QString file(const QDate& d = kDay) { return HistoryDayFile(dir.path(), d, TrendFileName(QStringLiteral("U1"))); }
    QString cell(int r, int c)
    {
        // Absent items read as an empty string, so blank rows compare equal to "".
        const QTableWidgetItem* i = w.StringGrid_Tabl->item(r, c);
        return i ? i->text() : QString();
    }

    QTemporaryDir dir;
    QDateTime now{kDay, QTime(12, 0, 0)};
    kvx::ScopedDialogs dialogs;
    // Declared last, so the window is built after the temporary directory and the dialogs scope
    // and destroyed before them.
    TForm_grafik_ghurnal w;
};

} // namespace

TEST_F(ArchiveWindowTest, GoldenFileTableAndChart)
{
    // Four records plus 7 bytes too few for a fifth. The table shows a header, the four rows and
    // two blank rows, 7 in all. The invalid record gets the note, NaN reads "NAN", and 7200.5 s
    // shows as 02:00:00.
    writeDtx(file(), QStringLiteral("[(3600,1.5,1),(3601,0,0),(7200.5,-2.25,1),(7201,float('nan'),1)]"), 7);
    ASSERT_TRUE(w.ShowDayTable(kDay));
    EXPECT_EQ(w.StringGrid_Tabl->rowCount(), 4 + 3);
    const QStringList expected[] = {
        {"Время", "Значение", "Примечание"},
        {"01:00:00", "1.5", ""},
        {"01:00:01", "0", "Не достоверно"},
        {"02:00:00", "-2.25", ""},
        {"02:00:01", "NAN", ""},
        {"", "", ""},
        {"", "", ""},
    };
    for (int r = 0; r < 7; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(cell(r, c), expected[r][c]) << r << "," << c;
    // The cut record is said, not shown.
    EXPECT_TRUE(w.StatusText->text().contains(QStringLiteral("7 байт")));

    // The chart keeps all four records: the invalid one is plotted, and the NaN becomes a gap.
    ASSERT_TRUE(w.ShowDayChart(kDay));
    const kvx::ChartSeries* s = w.Chart1->series(0);
    ASSERT_EQ(s->count(), 4);
    EXPECT_DOUBLE_EQ(s->y(1), 0); // the invalid record is plotted like any other
    EXPECT_TRUE(s->isGap(3));     // a value that is no number is a gap
    EXPECT_EQ(kvx::DaysToDateTime(s->x(2)).time().toString(QStringLiteral("hh:mm:ss")), QStringLiteral("02:00:00"));

    // A missing day: the "Нет файла" table with the path, an empty chart.
    EXPECT_FALSE(w.ShowDayTable(kDay.addDays(-1)));
    EXPECT_EQ(w.StringGrid_Tabl->rowCount(), 2);
    EXPECT_EQ(cell(1, 0), QStringLiteral("Нет файла"));
    EXPECT_EQ(cell(1, 1), QDir::toNativeSeparators(file(kDay.addDays(-1))));
    EXPECT_FALSE(w.ShowDayChart(kDay.addDays(-1)));
    EXPECT_EQ(s = w.Chart1->series(0), s);
    EXPECT_EQ(w.Chart1->series(0)->count(), 0);
}

TEST_F(ArchiveWindowTest, ThinsLongDaysToSixThousandPoints)
{
    struct Case { int records; int points; };
    // 12001 records take indices 1, 3, … 11999, which is 6000 points starting at value 1; 5999 and
    // 6000 records are drawn unthinned.
    for (const Case c : {Case{12001, 6000}, Case{5999, 5999}, Case{6000, 6000}}) {
        writeDtx(file(), QStringLiteral("[(i,i,1) for i in range(%1)]").arg(c.records));
        ASSERT_TRUE(w.ShowDayChart(kDay));
        EXPECT_EQ(w.Chart1->series(0)->count(), c.points) << c.records;
        if (c.records == 12001)
            EXPECT_DOUBLE_EQ(w.Chart1->series(0)->y(0), 1); // every second record, from the second
    }
}

TEST_F(ArchiveWindowTest, SpansCountBackFromNowOrFromTheDaysEnd)
{
    // One record every ten minutes of the day.
    writeDtx(file(), QStringLiteral("[(i*600,i,1) for i in range(144)]"));
    struct Case { QDateTime now; int item; int points; };
    const Case cases[] = {
        {QDateTime(kDay, QTime(12, 0, 0)), 0, 73},                 // the whole day (up to now)
        {QDateTime(kDay, QTime(12, 0, 0)), 7, 7},                  // today, 1 hour: 11:00 .. 12:00
        {QDateTime(kDay, QTime(12, 0, 0)), 4, 2},                  // today, 10 minutes: 11:50, 12:00
        {QDateTime(kDay.addDays(1), QTime(12, 0, 0)), 7, 6},       // past day, the last hour before 23:59:59.999
        {QDateTime(kDay.addDays(1), QTime(12, 0, 0)), 11, 72},     // past day, 12 hours
    };
    for (const Case& c : cases) {
        now = c.now;
        // Signals are blocked so that changing the index triggers nothing; the chart is drawn by
        // the explicit ShowDayChart call that follows.
        w.ComboBox1->blockSignals(true);
        w.ComboBox1->setCurrentIndex(c.item);
        w.ComboBox1->blockSignals(false);
        ASSERT_TRUE(w.ShowDayChart(kDay));
        // A real file of today holds nothing after now: count only those.
        const kvx::ChartSeries* s = w.Chart1->series(0);
        int points = 0;
        for (int i = 0; i < s->count(); ++i)
            points += s->x(i) <= kvx::DateTimeToDays(c.now) + 1e-9 ? 1 : 0;
        EXPECT_EQ(points, c.points) << c.item << " " << qPrintable(c.now.toString());
    }
}

TEST_F(ArchiveWindowTest, OpensOnlyOnTodaysFileAndFollowsLiveRecords)
{
    // With no file for today, opening fails and the window stays hidden.
    EXPECT_FALSE(w.OpenForVariable(QStringLiteral("U1")));
    EXPECT_FALSE(w.isVisible());
    writeDtx(file(), QStringLiteral("[(3600,1,1)]"));
    ASSERT_TRUE(w.OpenForVariable(QStringLiteral("U1")));
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Архив. Переменная U1"));
    // Only the point for the window's own variable is appended, so the chart grows from 1 to 2
    // points and the new point's value is 5.
    w.AppendLivePoint(QStringLiteral("U1"), now, 5);
    w.AppendLivePoint(QStringLiteral("U2"), now, 6);
    ASSERT_EQ(w.Chart1->series(0)->count(), 2);
    EXPECT_DOUBLE_EQ(w.Chart1->series(0)->y(1), 5);

    // A name with separators stays inside the day folder.
    w.VariableName = QStringLiteral("../../x/U1");
    // The file must lie directly inside the day folder: the prefix check and the absence of a
    // further '/' after it together rule out any climb or subfolder.
    EXPECT_TRUE(w.dayFile(kDay).startsWith(HistoryDayFolder(dir.path(), kDay) + QLatin1Char('/')));
    EXPECT_FALSE(w.dayFile(kDay).mid(HistoryDayFolder(dir.path(), kDay).size() + 1).contains(QLatin1Char('/')));
}

TEST_F(ArchiveWindowTest, PrintsSavesAndExports)
{
    writeDtx(file(), QStringLiteral("[(3600,0,1),(3660,0.5,0)]"));
    ASSERT_TRUE(w.ShowDayTable(kDay));
    ASSERT_TRUE(w.ShowDayChart(kDay));

    const QString pdf = dir.filePath(QStringLiteral("chart.pdf"));
    {
        QPdfWriter writer(pdf);
        w.PrintChart(writer);
    }
    QFile f(pdf);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.read(4) == "%PDF");
    EXPECT_GT(f.size(), 1000);

    QString err;
    // Asked for a .wmf path, the window is expected to write Picture.svg beside it; a missing
    // folder makes the save fail.
    ASSERT_TRUE(w.SaveChartPicture(dir.filePath(QStringLiteral("Picture.wmf")), &err)) << qPrintable(err);
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("Picture.svg"))));
    EXPECT_FALSE(w.SaveChartPicture(dir.filePath(QStringLiteral("none/Picture.wmf")), &err));

    kvx::ScopedSpreadsheets sheets;
    // The export is checked through the fake spreadsheet: the sheet is named "Отчет", the header
    // is in row 4, data starts in row 5, a 0 value is kept as a double under text format "@", and
    // borders run through row 8, the two blank rows included.
    ASSERT_TRUE(w.ExportTableToExcel(&err)) << qPrintable(err);
    ASSERT_EQ(sheets.fake.saved.size(), 1);
    const kvx::Worksheet& s = sheets.fake.saved.first().second.sheet(1);
    EXPECT_EQ(s.Name, QStringLiteral("Отчет"));
    EXPECT_EQ(s.value(4, 1).toString(), QStringLiteral("Время"));
    EXPECT_EQ(s.value(5, 1).toString(), QStringLiteral("01:00:00"));
    EXPECT_EQ(s.value(5, 2).typeId(), QMetaType::Double); // 0 goes as a number
    EXPECT_DOUBLE_EQ(s.value(5, 2).toDouble(), 0);
    EXPECT_DOUBLE_EQ(s.value(6, 2).toDouble(), 0.5);
    EXPECT_EQ(s.value(6, 3).toString(), QStringLiteral("Не достоверно"));
    EXPECT_EQ(s.numberFormat(5, 2), QStringLiteral("@"));
    EXPECT_EQ(s.border(4, 1).weight, 3);
    EXPECT_EQ(s.border(8, 3).lineStyle, 1); // the two empty rows at the end have borders
    EXPECT_EQ(sheets.fake.shown.size(), 1);
}

TEST_F(ArchiveWindowTest, PrintButtonPrintsOrTellsWhyNot)
{
    writeDtx(file(), QStringLiteral("[(3600,0,1),(3660,0.5,1)]"));
    ASSERT_TRUE(w.ShowDayTable(kDay));
    ASSERT_TRUE(w.ShowDayChart(kDay));
    const QString pdf = dir.filePath(QStringLiteral("printed.pdf"));
    struct Case { const char* what; QString path; QString error; bool printed; const char* told; };
    // Three outcomes of the printer hook: a working device prints silently; a null device shows
    // the hook's error text; a device whose folder is missing shows a generic print error.
    const Case cases[] = {
        {"a printer", pdf, QString(), true, ""},
        {"no printer", QString(), QStringLiteral("Печать невозможна: принтер по умолчанию не задан"), false,
         "Печать невозможна: принтер по умолчанию не задан"},
        {"a printer that fails", dir.filePath(QStringLiteral("none/printed.pdf")), QString(), false,
         "Ошибка печати графика"},
    };
    for (const Case& c : cases) {
        dialogs.fake.asked.clear();
        // Captures the current case by reference; each click runs during its own iteration, while
        // that case is in scope.
        w.printerDevice = [&c](QString* error) -> std::unique_ptr<QPagedPaintDevice> {
            *error = c.error;
            if (c.path.isEmpty())
                return nullptr;
            return std::make_unique<QPdfWriter>(c.path);
        };
        w.PrintButton->click();
        if (c.printed) {
            EXPECT_TRUE(dialogs.fake.asked.isEmpty()) << c.what;
            EXPECT_GT(QFileInfo(pdf).size(), 1000) << c.what;
        } else {
            ASSERT_EQ(dialogs.fake.asked.size(), 1) << c.what;
            EXPECT_EQ(dialogs.fake.asked.first().text, QString::fromUtf8(c.told)) << c.what;
        }
    }
}

/*
 * Checks the in-memory workbook, writing it to an .xlsx file and reading the cells back, and the
 * report helper that saves a workbook under a derived name and asks the shell to open it. File
 * tests share a fixture that gives each test its own temporary folder. The shell and spreadsheet
 * services are replaced by scoped fakes, so no program starts and every call can be inspected.
 */
#include "RunTool.h"
#include "Shell.h"
#include "Spreadsheet.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kvx;

TEST(Spreadsheet, CellsKeepNumbersAndTextsAndRefuseOutsideTheSheet)
{
    Workbook book;
    // A new workbook holds one sheet with a default name. Rows and columns count from 1.
    Worksheet& s = book.sheet();
    EXPECT_EQ(s.Name, QStringLiteral("Лист1"));
    EXPECT_TRUE(s.setValue(1, 1, 7.5));
    // The integer 3 is stored as a double, while text that looks like a number stays text.
    EXPECT_TRUE(s.setValue(1, 2, 3));
    EXPECT_TRUE(s.setValue(1, 3, QStringLiteral("7.5")));
    EXPECT_EQ(s.value(1, 1).typeId(), QMetaType::Double);
    EXPECT_EQ(s.value(1, 2).typeId(), QMetaType::Double);
    EXPECT_EQ(s.value(1, 3).typeId(), QMetaType::QString);

    // A block that does not fit is refused whole.
    EXPECT_FALSE(s.setRange(kSheetMaxRows, 1, {{1.0}, {2.0}}));
    EXPECT_FALSE(s.setRange(1, kSheetMaxColumns, {{1.0, 2.0}}));
    EXPECT_FALSE(s.setValue(0, 1, 1.0));
    // Refused writes leave the extent as it was: row 1, columns 1 to 3.
    EXPECT_EQ(s.rowCount(), 1);
    EXPECT_EQ(s.columnCount(), 3);
    // The same block one row higher ends exactly on the last row and is accepted.
    EXPECT_TRUE(s.setRange(kSheetMaxRows - 1, 1, {{1.0}, {2.0}}));
    EXPECT_EQ(s.rowCount(), kSheetMaxRows);
}

// Each test gets its own folder, which is removed afterwards.
struct SheetFile : ::testing::Test {
    QTemporaryDir dir;
};

TEST_F(SheetFile, WrittenWorkbookReadsBackWithFormatsAndBorders)
{
    Workbook book;
    Worksheet& s = book.sheet();
    s.Name = QStringLiteral("Отчет");
    s.setRange(4, 1, {{QStringLiteral("Время"), QStringLiteral("Значение")},
                      {QStringLiteral("10:00:00"), 12.5},
                      {QStringLiteral("10:00:01"), 0.0}});
    // The text format covers rows 4 to 7 although row 7 holds no value, so B7 is written as an
    // empty formatted cell.
    s.setNumberFormat(4, 2, 7, 2, QStringLiteral("@"));
    s.setBorders(4, 1, 6, 2, {1, 2});
    // The second call replaces the border on row 4 only, which the "medium" header row below
    // shows.
    s.setBorders(4, 1, 4, 2, {1, 3});
    const QString path = dir.filePath(QStringLiteral("книга.xlsx"));
    QString error;
    ASSERT_TRUE(WriteWorkbookFile(book, path, &error)) << error.toStdString();
    // Only the target file remains in the folder: no temporary or hidden file is left behind.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("книга.xlsx")});

    // The external unzip tool tests the archive, so it must be installed.
    EXPECT_TRUE(runTool(QStringLiteral("unzip"), {QStringLiteral("-tq"), path}).ok());
    const QStringList cells = readWorkbookCells(path, &error);
    // Each entry reads as sheet!cell|type|value|number format|border. B7 is a text cell with an
    // empty value and no border.
    EXPECT_EQ(cells, (QStringList{
                         QStringLiteral("Отчет!A4|s|Время|General|medium"),
                         QStringLiteral("Отчет!B4|s|Значение|@|medium"),
                         QStringLiteral("Отчет!A5|s|10:00:00|General|thin"),
                         QStringLiteral("Отчет!B5|n|12.5|@|thin"),
                         QStringLiteral("Отчет!A6|s|10:00:01|General|thin"),
                         QStringLiteral("Отчет!B6|n|0|@|thin"),
                         QStringLiteral("Отчет!B7|s||@|"),
                     }))
        << error.toStdString();
}

TEST_F(SheetFile, UnwritableFolderFailsWithAClearError)
{
    // A file where the folder should be: nothing can be created there.
    QFile blocker(dir.filePath(QStringLiteral("Data")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QString error;
    EXPECT_FALSE(WriteWorkbookFile(Workbook(), dir.filePath(QStringLiteral("Data/Reports/a.xlsx")), &error));
    EXPECT_FALSE(error.isEmpty());

    // Through ShowWorkbook: nothing saved, nothing shown.
    ScopedShell shell;
    error.clear();
    // ShowWorkbook returns the saved path, or an empty text on failure. After a failure it makes
    // no shell call.
    EXPECT_TRUE(ShowWorkbook(Workbook(), dir.path(), QStringLiteral("grid"), QDateTime::currentDateTime(), &error)
                    .isEmpty());
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(shell.fake.calls.isEmpty());
}

TEST_F(SheetFile, ShowSavesUnderAPlainNameAndOpensIt)
{
    ScopedShell shell;
    const QDateTime when(QDate(2026, 3, 5), QTime(14, 7, 9));
    Workbook book;
    book.sheet().setValue(1, 1, QStringLiteral("x"));
    QString error;
    // Reports go to Data/Reports under the given folder, named from the cleaned title plus the
    // time to the second. Here "../Q-1/a:b" becomes "_Q-1_a_b", so the name can't leave the
    // folder.
    const QString first = ShowWorkbook(book, dir.path(), QStringLiteral("../Q-1/a:b"), when, &error);
    EXPECT_EQ(first, dir.filePath(QStringLiteral("Data/Reports/_Q-1_a_b_2026-03-05_14-07-09.xlsx")));
    EXPECT_TRUE(QFile::exists(first)) << error.toStdString();
    // The same name in the same second does not overwrite the first report.
    const QString second = ShowWorkbook(book, dir.path(), QStringLiteral("../Q-1/a:b"), when, &error);
    EXPECT_EQ(second, dir.filePath(QStringLiteral("Data/Reports/_Q-1_a_b_2026-03-05_14-07-09_2.xlsx")));
    // Each save is followed by one "open" call whose program is the saved path.
    ASSERT_EQ(shell.fake.calls.size(), 2);
    EXPECT_EQ(shell.fake.calls[0].kind, QStringLiteral("open"));
    EXPECT_EQ(shell.fake.calls[0].program, first);

    // A title that is empty, only dots or dots with blanks falls back to the default base name.
    for (const char* onlyDots : {"", "..", " . "})
        EXPECT_EQ(reportBaseName(QString::fromLatin1(onlyDots)), QStringLiteral("Отчет")) << onlyDots;
}

TEST(SpreadsheetFake, RecordsWorkbooksAndCanRefuseToStart)
{
    ScopedSpreadsheets sheets;
    // The fake can be told to refuse the start, and it then reports a fixed message.
    sheets.fake.canStart = false;
    QString error;
    EXPECT_FALSE(spreadsheets().start(&error));
    EXPECT_EQ(error, QStringLiteral("Не могу запустить Excel"));
    // A missing template still gives a usable workbook.
    Workbook book = AddWorkbook(QStringLiteral("/nonexistent/template.xlt"));
    book.sheet().setValue(2, 3, 1.0);
    EXPECT_TRUE(spreadsheets().save(book, QStringLiteral("/x.xlsx")));
    // The fake keeps the last workbook it saved, so the cell can be checked after the save.
    EXPECT_EQ(sheets.fake.lastSaved().sheet().value(2, 3), QVariant(1.0));
}

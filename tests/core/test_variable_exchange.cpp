// The variable exchange file "tag.csv": the bytes an export writes, what an
// import takes from each kind of line, and a table that fills up.
#include "Cp1251.h"
#include "Dialogs.h"
#include "TestPaths.h"
#include "VariableExchange.h"
#include "VariableTable.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

QByteArray readAll(const QString& path)
{
    QFile f(path);
    // A file that cannot be opened reads as the text "<missing>", so comparing it with expected
    // bytes fails instead of matching an empty result.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void writeCp1251(const QString& path, const QStringList& lines)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Lines are joined with CRLF and one more CRLF is appended, so the last line ends like every
    // other, then the whole text is encoded by kvx::toCp1251.
    f.write(kvx::toCp1251(lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")));
}

// Arguments follow the column order of an exported line: name, AppName, TopicName, ItemName, type
// (kept in slot), then Path, Script and the four naming fields, as the expected
// "Old;A;B;C;2;p;s;r;or;oe;rg;" shows.
Tx2 var(const QString& name, const QString& app, const QString& topic, const QString& item, quint8 type,
        const QString& path = {}, const QString& script = {}, const QString& rus = {}, const QString& objRus = {},
        const QString& objEng = {}, const QString& reg = {})
{
    Tx2 v;
    v.Perem = name;
    v.AppName = app;
    v.TopicName = topic;
    v.ItemName = item;
    v.slot = type;
    v.Path = path;
    v.Script = script;
    v.Rus_name = rus;
    v.Obj_Rus_Name = objRus;
    v.Obj_Eng_Name = objEng;
    v.Reg_Name = reg;
    return v;
}

// Each test runs with a fresh temporary folder as the current folder, because the export writes
// "tag.csv" into the current folder; dialogs collects the message texts that messages() reads from
// dialogs.fake.asked.
struct Exchange : ::testing::Test {
    QTemporaryDir dir;
    QString home = QDir::currentPath();
    VariableTable vars;
    kvx::ScopedDialogs dialogs;

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The current folder must change before the test body, since ExportVariables writes there;
        // TearDown puts back the folder saved in home.
        ASSERT_TRUE(QDir::setCurrent(dir.path()));
    }
    void TearDown() override { QDir::setCurrent(home); }

    void fillFixture()
    {
        vars.add(var("Q1", "Modbus1", "4", "100", 23, "", "Сообщение(\"1\",\"Q1 включен\")", "Выключатель Q1",
                     "ПС Северная", "ps_north", "reg_north"));
        vars.add(var("U_ab", "", "", "", 7, "U1*1.73", "", "Напряжение AB", "ПС Северная", "ps_north"));
        vars.add(var("Т1_темп", "Секция", "", "Ключ", 20, "C:\\Data\\t.ini", "", "Температура Т1"));
        // Its exported line begins with ";", and the import ignores such lines, so importing the
        // export of these five entries brings back four.
        vars.add(var("", "", "", "", 1)); // a label's variable
        vars.add(var("OPC_P", "PC-1", "Kepware.KEPServerEX.V6", "Канал1.Устройство1.P", 14));
    }
    QStringList messages() const
    {
        QStringList out;
        for (const auto& q : dialogs.fake.asked)
            out << q.text;
        return out;
    }
    QString file(const QString& name, const QStringList& lines)
    {
        const QString path = dir.filePath(name);
        writeCp1251(path, lines);
        return path;
    }
};

// A final ";" closes the last field instead of opening an empty one, while inner empty fields
// count: "a;;b;" gives three fields, ";" one empty field, and "" none.
TEST(SplitSemicolonFields, EmptyFieldsCountButNotAFinalOne)
{
    EXPECT_EQ(SplitSemicolonFields("a;;b;"), QStringList({"a", "", "b"}));
    EXPECT_EQ(SplitSemicolonFields("a;b"), QStringList({"a", "b"}));
    EXPECT_EQ(SplitSemicolonFields(";"), QStringList({""}));
    EXPECT_EQ(SplitSemicolonFields(""), QStringList());
}

TEST_F(Exchange, ExportGivesTheGoldenFileAndAnImportWithReplacementKeepsIt)
{
    fillFixture();
    ASSERT_TRUE(ExportVariables(vars));
    const QByteArray golden = readAll(korvexSourceDir() + "/tests/core/data/exchange/tag.csv");
    const QByteArray first = readAll(dir.filePath("tag.csv"));
    EXPECT_EQ(first, golden);

    // Import with replacement into the same table, and into an empty one.
    QFile::rename(dir.filePath("tag.csv"), dir.filePath("first.csv"));
    ImportCounts c;
    // Mode 1 replaces: each of the four named lines matches an existing entry, so four are
    // replaced and none added, and a second export gives the same bytes.
    ASSERT_TRUE(ImportVariables(vars, dir.filePath("first.csv"), 1, &c));
    EXPECT_EQ(c.replaced, 4);
    EXPECT_EQ(c.added, 0);
    ASSERT_TRUE(ExportVariables(vars));
    EXPECT_EQ(readAll(dir.filePath("tag.csv")), golden);

    VariableTable fresh;
    ASSERT_TRUE(ImportVariables(fresh, dir.filePath("first.csv"), 0, &c));
    EXPECT_EQ(c.added, 4);
    // ExportLines holds the header at index 0, so mid(0, 4) is the header and the first three
    // variables and mid(5) the fifth; index 4, the nameless entry, is the line the import passed
    // over.
    EXPECT_EQ(ExportLines(fresh), ExportLines(vars).mid(0, 4) + ExportLines(vars).mid(5));
    EXPECT_TRUE(messages().isEmpty()) << qPrintable(messages().join('|'));
}

TEST_F(Exchange, ImportLinesAsTheyCome)
{
    vars.add(var("Old", "A", "B", "C", 2, "p", "s", "r", "or", "oe", "rg"));
    struct Case {
        const char* what;
        QString line;
        int mode;
        const char* name;     // the variable to look at
        const char* expected; // its export line; nullptr: no such variable
        int skipped;
    };
    // A type that is not a number is read as 1, but 300 or -1 skips the line; a line starting with
    // a blank or ";" is neither added nor counted. In mode 1 "Old;x;y;z;7;;;" splits into seven
    // fields, so Path and Script are emptied and the last four fields stay.
    const QList<Case> cases = {
        {"four fields", "New;a;b;c;", 0, "New", nullptr, 1},
        {"a type that is not a number", "New;a;b;c;x;", 0, "New", "New;a;b;c;1;;;;;;;", 0},
        {"a leading blank", " New;a;b;c;2;", 0, "New", nullptr, 0},
        {"a leading ;", ";New;a;b;c;2;", 0, "New", nullptr, 0},
        {"a type outside one byte", "New;a;b;c;300;", 0, "New", nullptr, 1},
        {"a negative type", "New;a;b;c;-1;", 0, "New", nullptr, 1},
        {"a twelfth field", "New;a;b;c;4;p;s;r;or;oe;rg;extra;", 0, "New", "New;a;b;c;4;p;s;r;or;oe;rg;", 0},
        {"an existing name, mode 0", "Old;x;y;z;7;", 0, "Old", "Old;A;B;C;2;p;s;r;or;oe;rg;", 0},
        {"an existing name, mode 1: the optional fields as far as given", "Old;x;y;z;7;P2;", 1, "Old",
         "Old;x;y;z;7;P2;s;r;or;oe;rg;", 0},
        {"an empty optional field given", "Old;x;y;z;7;;;", 1, "Old", "Old;x;y;z;7;;;r;or;oe;rg;", 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        VariableTable t;
        // Each case starts from a table that holds only "Old" at index 1, so a newly added "New"
        // would sit at index 2.
        t.add(vars.at(1));
        ImportCounts c;
        dialogs.fake.asked.clear();
        ASSERT_TRUE(ImportVariables(t, file("in.csv", {"whatever header", k.line}), k.mode, &c));
        const int i = t.indexOf(QString::fromUtf8(k.name));
        if (k.expected) {
            // indexOf gives 0 for a name that is not in the table, so a nonzero index means the
            // variable exists.
            ASSERT_NE(i, 0);
            VariableTable one;
            one.add(t.at(i));
            EXPECT_EQ(ExportLines(one).value(1), QString::fromUtf8(k.expected));
        } else {
            EXPECT_EQ(i, 0);
        }
        EXPECT_EQ(c.skipped, k.skipped);
        // Skipped lines are counted in a closing message.
        EXPECT_EQ(messages().size(), k.skipped ? 1 : 0);
    }
}

TEST_F(Exchange, DuplicateNamesInTheFile)
{
    const QString path = file("dup.csv", {"h", "D;first;;;1;", "D;second;;;1;"});
    VariableTable keep, replace;
    // In mode 0 the second "D" line finds the entry made by the first and leaves it; in mode 1 it
    // overwrites it, so either way the table holds one "D".
    ImportVariables(keep, path, 0);
    ImportVariables(replace, path, 1);
    ASSERT_EQ(keep.count(), 1);
    EXPECT_EQ(keep.at(1).AppName, "first");
    ASSERT_EQ(replace.count(), 1);
    EXPECT_EQ(replace.at(1).AppName, "second");
}

TEST_F(Exchange, AFullTableStopsAndSaysHowManyLinesWereLeft)
{
    // 12,601 variable lines after the header, written by another program.
    const QString path = dir.filePath("big.csv");
    QProcess py;
    // range(1, 12602) writes Пер1 to Пер12601, each with four empty fields and type 1, encoded as
    // cp1251.
    py.start("/usr/bin/python3", {"-c", R"(
import sys
with open(sys.argv[1], 'wb') as f:
    f.write(b'Perem;AppName;TopicName;ItemName;slot;\r\n')
    for i in range(1, 12602):
        f.write(('Пер%d;;;;1;\r\n' % i).encode('cp1251'))
)", path});
    ASSERT_TRUE(py.waitForFinished(30000));
    ASSERT_EQ(py.exitCode(), 0) << py.readAllStandardError().constData();

    vars.add(var("Old1", "", "", "", 1));
    vars.add(var("Old2", "", "", "", 1));
    ImportCounts c;
    ASSERT_TRUE(ImportVariables(vars, path, 0, &c));
    EXPECT_EQ(vars.count(), VariableTable::Capacity);
    EXPECT_EQ(c.added, VariableTable::Capacity - 2);
    // The two entries already present leave room for Capacity - 2 lines; the last one taken is
    // Пер12598, so 12,601 - 12,598 = 3 lines are counted as left.
    EXPECT_EQ(c.left, 3);
    EXPECT_EQ(vars.at(vars.count()).Perem, "Пер12598");
    ASSERT_EQ(messages().size(), 1);
    EXPECT_TRUE(messages()[0].contains("не загружено строк 3")) << qPrintable(messages()[0]);
}

TEST_F(Exchange, FilesThatCannotBeReadOrWrittenAreSaid)
{
    fillFixture();
    const QString before = ExportLines(vars).join('\n');
    // A file that cannot be opened returns false, leaves the table as it was and gives one message
    // naming the file.
    EXPECT_FALSE(ImportVariables(vars, dir.filePath("absent.csv"), 1));
    EXPECT_EQ(ExportLines(vars).join('\n'), before);
    ASSERT_EQ(messages().size(), 1);
    EXPECT_TRUE(messages()[0].contains("absent.csv"));

    // "tag.csv" is taken by a folder.
    QDir(dir.path()).mkdir("tag.csv");
    dialogs.fake.asked.clear();
    // With a folder in the place of "tag.csv" the export cannot open its file, returns false and
    // says so in one message.
    EXPECT_FALSE(ExportVariables(vars));
    ASSERT_EQ(messages().size(), 1);
    EXPECT_TRUE(messages()[0].startsWith("Переменные не сохранены в ")) << qPrintable(messages()[0]);
}

TEST_F(Exchange, ExportNamesTheVariablesTheFileCannotCarry)
{
    vars.add(var("Good", "", "", "", 1));
    vars.add(var("Semi", "a;b", "", "", 1));
    vars.add(var("Break", "", "", "", 7, "", "line1\r\nline2"));
    // A ";" inside a field and a line break inside a script do not stop the export; it still
    // returns true and names those variables in table order in one closing message.
    ASSERT_TRUE(ExportVariables(vars));
    ASSERT_EQ(messages().size(), 1);
    EXPECT_TRUE(messages()[0].endsWith(": Semi, Break")) << qPrintable(messages()[0]);
    // The lines are written as the fields stand.
    EXPECT_TRUE(readAll(dir.filePath("tag.csv")).contains("Semi;a;b;;;1;"));
}

} // namespace

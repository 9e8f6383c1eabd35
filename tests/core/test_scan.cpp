// The scan of run mode and the change operation, driven without a window.
#include "ChangePipeline.h"
#include "Cp1251.h"
#include "Runtime.h"
#include "Formats.h"
#include "ScanCycle.h"
#include "ValueNumbers.h"
#include "ScanFixture.h"

#include <QRandomGenerator>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QObject>
#include <QTemporaryDir>
#include <QTimer>
#include <cmath>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>

// --- two-decimal cut ---------------------------------------------------------

TEST(TwoDecimalCut, CutsWithoutCarryAndKeepsExponents)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"2.349", "2.34"},       {"-0.005", "-0.00"},        {"12.3456", "12.34"},   {"1.5", "1.5"},
        {"1.25", "1.25"},        {"100", "100"},             {"", ""},               {"???", "???"},
        {"1.23456E-5", "1.23E-5"}, {"-9.87654E20", "-9.87E20"}, {"1.5E20", "1.5E20"}, {"1E-6", "1E-6"},
        {"INF", "INF"},          {"NAN", "NAN"},             {"0.999", "0.99"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ChangePipeline::CutToTwoDecimals(QString::fromLatin1(c.in)), QString::fromLatin1(c.out)) << c.in;
}

// --- value texts on the hot path -------------------------------------------

TEST(ValueNumbers, SameTextsAndNumbersAsTheGeneralConversions)
{
    QRandomGenerator rng(20240611);
    QList<double> values = {0, -0.0, 1, -1, 0.1, 0.2 + 0.1, 1e-4, 9.99999999999999e-5, 1e15, 999999999999999.0,
                            999999999999999.9, 123456789012345.0, 0.000123456789012345, 1.5e-9, 2.5e20, 1234.5,
                            -0.005, 100, 1200, 1.0 / 3, 2.0 / 3, 5e-324, 1.7976931348623157e308, 1234567890123.125,
                            -98765432101234.5, 1234567890123.375, 0.30000000000000004, 1e16, 123456789012345678.0};
    for (int k = 0; k < 200000; ++k) {
        const int digits = 1 + int(rng.bounded(17));
        const double mantissa = double(rng.bounded(quint64(1) << 53)) / double(quint64(1) << 53);
        const int exponent = int(rng.bounded(40)) - 20;
        double v = std::round(mantissa * std::pow(10.0, digits)) * std::pow(10.0, exponent - digits);
        if (k % 3 == 0)
            v = mantissa * std::pow(10.0, exponent);
        values << (k % 2 ? -v : v);
    }
    for (double v : values) {
        const QString text = valuenum::format(v);
        ASSERT_EQ(text, kvx::FloatToStr(v)) << v;
        char buf[valuenum::FormatCapacity];
        const int n = valuenum::formatTo(v, buf);
        ASSERT_GT(n, 0);
        ASSERT_EQ(QString::fromLatin1(buf, valuenum::cutTwoDecimals(buf, n)), ChangePipeline::CutToTwoDecimals(text)) << v;
        double a = 0, b = 0;
        ASSERT_EQ(valuenum::parse(text, a), kvx::TryStrToFloat(text, b)) << text.toStdString();
        ASSERT_EQ(a, b) << text.toStdString();
        const QString plain = QString::number(v, 'f', int(rng.bounded(12)));
        ASSERT_EQ(valuenum::parse(plain, a), kvx::TryStrToFloat(plain, b)) << plain.toStdString();
        ASSERT_EQ(a, b) << plain.toStdString();
    }
    for (const char* t : {"", "-", ".", "5.", ".5", "+1", " 1", "1 ", "1e3", "1E-3", "--1", "1.2.3", "0x10", "True",
                          "??", "123456789012345678", "0000000000000000001", "-0", "007"}) {
        double a = 1, b = 2;
        const bool okA = valuenum::parse(QString::fromLatin1(t), a);
        ASSERT_EQ(okA, kvx::TryStrToFloat(QString::fromLatin1(t), b)) << t;
        if (okA) {
            ASSERT_EQ(a, b) << t;
        }
    }
}

// Results of formulas: quotients, roots and sums of inputs with two
// decimals, and numbers next to the edges of a decade and to a rounding tie
// of the fifteenth digit. The text is kvx::FloatToStr's, and the number
// handed out beside it is what that text reads back as.
TEST(ValueNumbers, FormulaResultsAndTheNumbersOfTheirTexts)
{
    QRandomGenerator rng(77031);
    QList<double> values;
    for (int k = 0; k < 100000; ++k) {
        const double a = double(rng.bounded(100000)) / 100.0 + 0.25, b = double(rng.bounded(1000)) / 4.0 + 0.5;
        values << a / b << std::sqrt(a) * 10 << (a + b + 0.1) / 3 << a * 0.01 << a * 100 / b + 1 << a * 1.5 + b / 2 - 3
               << std::ldexp(double(rng.bounded(quint64(1) << 53)), -int(rng.bounded(80)));
    }
    for (int p = -4; p <= 15; ++p) {
        const double edge = std::pow(10.0, p);
        double below = edge, above = edge;
        for (int k = 0; k < 40; ++k) {
            below = std::nextafter(below, 0.0);
            above = std::nextafter(above, 1e300);
            values << below << above << -below;
        }
        // Halfway numbers of the fifteenth digit and their neighbours.
        for (int k = 0; k < 200; ++k) {
            const double half = (double(100000000000000 + rng.bounded(quint64(800000000000000))) + 0.5)
                / std::pow(10.0, 14 - std::min(p, 14));
            values << half << std::nextafter(half, 0.0) << std::nextafter(half, 1e300);
        }
    }
    values << 0.125 << 1e-4 << 0.00015 << 999999999999999.4 << 999999999999999.5 << 999999999999999.6 << 1e15 - 0.0625;
    for (double v : values) {
        char buf[valuenum::FormatCapacity];
        double number = -1;
        const int n = valuenum::formatTo(v, buf, &number);
        ASSERT_GT(n, 0) << v;
        const QString text = QString::fromLatin1(buf, n);
        ASSERT_EQ(text, kvx::FloatToStr(v)) << v;
        double back = 0;
        ASSERT_TRUE(kvx::TryStrToFloat(text, back)) << text.toStdString();
        ASSERT_EQ(std::memcmp(&number, &back, sizeof back), 0) << text.toStdString() << " " << number;
    }
}

// --- slave images ------------------------------------------------------------

TEST(SlaveImagesTest, HoldingRegisterWordsForEveryFormat)
{
    const struct {
        int format;
        double value;
        quint16 w0, w1;
        bool two;
    } cases[] = {
        {0, 1234, 1234, 0, false},      {0, 2.5, 2, 0, false},          {0, 3.5, 4, 0, false},
        {0, -2, 0xFFFE, 0, false},      {0, 70000, 4464, 0, false},     {1, -1, 0xFFFF, 0, false},
        {1, -32768, 0x8000, 0, false},  {2, 70000, 4464, 1, true},      {2, -70000, 4464, 1, true},
        {2, 4294967295.0, 0xFFFF, 0xFFFF, true},                         {3, -2, 0xFFFE, 0xFFFF, true},
        {3, 100000, 0x86A0, 0x0001, true}, {4, -5, 32763, 0, false},    {4, 0, 32768, 0, false},
        {4, 32767, 65535, 0, false},    {5, 1.5, 0x0000, 0x3FC0, true}, {5, -2.25, 0x0000, 0xC010, true},
    };
    for (const auto& c : cases) {
        SlaveImages img;
        img.RegisterImage[11] = 0x5555;
        ASSERT_TRUE(img.setRegister(10, c.format, c.value)) << c.format << " " << c.value;
        EXPECT_EQ(img.registerWord(10), c.w0) << c.format << " " << c.value;
        EXPECT_EQ(img.registerWord(11), c.two ? c.w1 : 0x5555) << c.format << " " << c.value;
    }
    SlaveImages img;
    ASSERT_TRUE(img.setRegister(0, 5, 12.3456));
    EXPECT_EQ(img.registerWord(0) | (quint32(img.registerWord(1)) << 16), floatBits(12.3456f));
}

TEST(SlaveImagesTest, AddressesOutsideTheImageAreRefused)
{
    SlaveImages img;
    EXPECT_TRUE(img.setRegister(65535, 0, 7));
    EXPECT_EQ(img.registerWord(65535), 7);
    for (int f : {2, 3, 5})
        EXPECT_FALSE(img.setRegister(65535, f, 7)) << f;
    EXPECT_TRUE(img.setRegister(65534, 3, -1));
    EXPECT_FALSE(img.setRegister(-1, 0, 1));
    EXPECT_FALSE(img.setRegister(65536, 0, 1));
    EXPECT_FALSE(img.setRegister(5, 6, 1)); // no such format
    EXPECT_FALSE(img.setCoil(65536, true));
    EXPECT_FALSE(img.setInput(-1, true));
    EXPECT_TRUE(img.setCoil(65535, true));
    EXPECT_EQ(img.CoilImage[65535], 1);
}

TEST(SlaveImagesTest, OnValues)
{
    for (const char* on : {"1", "-1", "True", "1.0", " 1"})
        EXPECT_TRUE(SlaveImages::isOnValue(QString::fromLatin1(on))) << on;
    for (const char* off : {"0", "2", "-2", "False", "true", "", "??", "???", "0.5"})
        EXPECT_FALSE(SlaveImages::isOnValue(QString::fromLatin1(off))) << off;
}

// --- change operation ----------------------------------------------------------

TEST_F(ScanFixture, ConversionKeepsAllDigitsForTheOutputsAndTwoInTheTable)
{
    const int m = add(QStringLiteral("M"), VarType::ModbusDevice, QString(), QStringLiteral("x*10"));
    var(m).Script = QStringLiteral("notify()");
    var(m).ArchIzmen = 1;
    var(m).ArchGhurnal = 1;
    var(m).SlaveTable = 4;
    var(m).SlaveFormat = 5;
    var(m).SlaveAddress = 40;
    var(m).BoundList << &control;
    rt.vars().prevValue(m) = QStringLiteral("0");

    rt.SetVariableFromSource(QStringLiteral("M"), m, QStringLiteral("1.23456"));
    EXPECT_EQ(var(m).ValueStr, QStringLiteral("12.34"));
    EXPECT_EQ(rt.vars().prevValue(m), QStringLiteral("12.34")); // the converted text counts as seen
    ASSERT_EQ(scripts.size(), 1);
    EXPECT_EQ(scripts[0].value, QStringLiteral("12.3456"));
    EXPECT_EQ(scripts[0].curNew, QStringLiteral("12.3456"));
    EXPECT_EQ(scripts[0].curOld, QStringLiteral("0"));
    EXPECT_EQ(scripts[0].curIndex, m);
    EXPECT_EQ(bound, QStringList{QStringLiteral("M=12.3456 (1)")});
    EXPECT_EQ(trend, QStringList{QStringLiteral("M=12.3456")});
    EXPECT_EQ(journal, QStringList{QStringLiteral("M=12.3456")});
    EXPECT_EQ(pipe.Images.registerWord(40) | (quint32(pipe.Images.registerWord(41)) << 16), floatBits(12.3456f));

    // The same raw value again: converted, equal to what was seen, nothing goes out.
    rt.SetVariableFromSource(QStringLiteral("M"), m, QStringLiteral("1.23456"));
    EXPECT_EQ(var(m).ValueStr, QStringLiteral("12.34"));
    EXPECT_EQ(scripts.size(), 1);

    // A scan after it finds nothing to do: the converted value is not converted twice.
    scan.ScanVariables();
    EXPECT_EQ(var(m).ValueStr, QStringLiteral("12.34"));
    EXPECT_EQ(scripts.size(), 1);
}

// A journalled variable's values as its source gives them, unknown ones
// between: a line for each known value other than the last known one.
TEST_F(ScanFixture, AValueBackFromUnknownIsJournalledAgainstTheLastKnownOne)
{
    const struct {
        const char* start;   // the value it holds (from the project), seen
        QStringList values;  // then set by its source, in turn
        QStringList lines;
    } cases[] = {
        {"0", {"??", "1"}, {"X=1"}},
        {"0", {"???", "??", "1"}, {"X=1"}},
        {"1", {"??", "1"}, {}},
        {"1", {"??", "True"}, {}},
        {"True", {"???", "1"}, {}},
        {"0", {"1", "??", "0", "??", "0"}, {"X=1", "X=0"}},
        {"0", {"??", "0", "1"}, {"X=1"}},
        {"???", {"0", "??", "1"}, {"X=1"}},   // never known before "0": no line for it
        {"", {"5", "6"}, {"X=6"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((QString::fromLatin1(c.start) + QStringLiteral(" → ") + c.values.join(QStringLiteral(", ")))
                         .toStdString());
        rt.vars().clear();
        journal.clear();
        const int x = add(QStringLiteral("X"), VarType::ModbusDevice, QString::fromLatin1(c.start));
        var(x).ArchGhurnal = 1;
        settle();
        for (const QString& v : c.values)
            rt.SetVariableFromSource(QStringLiteral("X"), x, v);
        EXPECT_EQ(journal, c.lines);
    }
}

TEST_F(ScanFixture, FormulaTimesZeroProducesNoChange)
{
    const int m = add(QStringLiteral("Z"), VarType::Constant, QStringLiteral("10"), QStringLiteral("x*0"));
    var(m).Script = QStringLiteral("notify()");
    rt.WriteVariableByName(QStringLiteral("Z"), QStringLiteral("10"));
    EXPECT_EQ(var(m).ValueStr, QStringLiteral("0"));
    EXPECT_EQ(scripts.size(), 1);
    rt.WriteVariableByName(QStringLiteral("Z"), QStringLiteral("11"));
    EXPECT_EQ(var(m).ValueStr, QStringLiteral("0"));
    EXPECT_EQ(scripts.size(), 1);
}

TEST_F(ScanFixture, ValuesThatAreNoNumberKeepTheirStateThroughTheConversion)
{
    const int m = add(QStringLiteral("M"), VarType::ModbusDevice, QStringLiteral("5"), QStringLiteral("x*2"));
    var(m).Script = QStringLiteral("notify()");
    var(m).ArchGhurnal = 1;
    var(m).ArchIzmen = 1;
    settle();
    const struct {
        const char* raw;
        const char* table;
        const char* out;
    } cases[] = {
        {"??", "??", "??"},   // bad quality stays bad quality
        {"???", "???", "???"},
        {"abc", "abc", "???"},
        {"", "", "???"},
        {"3", "6", "6"},
    };
    for (const auto& c : cases) {
        scripts.clear();
        rt.SetVariableFromSource(QStringLiteral("M"), m, QString::fromLatin1(c.raw));
        EXPECT_EQ(var(m).ValueStr, QString::fromLatin1(c.table)) << c.raw;
        ASSERT_EQ(scripts.size(), 1) << c.raw;
        EXPECT_EQ(scripts[0].value, QString::fromLatin1(c.out)) << c.raw;
    }
    // Neither the trend archive nor the journal got a state text; the value
    // that came back is journalled against the last known one ("5").
    EXPECT_EQ(trend, QStringList{QStringLiteral("M=6")});
    EXPECT_EQ(journal, QStringList{QStringLiteral("M=6")});

    // An INI value may be a word: it goes out as it is.
    const int ini = add(QStringLiteral("I"), VarType::IniFile, QString(), QStringLiteral("x+1"));
    var(ini).Script = QStringLiteral("notify()");
    scripts.clear();
    rt.SetVariableFromSource(QStringLiteral("I"), ini, QStringLiteral("Auto"));
    ASSERT_EQ(scripts.size(), 1);
    EXPECT_EQ(scripts[0].value, QStringLiteral("Auto"));
}


// A value that is not known ("??", "???", a word from a source, or a
// formula over one) is not served by the slave: its entries are marked in
// every table and format (a master's read of them gets exception 11), also
// after a master wrote into them (a write its device did not take) and at
// a new start of the slave; a known value is written as before.
TEST_F(ScanFixture, AValueNotKnownIsNotServedByTheSlave)
{
    struct Entry {
        const char* name;
        quint8 type;
        int table;
        int address;
        int format;
        const char* formula;
        const char* known;
        std::vector<qint32> words; // what the known value puts there
        const char* unknown;       // what the source gives then
        const char* next;          // a known value again
        std::vector<qint32> nextWords;
    };
    const Entry entries[] = {
        {"Breaker", VarType::ModbusDevice, 0, 7, 0, "", "1", {1}, "??", "0", {0}},
        {"Input", VarType::ModbusDevice, 1, 8, 0, "", "True", {1}, "???", "False", {0}},
        {"Voltage", VarType::ModbusDevice, 4, 10, 0, "", "1234", {1234}, "??", "1000", {1000}},
        {"Signed", VarType::ModbusDevice, 4, 11, 1, "", "-2", {0xFFFE}, "???", "3", {3}},
        {"Float", VarType::ModbusDevice, 4, 20, 5, "", "12.5", {0x0000, 0x4148}, "??", "0", {0, 0}},
        {"Scaled", VarType::ModbusDevice, 4, 30, 0, "x*2", "5", {10}, "abc", "6", {12}}, // its formula gives "???"
        {"FileWord", VarType::TextFile, 1, 40, 0, "", "1", {1}, "abc", "0", {0}},
        {"FileComma", VarType::TextFile, 4, 41, 0, "", "7", {7}, "1,0", "8", {8}},
        {"FileEmpty", VarType::TextFile, 0, 42, 0, "", "1", {1}, "", "1", {1}},
        {"Flag", VarType::Constant, 4, 43, 0, "", "5", {5}, "???", "6", {6}},
    };
    SlaveImages& im = pipe.Images;
    auto words = [&](const Entry& e) {
        std::vector<qint32> out;
        for (size_t k = 0; k < e.words.size(); ++k) {
            const size_t a = size_t(e.address) + k;
            out.push_back(e.table == 0 ? im.CoilImage[a] : e.table == 1 ? im.InputImage[a] : im.RegisterImage[a]);
        }
        return out;
    };
    auto unknown = [&](const Entry& e) {
        // Each entry of the value on its own, and the value as a whole.
        for (size_t k = 0; k < e.words.size(); ++k)
            if (!im.anyUnread(e.table, e.address + int(k), 1))
                return false;
        return true;
    };
    auto overwrite = [&](const Entry& e) { // a master's write
        for (size_t k = 0; k < e.words.size(); ++k) {
            const size_t a = size_t(e.address) + k;
            if (e.table == 4)
                im.RegisterImage[a] = 0x5555;
            else
                (e.table == 0 ? im.CoilImage : im.InputImage)[a] = quint8(1 - e.words[k]);
        }
    };
    std::vector<int> index;
    for (const Entry& e : entries) {
        const int i = add(QString::fromLatin1(e.name), e.type, QStringLiteral("0"), QString::fromLatin1(e.formula));
        var(i).SlaveTable = e.table;
        var(i).SlaveAddress = e.address;
        var(i).SlaveFormat = e.format;
        index.push_back(i);
    }
    settle();
    for (size_t n = 0; n < std::size(entries); ++n) {
        const Entry& e = entries[n];
        const QString name = QString::fromLatin1(e.name);
        SCOPED_TRACE(e.name);
        rt.SetVariableFromSource(name, index[n], QString::fromLatin1(e.known));
        ASSERT_EQ(words(e), e.words);
        EXPECT_FALSE(im.anyUnread(e.table, e.address, int(e.words.size())));
        rt.SetVariableFromSource(name, index[n], QString::fromLatin1(e.unknown));
        EXPECT_TRUE(unknown(e));
        overwrite(e);
        pipe.RewriteSlaveImage(index[n]);
        EXPECT_TRUE(unknown(e)) << "after a master's write not taken";
    }
    // A new start of the slave: nothing unknown is served.
    pipe.RefillSlaveImages();
    for (const Entry& e : entries)
        EXPECT_TRUE(unknown(e)) << e.name << " at the start";
    for (size_t n = 0; n < std::size(entries); ++n) {
        const Entry& e = entries[n];
        SCOPED_TRACE(e.name);
        rt.SetVariableFromSource(QString::fromLatin1(e.name), index[n], QString::fromLatin1(e.next));
        EXPECT_EQ(words(e), e.nextWords) << " known again";
        EXPECT_FALSE(im.anyUnread(e.table, e.address, int(e.words.size())));
    }
}

// A variable whose value is not known is never served another variable's
// value that once was at the same slave address (a mapping of an earlier
// start, a project opened after, a variable removed whose number another
// took): its entries are not served at all; an address that no variable
// maps any more serves 0.
TEST_F(ScanFixture, AnUnknownVariableIsNeverServedAnotherVariablesValue)
{
    const int old = add(QStringLiteral("Old"), VarType::ModbusDevice, QStringLiteral("0"));
    const int other = add(QStringLiteral("Other"), VarType::ModbusDevice, QStringLiteral("0"));
    auto map = [&](int i, int address) {
        var(i).SlaveTable = 4;
        var(i).SlaveAddress = address;
        var(i).SlaveFormat = 0;
    };
    auto unmap = [&](int i) {
        var(i).SlaveTable = -1;
        var(i).SlaveAddress = -1;
    };
    auto unknownVariable = [&](const char* name, int address) {
        const int i = add(QString::fromLatin1(name), VarType::ModbusDevice, QStringLiteral("???"));
        rt.vars().prevValue(i) = QStringLiteral("???");
        map(i, address);
        return i;
    };
    settle();
    map(old, 10);
    rt.SetVariableFromSource(QStringLiteral("Old"), old, QStringLiteral("1234"));
    ASSERT_EQ(pipe.Images.registerWord(10), 1234);
    rt.SetVariableFromSource(QStringLiteral("Old"), old, QStringLiteral("???"));
    rt.SetVariableFromSource(QStringLiteral("Other"), other, QStringLiteral("???"));

    constexpr int NotServed = -1;
    struct Step {
        const char* what;
        std::function<void()> change;   // before the next start of the slave
        std::vector<std::pair<int, int>> served; // address, word or NotServed
    };
    const Step steps[] = {
        {"the same variable, still unknown", [] {}, {{10, NotServed}}},
        {"another unknown variable takes its address",
         [&] {
             unmap(old);
             map(other, 10);
         },
         {{10, NotServed}}},
        {"the variable mapped again, at another address",
         [&] {
             unmap(other);
             map(old, 12);
         },
         {{10, 0}, {12, NotServed}}},
        {"a variable of a project opened after, at its first address",
         [&] {
             unmap(old);
             unknownVariable("Loaded", 10);
         },
         {{10, NotServed}, {12, 0}}},
        {"a variable removed, its number taken by the last one",
         [&] {
             for (int i = 1; i <= rt.vars().count(); ++i)
                 unmap(i);
             unknownVariable("Last", 10);
             rt.vars().remove(old);
             ASSERT_EQ(var(old).Perem, QStringLiteral("Last"));
         },
         {{10, NotServed}}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        pipe.RefillSlaveImages();
        for (const auto& [address, word] : step.served) {
            EXPECT_EQ(pipe.Images.anyUnread(4, address, 1), word == NotServed) << "at " << address;
            if (word != NotServed) {
                EXPECT_EQ(pipe.Images.registerWord(address), word) << "at " << address;
            }
        }
    }
    // Known: served as it stands; unknown again: not served.
    const int last = rt.vars().indexOf(QStringLiteral("Last"));
    rt.SetVariableFromSource(QStringLiteral("Last"), last, QStringLiteral("77"));
    EXPECT_EQ(pipe.Images.registerWord(10), 77);
    EXPECT_FALSE(pipe.Images.anyUnread(4, 10, 1));
    rt.SetVariableFromSource(QStringLiteral("Last"), last, QStringLiteral("??"));
    EXPECT_TRUE(pipe.Images.anyUnread(4, 10, 1));
    pipe.RefillSlaveImages();
    EXPECT_TRUE(pipe.Images.anyUnread(4, 10, 1));
}

// Formula inputs are read through the table's kept numbers: a text edited in
// place, assigned the same characters anew, or made no number between two
// scans is read as it now stands.
TEST_F(ScanFixture, FormulaInputsChangedInPlaceBetweenScans)
{
    const int a = add(QStringLiteral("A"), VarType::Constant, QString::number(12.5));
    const int b = add(QStringLiteral("B"), VarType::Constant, QStringLiteral("2"));
    const int f = add(QStringLiteral("F"), VarType::Formula, QString(), QStringLiteral("A*B+1"));
    scan.ScanVariables();
    EXPECT_EQ(var(f).ValueStr, QStringLiteral("26"));
    var(a).ValueStr[0] = QLatin1Char('2'); // "22.5"
    scan.ScanVariables();
    EXPECT_EQ(var(f).ValueStr, QStringLiteral("46"));
    var(b).ValueStr.append(QLatin1Char('0')); // "20"
    scan.ScanVariables();
    EXPECT_EQ(var(f).ValueStr, QStringLiteral("451"));
    var(b).ValueStr = QStringLiteral("??");
    scan.ScanVariables();
    EXPECT_EQ(var(f).ValueStr, ValueText::Bad);
    var(b).ValueStr = QString::number(3);
    scan.ScanVariables();
    EXPECT_EQ(var(f).ValueStr, QStringLiteral("68.5"));
}

TEST_F(ScanFixture, FailingFormulaDoesNotStopTheScanAndIsReportedOnce)
{
    const int s = add(QStringLiteral("S"), VarType::Constant, QStringLiteral("0"));
    const int before = add(QStringLiteral("Before"), VarType::Formula, QString(), QStringLiteral("S+1"));
    const int bad = add(QStringLiteral("Log"), VarType::Formula, QString(), QStringLiteral("ln(S)"));
    const int syntax = add(QStringLiteral("Broken"), VarType::Formula, QString(), QStringLiteral("2+*3"));
    const int div = add(QStringLiteral("Div"), VarType::Formula, QString(), QStringLiteral("1/S"));
    const int after = add(QStringLiteral("After"), VarType::Formula, QString(), QStringLiteral("S+2"));
    for (int i : {before, bad, syntax, div, after})
        var(i).Script = QStringLiteral("notify()");

    for (int tick = 0; tick < 3; ++tick)
        scan.ScanVariables();
    EXPECT_EQ(var(before).ValueStr, QStringLiteral("1"));
    EXPECT_EQ(var(after).ValueStr, QStringLiteral("2"));
    for (int i : {bad, syntax, div})
        EXPECT_EQ(var(i).ValueStr, QStringLiteral("???")) << var(i).Perem.toStdString();
    EXPECT_EQ(formulaErrors.size(), 3) << formulaErrors.join('\n').toStdString(); // once each, not every tick
    for (const char* n : {"Log", "Broken", "Div", "Before", "After"})
        EXPECT_EQ(scriptsFor(QString::fromLatin1(n)), 1) << n; // "???" went out once
    EXPECT_TRUE(exceptions.isEmpty());

    // The formula recovers, fails again: reported again.
    var(s).ValueStr = QStringLiteral("1");
    scan.ScanVariables();
    EXPECT_EQ(var(bad).ValueStr, QStringLiteral("0"));
    EXPECT_EQ(var(div).ValueStr, QStringLiteral("1"));
    var(s).ValueStr = QStringLiteral("0");
    scan.ScanVariables();
    scan.ScanVariables();
    EXPECT_EQ(var(bad).ValueStr, QStringLiteral("???"));
    EXPECT_EQ(formulaErrors.size(), 5);
}

TEST_F(ScanFixture, FailingOutputDoesNotHoldBackTheOtherVariables)
{
    const int a = add(QStringLiteral("A"), VarType::Constant, QStringLiteral("1"));
    const int b = add(QStringLiteral("B"), VarType::Constant, QStringLiteral("2"));
    var(a).BoundList << &control;
    var(b).Script = QStringLiteral("notify()");
    pipe.UpdateBoundComponents = [](const QList<QPointer<QObject>>&, const QString&, const QString&) {
        throw std::runtime_error("control failed");
    };
    scan.ScanVariables();
    EXPECT_EQ(exceptions.size(), 1);
    EXPECT_EQ(scriptsFor(QStringLiteral("B")), 1);
    EXPECT_EQ(rt.vars().prevValue(a), QStringLiteral("1"));
    scan.ScanVariables();
    EXPECT_EQ(exceptions.size(), 1); // not repeated every tick
}



TEST_F(ScanFixture, DmzQueueSqlSpoolAndJournalConditions)
{
    const int v = add(QStringLiteral("V"), VarType::Constant, QStringLiteral("1"));
    var(v).Reg_Name = QStringLiteral("t_");
    var(v).Obj_Eng_Name = QStringLiteral("sub1");
    var(v).Obj_Rus_Name = QStringLiteral("Подстанция 1");
    var(v).ArchGhurnal = 1;
    settle();
    pipe.UseDmz = true;
    pipe.CreateSQL_Files = true;
    rt.WriteVariableByName(QStringLiteral("V"), QStringLiteral("2"));
    rt.WriteVariableByName(QStringLiteral("V"), QStringLiteral("3"));
    ASSERT_EQ(pipe.DmzQueue.count(), 1); // queued once until the relay drains it
    EXPECT_EQ(pipe.DmzQueue.entries()[0].index, v);
    EXPECT_EQ(sql, (QStringList{QStringLiteral("1|t_|sub1|Подстанция 1|2"), QStringLiteral("1|t_|sub1|Подстанция 1|3")}));
    EXPECT_EQ(rt.CurVarName, QStringLiteral("V"));
    EXPECT_EQ(journal, (QStringList{QStringLiteral("V=2"), QStringLiteral("V=3")}));

    EXPECT_EQ(pipe.DmzQueue.take().size(), 1);
    rt.WriteVariableByName(QStringLiteral("V"), QStringLiteral("???"));
    rt.WriteVariableByName(QStringLiteral("V"), QStringLiteral("4"));
    EXPECT_EQ(pipe.DmzQueue.count(), 1);
    // No line to "???"; the value back from it is a change from 3.
    EXPECT_EQ(journal, (QStringList{QStringLiteral("V=2"), QStringLiteral("V=3"), QStringLiteral("V=4")}));

    // A receiving relay queues nothing; a full queue takes nothing more.
    pipe.DmzQueue.take();
    pipe.DmzMode = 1;
    rt.WriteVariableByName(QStringLiteral("V"), QStringLiteral("5"));
    EXPECT_EQ(pipe.DmzQueue.count(), 0);
    pipe.DmzMode = 0;
    for (int i = 0; i < 6001; ++i)
        pipe.DmzQueue.append(1000 + i);
    rt.WriteVariableByName(QStringLiteral("V"), QStringLiteral("6"));
    EXPECT_EQ(pipe.DmzQueue.count(), 6001);
    for (int i = 0; i < 5000; ++i)
        pipe.DmzQueue.append(1);
    EXPECT_EQ(pipe.DmzQueue.count(), DmzSendQueue::Capacity);

    // Without all three names, or with the spool off, no SQL record.
    sql.clear();
    var(v).Obj_Rus_Name.clear();
    rt.WriteVariableByName(QStringLiteral("V"), QStringLiteral("7"));
    EXPECT_TRUE(sql.isEmpty());
}

// --- scan -------------------------------------------------------------------------

TEST_F(ScanFixture, TextFileVariablesAndSetPointFiles)
{
    QTemporaryDir dir;
    rt.ProjectPath = dir.filePath(QStringLiteral("project.vxp"));
    {
        QFile f(dir.filePath(QStringLiteral("two.txt")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(kvx::toCp1251(QStringLiteral("первая\r\n12.5\r\n")));
    }
    const int l2 = add(QStringLiteral("L2"), VarType::TextFile, QStringLiteral("old"));
    var(l2).Path = QStringLiteral("two.txt");
    var(l2).LineNo = 2;
    const int l1 = add(QStringLiteral("L1"), VarType::TextFile, QStringLiteral("old"));
    var(l1).Path = QStringLiteral("TWO.TXT"); // names are matched without regard to case
    var(l1).LineNo = 1;
    const int l3 = add(QStringLiteral("L3"), VarType::TextFile, QStringLiteral("old"));
    var(l3).Path = QStringLiteral("two.txt");
    var(l3).LineNo = 3;
    const int l0 = add(QStringLiteral("L0"), VarType::TextFile, QStringLiteral("old"));
    var(l0).Path = QStringLiteral("two.txt");
    var(l0).LineNo = 0;
    const int missing = add(QStringLiteral("Lm"), VarType::TextFile, QStringLiteral("old"));
    var(missing).Path = QStringLiteral("data\\none.txt");
    var(missing).LineNo = 1;
    const int sp = add(QStringLiteral("SP"), VarType::SetPoint, QStringLiteral("42.5"));
    var(sp).Path = QStringLiteral("sp.txt");
    var(sp).Visible = 1;
    var(sp).RunFormula = var(sp).Path; // what the run start copies for every type but 2 and 14
    const int hidden = add(QStringLiteral("SPh"), VarType::SetPoint, QStringLiteral("1"));
    var(hidden).Path = QStringLiteral("hidden.txt");

    scan.ScanVariables();
    EXPECT_EQ(var(l2).ValueStr, QStringLiteral("12.5"));
    EXPECT_EQ(var(l1).ValueStr, QStringLiteral("первая"));
    EXPECT_EQ(var(l3).ValueStr, QString()); // fewer lines than LineNo
    EXPECT_EQ(var(l0).ValueStr, QStringLiteral("old"));
    EXPECT_EQ(var(missing).ValueStr, QStringLiteral("???")); // no file: no value
    EXPECT_EQ(scan.counters().fileReadFailures, 1u);
    QFile out(dir.filePath(QStringLiteral("sp.txt")));
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    EXPECT_EQ(out.readAll(), QByteArray("42.5\r\n"));
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("hidden.txt"))));

    // The set point changes by name: the file follows at the next scan, and
    // the set point's file name is not taken for a formula.
    rt.WriteVariableByName(QStringLiteral("SP"), QStringLiteral("-3"));
    EXPECT_EQ(var(sp).ValueStr, QStringLiteral("-3"));
    scan.ScanVariables();
    out.close();
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    EXPECT_EQ(out.readAll(), QByteArray("-3\r\n"));
}

// Two set points of one file: the file gets the later one's value, as when
// each is written in turn, and neither is taken for a file that fails.
TEST_F(ScanFixture, TwoSetPointsOfOneFile)
{
    QTemporaryDir dir;
    rt.ProjectPath = dir.filePath(QStringLiteral("project.vxp"));
    for (const char* value : {"1", "2"}) {
        const int i = add(QStringLiteral("SP%1").arg(QLatin1String(value)), VarType::SetPoint, QLatin1String(value));
        var(i).Path = QStringLiteral("sp.txt");
        var(i).Visible = 1;
        var(i).RunFormula = var(i).Path;
    }
    QStringList failures;
    scan.ReportWriteFailure = [&](const QString&, const QString& why) { failures << why; };
    scan.ScanVariables();
    QFile out(dir.filePath(QStringLiteral("sp.txt")));
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    EXPECT_EQ(out.readAll(), QByteArray("2\r\n"));
    EXPECT_TRUE(failures.isEmpty()) << qPrintable(failures.join(QLatin1Char('\n')));
    EXPECT_EQ(scan.counters().fileWriteFailures, 0u);
}

// A value file's line, wherever it falls in the file: lines that straddle
// the reader's buffer, a last line with no line end, LF or CR LF ends, an
// empty file, and a line longer than a value may be (its first megabyte less
// a byte is kept, the rest of it is not counted as further lines).
TEST_F(ScanFixture, TextFileLinesWhereverTheyFall)
{
    QTemporaryDir dir;
    rt.ProjectPath = dir.filePath(QStringLiteral("project.vxp"));
    const QByteArray pad(4090, 'a');
    const QByteArray huge(3 << 20, 'h');
    const struct Case {
        const char* what;
        QByteArray bytes;
        int line;
        QByteArray value;
    } cases[] = {
        {"first of two, CR LF", "1\r\n2\r\n", 1, "1"},
        {"second of two, LF", "1\n2\n", 2, "2"},
        {"last line without an end", "1\r\n22", 2, "22"},
        {"past the end", "1\r\n2\r\n", 3, ""},
        {"past a last line without an end", "1\r\n2", 3, ""},
        {"empty file", "", 1, ""},
        {"an empty line", "\r\n\r\nx\r\n", 2, ""},
        {"a line across the buffer's end", pad + "\r\nbcdefghij\r\nlast\r\n", 2, "bcdefghij"},
        {"the line after it", pad + "\r\nbcdefghij\r\nlast\r\n", 3, "last"},
        {"a line end on the buffer's edge", QByteArray(4095, 'b') + "\nnext", 2, "next"},
        {"a line of 3 MB: its first MB", huge + "\r\nafter\r\n", 1, huge.left((1 << 20) - 1)},
        {"the line after 3 MB", huge + "\r\nafter\r\n", 2, "after"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            QFile f(dir.filePath(QStringLiteral("v.txt")));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(c.bytes);
        }
        rt.vars().clear();
        const int v = add(QStringLiteral("V"), VarType::TextFile, QStringLiteral("old"));
        var(v).Path = QStringLiteral("v.txt");
        var(v).LineNo = c.line;
        scan.ScanVariables();
        EXPECT_EQ(var(v).ValueStr, QString::fromLatin1(c.value));
    }
    EXPECT_EQ(scan.counters().fileReadFailures, 0u);
}

// Where a value file was found is kept from scan to scan; the file is still
// followed wherever its name leads: renamed to other letter case, gone and
// back, the project moved to another folder, the variable given another file.
TEST_F(ScanFixture, AValueFileIsFollowedFromScanToScan)
{
    QTemporaryDir first, second;
    auto put = [](const QTemporaryDir& dir, const char* name, const char* text) {
        QFile f(dir.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    };
    rt.ProjectPath = first.filePath(QStringLiteral("project.vxp"));
    const int v = add(QStringLiteral("V"), VarType::TextFile, QStringLiteral("old"));
    var(v).Path = QStringLiteral("Q.TXT");
    var(v).LineNo = 1;
    const struct Step {
        const char* what;
        std::function<void()> change;
        const char* value;
        unsigned failures;
    } steps[] = {
        {"found without regard to case", [&] { put(first, "q.txt", "1\r\n"); }, "1", 0},
        {"its text changes", [&] { put(first, "q.txt", "2\r\n"); }, "2", 0},
        {"renamed to other letter case",
         [&] {
             ASSERT_TRUE(QFile::rename(first.filePath(QStringLiteral("q.txt")), first.filePath(QStringLiteral("Q.txt"))));
             put(first, "Q.txt", "3\r\n");
         },
         "3", 0},
        {"gone: the value is not known, the failure is counted",
         [&] { ASSERT_TRUE(QFile::remove(first.filePath(QStringLiteral("Q.txt")))); }, "???", 1},
        {"back under another case", [&] { put(first, "q.TXT", "4\r\n"); }, "4", 1},
        {"the project in another folder",
         [&] {
             put(second, "q.txt", "5\r\n");
             rt.ProjectPath = second.filePath(QStringLiteral("project.vxp"));
         },
         "5", 1},
        {"another file for the variable",
         [&] {
             put(second, "r.txt", "6\r\n");
             var(v).Path = QStringLiteral("r.txt");
         },
         "6", 1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        scan.ScanVariables();
        EXPECT_EQ(var(v).ValueStr, QString::fromLatin1(step.value));
        EXPECT_EQ(scan.counters().fileReadFailures, step.failures);
    }
}

// Whatever lies in a value file's place, the scan never waits on it: a pipe
// with no writer, a pipe whose writer says nothing, a socket, a device, a
// folder, nothing at all. The value is not known, with its cause, said once
// while it lasts; a regular file put back is read at the next scan.
TEST_F(ScanFixture, WhatLiesInAValueFilesPlaceNeverHoldsTheScan)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    rt.ProjectPath = dir.filePath(QStringLiteral("project.vxp"));
    const QString file = dir.filePath(QStringLiteral("Q1.txt"));
    const QByteArray name = QFile::encodeName(file);
    QStringList reports;
    scan.ReportReadFailure = [&](const QString& path, const QString& why) { reports << path + QStringLiteral(": ") + why; };
    const int q1 = add(QStringLiteral("Q1"), VarType::TextFile, QStringLiteral("???"));
    var(q1).Path = QStringLiteral("Q1.txt");
    var(q1).LineNo = 1;
    auto putFile = [&](const char* text) {
        const QString tmp = dir.filePath(QStringLiteral("new.txt"));
        QFile f(tmp);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
        f.close();
        ::unlink(name.constData());
        ::rmdir(name.constData());
        ASSERT_EQ(::rename(QFile::encodeName(tmp).constData(), name.constData()), 0); // as "mv" puts it
    };
    int writer = -1; // a pipe's writer that never writes
    int socketFd = -1;
    auto clear = [&] {
        if (writer >= 0)
            ::close(writer);
        if (socketFd >= 0)
            ::close(socketFd);
        writer = socketFd = -1;
        ::unlink(name.constData());
        ::rmdir(name.constData());
    };
    auto fifo = [&](bool withWriter) {
        const QByteArray tmp = QFile::encodeName(dir.filePath(QStringLiteral("fifo")));
        ASSERT_EQ(::mkfifo(tmp.constData(), 0600), 0);
        clear();
        ASSERT_EQ(::rename(tmp.constData(), name.constData()), 0);
        if (withWriter)
            writer = ::open(name.constData(), O_RDWR | O_NONBLOCK); // holds it open, writes nothing
    };
    const struct Kind {
        const char* what;
        std::function<void()> put;
        const char* cause;
    } kinds[] = {
        {"nothing", [&] { clear(); }, "файл не найден"},
        {"a folder", [&] { clear(); ASSERT_EQ(::mkdir(name.constData(), 0700), 0); }, "папка"},
        {"a pipe with no writer", [&] { fifo(false); }, "канал"},
        {"a pipe whose writer says nothing", [&] { fifo(true); }, "канал"},
        {"a socket",
         [&] {
             clear();
             socketFd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un a{};
             a.sun_family = AF_UNIX;
             ASSERT_LT(size_t(name.size()), sizeof a.sun_path);
             std::memcpy(a.sun_path, name.constData(), size_t(name.size()));
             ASSERT_EQ(::bind(socketFd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
             ASSERT_EQ(::listen(socketFd, 1), 0);
         },
         "сокет"},
        {"a device", [&] { clear(); ASSERT_EQ(::symlink("/dev/null", name.constData()), 0); }, "устройство"},
    };
    int value = 0;
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.what);
        putFile(QByteArray::number(++value).append("\r\n").constData());
        scan.ScanVariables();
        ASSERT_EQ(var(q1).ValueStr, QString::number(value));
        EXPECT_TRUE(scan.readFailure(q1).isEmpty());
        k.put();
        reports.clear();
        // The scan in a thread of its own, so that a scan held by what lies
        // there fails the test instead of holding it: nothing else touches
        // the table meanwhile.
        for (int n = 0; n < 3; ++n) {
            std::atomic<bool> done{false};
            std::thread t([&] {
                scan.ScanVariables();
                done = true;
            });
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!done && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            const bool returned = done;
            if (!returned) {
                // Let it go: a writer's line for a pipe, then the end.
                const int w = ::open(name.constData(), O_WRONLY | O_NONBLOCK);
                if (w >= 0) {
                    (void)!::write(w, "9\n", 2);
                    ::close(w);
                }
                if (writer >= 0)
                    ::close(writer), writer = -1;
            }
            t.join();
            ASSERT_TRUE(returned) << "the scan waited on " << k.what;
        }
        EXPECT_EQ(var(q1).ValueStr, QStringLiteral("???"));
        EXPECT_TRUE(scan.readFailure(q1).contains(QString::fromUtf8(k.cause))) << qPrintable(scan.readFailure(q1));
        ASSERT_EQ(reports.size(), 1) << qPrintable(reports.join(QLatin1Char('|')));
        EXPECT_TRUE(reports[0].contains(QStringLiteral("Q1"))) << qPrintable(reports[0]);
        EXPECT_TRUE(reports[0].contains(QString::fromUtf8(k.cause))) << qPrintable(reports[0]);
    }
    // A regular file put back: read at the next scan.
    clear();
    putFile("5\r\n");
    scan.ScanVariables();
    EXPECT_EQ(var(q1).ValueStr, QStringLiteral("5"));
    EXPECT_TRUE(scan.readFailure(q1).isEmpty());
}

TEST_F(ScanFixture, ValueBlockingAndChangeDetection)
{
    const int a = add(QStringLiteral("A"), VarType::Constant, QStringLiteral("1"));
    const int b = add(QStringLiteral("B"), VarType::Constant, QStringLiteral("2"));
    var(a).Script = QStringLiteral("notify()");
    var(b).Script = QStringLiteral("tiny");  // five characters or fewer: never run
    var(b).ValueBlocked = 1;
    var(b).SubstValue = 0.5;
    scan.ScanVariables();
    EXPECT_EQ(var(b).ValueStr, QStringLiteral("0.5"));
    EXPECT_EQ(rt.vars().prevValue(a), QStringLiteral("1"));
    EXPECT_EQ(rt.vars().prevValue(b), QStringLiteral("0.5"));
    EXPECT_EQ(scriptsFor(QStringLiteral("A")), 1);
    EXPECT_EQ(scriptsFor(QStringLiteral("B")), 0);
    EXPECT_EQ(scripts[0].curOld, QString());
    scan.ScanVariables();
    EXPECT_EQ(scriptsFor(QStringLiteral("A")), 1);
    // A value set between two scans (by a thread, a file) is reported at the next one.
    var(a).ValueStr = QStringLiteral("9");
    var(b).ValueStr = QStringLiteral("9");
    scan.ScanVariables();
    EXPECT_EQ(scriptsFor(QStringLiteral("A")), 2);
    EXPECT_EQ(scripts.last().curOld, QStringLiteral("1"));
    EXPECT_EQ(var(b).ValueStr, QStringLiteral("0.5")); // the substitute wins
    EXPECT_EQ(pipe.counters().changes, 3u);
}

TEST_F(ScanFixture, OldPathWriteBack)
{
    rt.OldPathLines[1].DeviceName = QStringLiteral("Line1");
    rt.OldPathLines[2].DeviceName = QStringLiteral("Line2");
    rt.OldPathLines[3].DeviceName = QStringLiteral("Line2");
    rt.OldPathLineCount = 3;
    auto oldVar = [&](const QString& name, const QString& line, const QString& topic, const QString& reg) {
        const int i = add(name, VarType::OldPathModbus, QStringLiteral("0"));
        var(i).WriteKind = 11;
        var(i).AppName = line;
        var(i).TopicName = topic;
        var(i).ItemName = reg;
        return i;
    };
    const int r = oldVar(QStringLiteral("R"), QStringLiteral("Line2"), QStringLiteral("4x"), QStringLiteral("17"));
    var(r).RunFormula = QStringLiteral("x/10");
    const int c = oldVar(QStringLiteral("C"), QStringLiteral("Line1"), QStringLiteral("0"), QStringLiteral("3"));
    const int lost = oldVar(QStringLiteral("Lost"), QStringLiteral("Nowhere"), QStringLiteral("4"), QStringLiteral("5"));
    const int zero = oldVar(QStringLiteral("Zero"), QStringLiteral("Line1"), QStringLiteral("4"), QStringLiteral("x"));
    const int plain = add(QStringLiteral("Plain"), VarType::OldPathModbus, QStringLiteral("0"));
    var(plain).AppName = QStringLiteral("Line1");
    var(plain).TopicName = QStringLiteral("4");
    var(plain).ItemName = QStringLiteral("9");
    settle();

    var(r).ValueStr = QStringLiteral("125");
    var(c).ValueStr = QStringLiteral("True");
    var(lost).ValueStr = QStringLiteral("1");
    var(zero).ValueStr = QStringLiteral("1");
    var(plain).ValueStr = QStringLiteral("1");
    scan.ScanVariables();
    // The converted value (12.5 -> nearest 12) goes to register 17 of the
    // last line named Line2; each write carries its own line.
    EXPECT_EQ(oldPath, (QStringList{QStringLiteral("reg 17=12 line 3"), QStringLiteral("coil 3=1 line 1")}));
    EXPECT_EQ(scan.CurrentOldPathLine, 1); // Zero selected Line1, register 0 writes nothing
    EXPECT_EQ(scan.counters().oldPathSkipped, 1u); // Lost: no such line

    // A lost link writes nothing to the device.
    oldPath.clear();
    var(c).ValueStr = QStringLiteral("???");
    scan.ScanVariables();
    EXPECT_TRUE(oldPath.isEmpty());
}

TEST_F(ScanFixture, TimerTick)
{
    QTimer timer;
    timer.setInterval(1000);
    scan.setTimer(&timer);
    int alarms = 0, grid = 0, dmzAll = 0, events = 0, graphs = 0;
    scan.EvaluateAlarms = [&] { ++alarms; };
    scan.RefreshIecSubstitutionGrid = [&] { ++grid; };
    scan.QueueAllVariablesForDmz = [&] { ++dmzAll; };
    scan.SampleGraphValues = [&] { ++graphs; };
    scan.processEvents = [&] {
        ++events;
        EXPECT_FALSE(rt.ScanFree);
        EXPECT_FALSE(timer.isActive());
        scan.Timer1Timer(); // a tick while a scan is under way scans nothing
    };
    const QDateTime start = QDateTime::currentDateTime();
    rt.ProcessStart = start;
    QDateTime now = start.addSecs(62);
    scan.clock = [&] { return now; };
    timer.start();
    scan.Timer1Timer();
    EXPECT_EQ(graphs, 1);
    EXPECT_EQ(events, 1);
    EXPECT_EQ(dmzAll, 1); // the nested tick does not queue the table again
    EXPECT_EQ(alarms, 2);
    EXPECT_EQ(grid, 0);
    EXPECT_TRUE(rt.ScanFree);
    EXPECT_TRUE(timer.isActive());
    EXPECT_TRUE(rt.StartupFlag);

    now = start.addSecs(71);
    pipe.UseMbTcpSlave = true;
    scan.processEvents = [] {};
    scan.Timer1Timer();
    EXPECT_FALSE(rt.StartupFlag);
    EXPECT_EQ(grid, 1);
    EXPECT_EQ(graphs, 2);

    rt.ProcessMode = false;
    scan.Timer1Timer();
    EXPECT_FALSE(timer.isActive());
    EXPECT_EQ(graphs, 2);
}

// --- the whole pipeline on a table of a few hundred variables --------------------


// --- end to end with real files --------------------------------------------------


// The whole table goes to the DMZ relay once a minute by elapsed run time,
// whatever the scan period: a 1500 ms scan never lands on one given second.
TEST_F(ScanFixture, DmzQueueingOnceAMinuteWithAScanPeriodOf1500ms)
{
    int dmzAll = 0;
    scan.QueueAllVariablesForDmz = [&] { ++dmzAll; };
    FakeMonoClock mono;
    scan.monoClock = &mono;
    const QDateTime start = QDateTime::currentDateTime();
    rt.ProcessStart = start;
    qint64 ms = 0;
    scan.clock = [&] { return start.addMSecs(ms); };
    for (ms = 1500; ms <= 130000; ms += 1500) {
        mono.advance(1500);
        scan.Timer1Timer();
    }
    EXPECT_EQ(dmzAll, 3); // at 2 s, 62 s and 122 s

    // A wall clock set back an hour changes nothing: the next one comes at 182 s.
    for (; ms <= 190000; ms += 1500) {
        mono.advance(1500);
        scan.clock = [&] { return start.addMSecs(ms - 3600000); };
        scan.Timer1Timer();
    }
    EXPECT_EQ(dmzAll, 4);
}

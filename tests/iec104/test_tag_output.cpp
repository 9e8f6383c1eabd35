// The IEC 104 tags fed by the change operation: single points from
// discrete inputs, measured values from holding registers, substitution.
#include "ChangePipeline.h"
#include "Cp1251.h"
#include "Runtime.h"
#include "ScanCycle.h"
#include "ScanFixture.h"
#include "iec104/Tags.h"
#include "iec104/TagOutput.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <cstring>
#include <gtest/gtest.h>

namespace {

// Adds a tag with its common address, its list index (the current count), the category of the kind
// code and its IOA. It returns the list's entry found again by address rather than the local t,
// which dies on return; the entry is null and the EXPECT fails if it is not found.
TTagSignal* addTag(TTagSignalList& list, const QString& name, int ca, int ioa, int kind)
{
    TTagSignal t;
    t.Assign(name, ca, list.Count(), TTagCategoryList::Kinds().FindByCode(kind), ioa);
    EXPECT_TRUE(list.Add(t));
    TTagSignal* slot = nullptr;
    EXPECT_GE(list.FindByAddress(ca, ioa, slot), 0);
    return slot;
}

// Snapshot of GetValue: state is read for single points, number for measured values, and quality
// and time for both.
struct TagState {
    int state = 0;
    quint8 quality = 0;
    QDateTime time;
    double number = 0;
};
TagState tagState(const TTagSignal* t)
{
    TagState s;
    t->GetValue(s.state, s.quality, s.time, s.number);
    return s;
}

// ScanFixture plus an IecTagOutput over the same runtime. Each test hands it a tag list through
// setTags.
struct TagFixture : ScanFixture {
    IecTagOutput iec{rt};
};

} // namespace

TEST_F(TagFixture, FormulaOverMissingOrBadInputsCarriesTheirState)
{
    const int a = add(QStringLiteral("A"), VarType::Constant, QStringLiteral("2"));
    const int b = add(QStringLiteral("B"), VarType::Constant, QStringLiteral("3"));
    const int conv = add(QStringLiteral("Conv"), VarType::ModbusDevice, QStringLiteral("1"), QStringLiteral("x+A"));
    const int sum = add(QStringLiteral("Sum"), VarType::Formula, QString(), QStringLiteral("A+B"));
    const int ghost = add(QStringLiteral("Ghost"), VarType::Formula, QString(), QStringLiteral("Nobody*2"));
    // Sum and Ghost go to holding registers (table 4) at 100 plus their index. Each address is
    // distinct, and Sum's tag uses Sum's address as its IOA.
    for (int i : {sum, ghost}) {
        var(i).SlaveTable = 4;
        var(i).SlaveFormat = 0;
        var(i).SlaveAddress = 100 + i;
    }
    TTagSignalList tags;
    TTagSignal* sumTag = addTag(tags, QStringLiteral("Sum"), 1, 100 + sum, 1);
    pipe.UseIec104 = true;
    iec.setTags(&tags);

    scan.ScanVariables();
    EXPECT_EQ(var(sum).ValueStr, QStringLiteral("5"));
    EXPECT_EQ(tagState(sumTag).quality, 0);
    EXPECT_EQ(tagState(sumTag).number, 5);
    EXPECT_EQ(var(ghost).ValueStr, QStringLiteral("???")); // a name no variable has
    EXPECT_EQ(formulaErrors.size(), 1);

    const struct {
        const char* a;
        const char* b;
        const char* sum;
    } cases[] = {{"???", "3", "???"}, {"??", "3", "??"}, {"??", "???", "???"}, {"2", "4", "6"}, {"", "4", "4"}};
    // A constant that is empty reads as 0; the slave serves no sum that is
    // not known (a master's read of it gets exception 11).
    for (const auto& c : cases) {
        var(a).ValueStr = QString::fromLatin1(c.a);
        var(b).ValueStr = QString::fromLatin1(c.b);
        scan.ScanVariables();
        EXPECT_EQ(var(sum).ValueStr, QString::fromLatin1(c.sum)) << c.a << " " << c.b;
        const TagState t = tagState(sumTag);
        const bool good = !QString::fromLatin1(c.sum).startsWith(QLatin1Char('?'));
        EXPECT_EQ(t.quality, good ? 0 : 0x80) << c.a << " " << c.b;
        EXPECT_EQ(pipe.Images.anyUnread(4, 100 + sum, 1), !good) << c.a << " " << c.b;
        if (good) {
            EXPECT_EQ(pipe.Images.registerWord(100 + sum), QString::fromLatin1(c.sum).toInt()) << c.a << " " << c.b;
        }
    }
    // Missing inputs are a state of the sources, not a fault of the formula.
    EXPECT_EQ(formulaErrors.size(), 1);

    // A conversion over a missing input: neither table nor outputs get a figure.
    var(a).ValueStr = QStringLiteral("???");
    // notify() records a script run, so scripts.last() shows the value the conversion passed on.
    var(conv).Script = QStringLiteral("notify()");
    rt.SetVariableFromSource(QStringLiteral("Conv"), conv, QStringLiteral("7"));
    EXPECT_EQ(var(conv).ValueStr, QStringLiteral("???"));
    ASSERT_FALSE(scripts.isEmpty());
    EXPECT_EQ(scripts.last().value, QStringLiteral("???"));
    EXPECT_NE(rt.LookupErrorFlag, 0);
    var(a).ValueStr = QStringLiteral("1");
    rt.SetVariableFromSource(QStringLiteral("Conv"), conv, QStringLiteral("7"));
    EXPECT_EQ(var(conv).ValueStr, QStringLiteral("8"));
    EXPECT_EQ(rt.LookupErrorFlag, 0);
}

TEST_F(TagFixture, SlaveAndIecHandOverOfDiscreteInputsAndCoils)
{
    const int d = add(QStringLiteral("D"), VarType::Constant);
    var(d).SlaveTable = 1;
    var(d).SlaveAddress = 7;
    const int c = add(QStringLiteral("C"), VarType::Constant);
    var(c).SlaveTable = 0;
    var(c).SlaveAddress = 9;
    TTagSignalList tags;
    TTagSignal* tag = addTag(tags, QStringLiteral("D"), 3, 7, 0);
    // The pipeline's unit address is 3, so D is expected to reach only the tag at common address
    // 3; slotOf(d) below confirms it picked that one.
    addTag(tags, QStringLiteral("Other"), 1, 7, 0); // same object address, other station address
    pipe.UseIec104 = true;
    pipe.SlaveUnitAddress = 3;
    iec.setTags(&tags);
    const QDateTime t0 = QDateTime::currentDateTime();
    // A fixed clock makes every tag time equal t0.
    pipe.clock = [t0] { return t0; };

    const struct {
        const char* value;
        int input, state;
        quint8 quality;
    } cases[] = {
        {"1", 1, 1, 0}, {"0", 0, 0, 0}, {"True", 1, 1, 0}, {"-1", 1, 1, 0}, {"False", 0, 0, 0},
        {"??", 0, 0, 0x80}, {"???", 0, 0, 0x80}, {"", 0, 0, 0}, {"5", 0, 0, 0}, // an empty flag is 0
    };
    for (const auto& k : cases) {
        rt.WriteVariableByName(QStringLiteral("D"), QString::fromLatin1(k.value));
        rt.WriteVariableByName(QStringLiteral("C"), QString::fromLatin1(k.value));
        EXPECT_EQ(pipe.Images.InputImage[7], k.input) << k.value;
        EXPECT_EQ(pipe.Images.CoilImage[9], k.input) << k.value;
        const TagState s = tagState(tag);
        EXPECT_EQ(s.state, k.state) << k.value;
        EXPECT_EQ(s.quality, k.quality) << k.value;
        EXPECT_EQ(s.time, t0);
    }
    EXPECT_EQ(iec.slotOf(d), tag);

    // Substitution: a value that is not 0 switches the point on; a quality replaces the computed one.
    var(d).ValueBlocked = 1;
    var(d).SubstValue = -5;
    var(d).QualityBlocked = 1;
    var(d).SubstQuality = 0x20;
    rt.WriteVariableByName(QStringLiteral("D"), QStringLiteral("0"));
    EXPECT_EQ(tagState(tag).state, 1);
    EXPECT_EQ(tagState(tag).quality, 0x20);
    EXPECT_EQ(pipe.Images.InputImage[7], 0);

    // Without run mode, or with the station off, the tag is left alone.
    rt.ProcessMode = false;
    var(d).ValueBlocked = 0;
    var(d).QualityBlocked = 0;
    rt.WriteVariableByName(QStringLiteral("D"), QStringLiteral("1"));
    EXPECT_EQ(tagState(tag).quality, 0x20);
    EXPECT_EQ(pipe.Images.InputImage[7], 1);

    // The slot never outlives its list.
    iec.setTags(nullptr);
    EXPECT_EQ(iec.slotOf(d), nullptr);
}

// H in format 3 at address 20 spans two words, low word first: -2 is 0xFFFE then 0xFFFF.
TEST_F(TagFixture, MeasuredValueHandOverAndSubstitution)
{
    const int h = add(QStringLiteral("H"), VarType::Constant);
    var(h).SlaveTable = 4;
    var(h).SlaveFormat = 3;
    var(h).SlaveAddress = 20;
    TTagSignalList tags;
    TTagSignal* tag = addTag(tags, QStringLiteral("H"), 1, 20, 1);
    pipe.UseIec104 = true;
    iec.setTags(&tags);

    rt.WriteVariableByName(QStringLiteral("H"), QStringLiteral("-2"));
    EXPECT_EQ(tagState(tag).number, -2);
    EXPECT_EQ(tagState(tag).quality, 0);
    EXPECT_EQ(pipe.Images.registerWord(20), 0xFFFE);
    EXPECT_EQ(pipe.Images.registerWord(21), 0xFFFF);
    EXPECT_TRUE(tag->changed());

    // An unknown value gives the tag number 0 with quality 0x80, while the registers keep -2.
    rt.WriteVariableByName(QStringLiteral("H"), QStringLiteral("???"));
    EXPECT_EQ(tagState(tag).number, 0);
    EXPECT_EQ(tagState(tag).quality, 0x80);
    // The slave serves the last value known, not 0.
    EXPECT_EQ(pipe.Images.registerWord(20), 0xFFFE);
    EXPECT_EQ(pipe.Images.registerWord(21), 0xFFFF);

    var(h).ValueBlocked = 1;
    var(h).SubstValue = 42.5;
    rt.WriteVariableByName(QStringLiteral("H"), QStringLiteral("7"));
    EXPECT_EQ(tagState(tag).number, 42.5);
    EXPECT_EQ(tagState(tag).quality, 0);
    EXPECT_EQ(pipe.Images.registerWord(20), 7); // the image takes the value passed on

    // A mapping outside the image is not written and is counted.
    var(h).SlaveAddress = 65535;
    rt.WriteVariableByName(QStringLiteral("H"), QStringLiteral("8"));
    EXPECT_EQ(pipe.counters().slaveOutOfRange, 1u);
    EXPECT_EQ(pipe.Images.registerWord(65535), 0);
}

// Runs 120 formulas and 60 discrete inputs through two scans, checking scripts, register words,
// tag values and previous values together.
TEST_F(TagFixture, WholePipelineOnSeveralHundredVariables)
{
    // Per format: the source value and the words the register image must hold
    // for twice that value (the formula variables compute S*2).
    const struct {
        const char* source;
        quint16 w0, w1;
    } byFormat[6] = {
        {"617.25", 1234, 0},        // 1234.5 -> nearest even 1234
        {"-1", 0xFFFE, 0},          // -2
        {"35000", 4464, 1},         // 70000 = 0x00011170
        {"-1", 0xFFFE, 0xFFFF},     // -2
        {"-2.5", 32763, 0},         // -5 + 32768
        {"0.75", 0x0000, 0x3FC0},   // 1.5
    };
    // Format k % 6 cycles 0..5, so each appears 20 times. Addresses 1000 + 2k give every formula
    // two words. Every fourth formula (k % 4 == 0) gets a tag, and each discrete input gets one at
    // 500 + k.
    constexpr int N = 120;
    TTagSignalList tags;
    pipe.UseIec104 = true;
    QList<int> src, frm, din;
    for (int k = 0; k < N; ++k)
        src << add(QStringLiteral("S%1").arg(k), VarType::Constant, QStringLiteral("0"));
    for (int k = 0; k < N; ++k) {
        const int i = add(QStringLiteral("F%1").arg(k), VarType::Formula, QString(), QStringLiteral("S%1*2").arg(k));
        var(i).Script = QStringLiteral("notify()");
        var(i).SlaveTable = 4;
        var(i).SlaveFormat = k % 6;
        var(i).SlaveAddress = 1000 + 2 * k;
        if (k % 4 == 0)
            addTag(tags, var(i).Perem, 1, 1000 + 2 * k, 1);
        frm << i;
    }
    for (int k = 0; k < 60; ++k) {
        const int i = add(QStringLiteral("D%1").arg(k), VarType::Constant, QStringLiteral("0"));
        var(i).SlaveTable = 1;
        var(i).SlaveAddress = 500 + k;
        addTag(tags, var(i).Perem, 1, 500 + k, 0);
        din << i;
    }
    iec.setTags(&tags);
    scan.ScanVariables(); // the initial values count as changes once
    scripts.clear();
    // A second scan with nothing changed runs no script.
    scan.ScanVariables();
    EXPECT_TRUE(scripts.isEmpty());

    // Values set by name.
    for (int k = 0; k < N; ++k)
        rt.WriteVariableByName(QStringLiteral("S%1").arg(k), QString::fromLatin1(byFormat[k % 6].source));
    for (int k = 0; k < 60; ++k)
        rt.WriteVariableByName(QStringLiteral("D%1").arg(k), k % 3 == 0 ? QStringLiteral("1") : k % 3 == 1 ? QStringLiteral("0") : QStringLiteral("??"));
    // Two scans follow the writes. The change is detected in only one of them, so each formula's
    // script runs once.
    scan.ScanVariables();
    scan.ScanVariables();
    for (int k = 0; k < N; ++k) {
        const int i = frm[k];
        EXPECT_EQ(scriptsFor(var(i).Perem), 1) << k; // detected once over two scans
        const auto& f = byFormat[k % 6];
        EXPECT_EQ(pipe.Images.registerWord(1000 + 2 * k), f.w0) << k;
        // The second word is checked only for formats 2, 3 and 5, which are the rows of the table
        // giving it.
        if (k % 6 == 2 || k % 6 == 3 || k % 6 == 5) {
            EXPECT_EQ(pipe.Images.registerWord(1001 + 2 * k), f.w1) << k;
        }
        const double expected = 2 * QString::fromLatin1(f.source).toDouble();
        EXPECT_EQ(var(i).ValueStr.toDouble(), expected) << k;
        EXPECT_EQ(rt.vars().prevValue(i), var(i).ValueStr) << k;
        if (k % 4 == 0) {
            TTagSignal* t = nullptr;
            ASSERT_GE(tags.FindByAddress(1, 1000 + 2 * k, t), 0);
            const TagState s = tagState(t);
            EXPECT_EQ(s.number, expected) << k;
            EXPECT_EQ(s.quality, 0) << k;
            EXPECT_TRUE(s.time.isValid());
            EXPECT_EQ(iec.slotOf(i), t);
        }
    }
    for (int k = 0; k < 60; ++k) {
        EXPECT_EQ(pipe.Images.InputImage[size_t(500 + k)], k % 3 == 0 ? 1 : 0) << k;
        TTagSignal* t = nullptr;
        ASSERT_GE(tags.FindByAddress(1, 500 + k, t), 0);
        const TagState s = tagState(t);
        EXPECT_EQ(s.state, k % 3 == 0 ? 1 : 0) << k;
        EXPECT_EQ(s.quality, k % 3 == 2 ? 0x80 : 0) << k;
    }
    // After the scans, every variable's previous value equals its current one, so nothing counts
    // as changed again.
    for (int i = 1; i <= rt.vars().count(); ++i)
        EXPECT_EQ(rt.vars().prevValue(i), var(i).ValueStr) << i;

    // A few sources change: only their formula variables go out.
    scripts.clear();
    // Worked: F7 has format 7 % 6 = 1 at 1000 + 14 = 1014, and F8 has format 2 at 1016, so 200 and
    // -200 land there.
    rt.WriteVariableByName(QStringLiteral("S7"), QStringLiteral("100"));
    rt.WriteVariableByName(QStringLiteral("S8"), QStringLiteral("-100"));
    scan.ScanVariables();
    QStringList changed;
    for (const ScriptRun& r : scripts)
        changed << r.curName + "=" + r.value;
    EXPECT_EQ(changed, (QStringList{QStringLiteral("F7=200"), QStringLiteral("F8=-200")}));
    EXPECT_EQ(pipe.Images.registerWord(1014), 200);      // F7: format 1
    EXPECT_EQ(pipe.Images.registerWord(1016), 200);     // F8: format 2 takes the magnitude
    EXPECT_EQ(pipe.Images.registerWord(1017), 0);
}

TEST_F(TagFixture, FileValueThroughFormulaToSlaveImageTagAndSetPointFile)
{
    QTemporaryDir dir;
    // The project sits in a temporary directory. The relative paths meter.txt and sp.txt are read
    // and written there, as the final read of sp.txt shows.
    rt.ProjectPath = dir.filePath(QStringLiteral("station.vxp"));
    auto writeFile = [&](const QString& name, const QString& text) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(kvx::toCp1251(text));
    };
    writeFile(QStringLiteral("meter.txt"), QStringLiteral("Счётчик 1\r\n21.5\r\n"));

    // meter.txt line 2 -> Raw (type 2) -> Calc = Raw*2+1 (type 7) -> holding
    // registers 100/101 as float32 and an IEC 104 measured value.
    const int raw = add(QStringLiteral("Raw"), VarType::TextFile);
    var(raw).Path = QStringLiteral("meter.txt");
    var(raw).LineNo = 2;
    const int calc = add(QStringLiteral("Calc"), VarType::Formula, QString(), QStringLiteral("Raw*2+1"));
    var(calc).SlaveTable = 4;
    var(calc).SlaveFormat = 5;
    var(calc).SlaveAddress = 100;
    // A set point written to its file; read back by Back (type 2); Half = Back/2
    // goes to registers 200/201 as a 32-bit integer.
    const int sp = add(QStringLiteral("SP"), VarType::SetPoint, QStringLiteral("7"));
    var(sp).Visible = 1;
    var(sp).Path = QStringLiteral("sp.txt");
    const int back = add(QStringLiteral("Back"), VarType::TextFile);
    var(back).Path = QStringLiteral("sp.txt");
    var(back).LineNo = 1;
    const int half = add(QStringLiteral("Half"), VarType::Formula, QString(), QStringLiteral("Back/2"));
    var(half).SlaveTable = 4;
    var(half).SlaveFormat = 3;
    var(half).SlaveAddress = 200;

    TTagSignalList tags;
    TTagSignal* tag = addTag(tags, QStringLiteral("Calc"), 1, 100, 1);
    pipe.UseIec104 = true;
    iec.setTags(&tags);
    QTimer timer;
    scan.setTimer(&timer);

    // Joins two registers, low word first, into the bit pattern of a float32.
    auto floatAt = [&](int a) {
        const quint32 bits = pipe.Images.registerWord(a) | (quint32(pipe.Images.registerWord(a + 1)) << 16);
        float f;
        std::memcpy(&f, &bits, 4);
        return f;
    };

    // First tick: Raw 21.5 gives Calc 21.5*2+1 = 44 in the float registers and the tag, and the
    // timer is running again.
    scan.Timer1Timer();
    EXPECT_TRUE(timer.isActive());
    EXPECT_EQ(var(raw).ValueStr, QStringLiteral("21.5"));
    EXPECT_EQ(var(calc).ValueStr, QStringLiteral("44"));
    EXPECT_EQ(floatAt(100), 44.0f);
    EXPECT_EQ(tagState(tag).number, 44);
    EXPECT_EQ(tagState(tag).quality, 0);
    EXPECT_EQ(var(half).ValueStr, QStringLiteral("???")); // sp.txt did not exist when Back was read
    EXPECT_EQ(tagState(tag).quality, 0);

    scan.Timer1Timer();
    EXPECT_EQ(var(back).ValueStr, QStringLiteral("7"));
    EXPECT_EQ(var(half).ValueStr, QStringLiteral("3.5"));
    EXPECT_EQ(pipe.Images.registerWord(200), 4); // 3.5 -> nearest even
    EXPECT_EQ(pipe.Images.registerWord(201), 0);

    // The meter file changes; the operator moves the set point.
    writeFile(QStringLiteral("meter.txt"), QStringLiteral("Счётчик 1\r\n-0.25\r\n"));
    rt.WriteVariableByName(QStringLiteral("SP"), QStringLiteral("-9"));
    // Worked: Calc = -0.25*2+1 = 0.5, and Half = -9/2 = -4.5, which rounds to even -4, i.e. 0xFFFC
    // and 0xFFFF. The file holds "-9" followed by CRLF.
    scan.Timer1Timer();
    scan.Timer1Timer();
    EXPECT_EQ(var(calc).ValueStr, QStringLiteral("0.5"));
    EXPECT_EQ(floatAt(100), 0.5f);
    EXPECT_EQ(tagState(tag).number, 0.5);
    EXPECT_EQ(var(half).ValueStr, QStringLiteral("-4.5"));
    EXPECT_EQ(pipe.Images.registerWord(200), 0xFFFC); // -4
    EXPECT_EQ(pipe.Images.registerWord(201), 0xFFFF);
    QFile f(dir.filePath(QStringLiteral("sp.txt")));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("-9\r\n"));

    // The meter file goes away: no value, nor one computed from it.
    ASSERT_TRUE(QFile::remove(dir.filePath(QStringLiteral("meter.txt"))));
    scan.Timer1Timer();
    EXPECT_EQ(var(raw).ValueStr, QStringLiteral("???"));
    EXPECT_EQ(var(calc).ValueStr, QStringLiteral("???"));
    EXPECT_EQ(tagState(tag).quality, 0x80);
}

// A discrete input and a holding register on one address: each variable
// feeds only the tag of its own kind, never the other one.
TEST_F(TagFixture, RegisterNeverFeedsTheSinglePointOnItsAddress)
{
    // H in format 3 fills words 30 and 31, and D is input 31. The single point tag sits at 30 and
    // the measured tag at 31, so each variable's address holds only a tag of the other kind.
    // Neither tag changes and neither variable gets a slot.
    const int h = add(QStringLiteral("H"), VarType::Constant);
    var(h).SlaveTable = 4;
    var(h).SlaveFormat = 3;
    var(h).SlaveAddress = 30;
    const int d = add(QStringLiteral("D"), VarType::Constant);
    var(d).SlaveTable = 1;
    var(d).SlaveAddress = 31;
    TTagSignalList tags;
    TTagSignal* single = addTag(tags, QStringLiteral("S30"), 1, 30, 0);
    TTagSignal* measured = addTag(tags, QStringLiteral("M31"), 1, 31, 1);
    pipe.UseIec104 = true;
    iec.setTags(&tags);

    rt.WriteVariableByName(QStringLiteral("H"), QStringLiteral("12.5"));
    rt.WriteVariableByName(QStringLiteral("D"), QStringLiteral("1"));
    EXPECT_FALSE(single->changed());
    EXPECT_FALSE(measured->changed());
    EXPECT_EQ(iec.slotOf(h), nullptr);
    EXPECT_EQ(iec.slotOf(d), nullptr);
}

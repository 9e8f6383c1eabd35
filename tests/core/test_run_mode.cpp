/*
 * Tests of RunModeSequence over a Runtime: N19Click enters run mode by running a fixed list of
 * named steps, and N20Click leaves it by another list. Each step's name goes to the trace
 * callback, and any step can be replaced by a test action. The fixture sends the runtime's
 * variable changes nowhere, collects the trace and registers variables by name and type. The tests
 * cover step order, a throwing step, what entering run mode does to variables and line settings,
 * the edit-password gate, INI variables and slave address mapping.
 */
#include "Dialogs.h"
#include "ExceptionLog.h"
#include "RunMode.h"
#include "Runtime.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

struct RunModeFixture : ::testing::Test {
    Runtime rt;
    RunModeSequence seq{rt};
    QStringList trace;
    void SetUp() override
    {
        // The change handler is set to a no-op, so variable changes made by the steps reach no
        // one.
        rt.setChangeHandler([](const QString&, int, const QString&, const QString&, const QString&) {});
        seq.setTrace([this](const QString& s) { trace << s; });
    }
    // Returns the index that vars().add gives, which the tests then use with vars().at.
    int add(const QString& name, quint8 type)
    {
        Tx2 v;
        v.Perem = name;
        v.slot = type;
        return rt.vars().add(v);
    }
};

} // namespace

TEST_F(RunModeFixture, StepsInTheirFixedOrder)
{
    QStringList actions;
    for (const QString& s : {QStringLiteral("StartupScript"), QStringLiteral("StartModbusPolling"),
                             QStringLiteral("StartScanTimer"), QStringLiteral("StopModbusPolling")})
        ASSERT_TRUE(seq.setAction(s, [&actions, s] { actions << s; }));
    // A name outside the step lists is refused, and setAction records it in refusedActions.
    EXPECT_FALSE(seq.setAction(QStringLiteral("NoSuchStep"), [] {}));
    EXPECT_EQ(seq.refusedActions(), QStringList{QStringLiteral("NoSuchStep")});

    ASSERT_TRUE(seq.N19Click());
    EXPECT_EQ(trace, RunModeSequence::enterStepNames());
    // Entering run mode runs 35 steps. The enter list is expected to end with StartScanTimer.
    EXPECT_EQ(trace.size(), 35);
    EXPECT_TRUE(rt.ProcessMode);
    EXPECT_LT(trace.indexOf("BuildBindingLists"), trace.indexOf("StartupScript"));
    EXPECT_LT(trace.indexOf("StartupScript"), trace.indexOf("CopyRunFormulas"));
    EXPECT_EQ(trace.last(), QStringLiteral("StartScanTimer"));

    trace.clear();
    // A second Пуск while already in run mode returns false and traces no step.
    EXPECT_FALSE(seq.N19Click()) << "Пуск in run mode does nothing";
    EXPECT_TRUE(trace.isEmpty());

    ASSERT_TRUE(seq.N20Click());
    EXPECT_EQ(trace, RunModeSequence::leaveStepNames());
    EXPECT_FALSE(rt.ProcessMode);
    // StopModbusPolling runs only on leaving, so it comes last, after the three enter-side
    // actions.
    EXPECT_EQ(actions, (QStringList{"StartupScript", "StartModbusPolling", "StartScanTimer", "StopModbusPolling"}));

    trace.clear();
    EXPECT_FALSE(seq.N20Click()) << "Редактировать in edit mode does nothing";
    EXPECT_TRUE(trace.isEmpty());
}

TEST_F(RunModeFixture, AFailingStepIsReportedAndTheRestRuns)
{
    QStringList reports;
    seq.setErrorReport([&](const QString& step, const QString& m, const QString&) { reports << step + ": " + m; });
    // The thrown message reaches the error report prefixed with the step's name, as "OpcConnect:
    // ...".
    seq.setAction(QStringLiteral("OpcConnect"), [] { throw kvx::KorvexError(QStringLiteral("сервер недоступен")); });
    bool scanStarted = false;
    seq.setAction(QStringLiteral("StartScanTimer"), [&] { scanStarted = true; });
    seq.N19Click();
    EXPECT_EQ(reports, QStringList{QStringLiteral("OpcConnect: сервер недоступен")});
    // StartScanTimer comes after OpcConnect, so its action running shows that the sequence went on
    // past the failure.
    EXPECT_TRUE(scanStarted);
}

TEST_F(RunModeFixture, RunStartPreparesVariables)
{
    const int f = add(QStringLiteral("F"), VarType::Formula);
    const int t = add(QStringLiteral("T"), VarType::TextFile);
    const int o = add(QStringLiteral("O"), VarType::Opc);
    rt.vars().at(f).Path = QStringLiteral("A+1");
    rt.vars().at(t).Path = QStringLiteral("data.txt");
    rt.vars().at(t).RunFormula = QStringLiteral("x*2");
    rt.vars().at(o).Path = QStringLiteral("host");
    rt.vars().at(o).ItemName = QStringLiteral("x/10");
    rt.vars().at(f).ValueBlocked = 1;
    rt.vars().at(o).QualityBlocked = 1;
    rt.OldPathLineCount = 9;
    rt.OldPathLines[2].Port = QStringLiteral("Com2:");
    rt.OldPathLines[2].StopBits = 2;

    seq.N19Click();
    EXPECT_EQ(rt.vars().at(f).RunFormula, QStringLiteral("A+1"));
    EXPECT_EQ(rt.vars().at(t).RunFormula, QStringLiteral("x*2")) << "text-file variables keep theirs";
    EXPECT_EQ(rt.vars().at(o).RunFormula, QStringLiteral("x/10")) << "OPC items take ItemName";
    EXPECT_EQ(rt.vars().at(f).ValueBlocked, 0);
    EXPECT_EQ(rt.vars().at(o).QualityBlocked, 0);
    EXPECT_EQ(rt.OldPathLineCount, 8);
    EXPECT_EQ(rt.ThreadLines[2].Port, QStringLiteral("Com2:"));
    EXPECT_EQ(rt.ThreadLines[2].StopBits, 2);
    EXPECT_TRUE(seq.CsvRunFlag);
}

TEST_F(RunModeFixture, EditPasswordGate)
{
    kvx::ScopedDialogs dialogs;
    rt.EditPasswordDigest = PasswordDigest(QStringLiteral("секрет"));
    // Pins PasswordDigest to one known input/output pair, so a stored digest keeps matching what
    // the dialog's answer hashes to.
    EXPECT_EQ(PasswordDigest(QStringLiteral("abc")), QStringLiteral("9098b617171e5464c43a69093fed6963"));

    struct Case { QStringList answers; bool leaves; int wrongMessages; };
    const Case cases[] = {
        {{"секрет"}, true, 0},
        {{"x", "секрет"}, true, 1},
        {{"x", "y", "секрет"}, true, 2},
        {{"x", "y", "z", "секрет"}, false, 3},   // three tries in all
        {{"\x01"}, false, 1},                      // cancelled
    };
    for (const Case& c : cases) {
        // Each case starts again from run mode, so the gate is always asked.
        seq.N19Click();
        // Clearing the recorded questions counts the wrong-password messages per case only.
        dialogs.fake.asked.clear();
        dialogs.fake.inputAnswers = c.answers;
        EXPECT_EQ(seq.N20Click(), c.leaves) << c.answers.join(',').toStdString();
        EXPECT_EQ(rt.ProcessMode, !c.leaves);
        int wrong = 0;
        for (const auto& q : dialogs.fake.asked)
            wrong += q.text == QStringLiteral("Неверный пароль");
        EXPECT_EQ(wrong, c.wrongMessages) << c.answers.join(',').toStdString();
        // A case that stayed in run mode is left through Closing, which skips the password, ready
        // for the next case.
        if (rt.ProcessMode) {
            rt.Closing = true;  // closing leaves without a question
            dialogs.fake.asked.clear();
            EXPECT_TRUE(seq.N20Click());
            EXPECT_TRUE(dialogs.fake.asked.isEmpty());
            rt.Closing = false;
        }
    }
}

TEST_F(RunModeFixture, IniVariables)
{
    QTemporaryDir dir;
    seq.setIniFolder(dir.path());
    {
        QFile f(dir.filePath(QStringLiteral("plant.ini")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The section and key are written capitalised, while the variables below name them in
        // lower case, so the lookup is expected to ignore case. The CRLF endings and the comment
        // line must survive the later writes.
        f.write("; set points\r\n[Pump]\r\nSpeed=1450\r\nOther=x\r\n");
    }
    const int a = add(QStringLiteral("Speed"), VarType::IniFile);
    const int b = add(QStringLiteral("Missing"), VarType::IniFile);
    const int c = add(QStringLiteral("NoFile"), VarType::IniFile);
    for (int i : {a, b}) {
        rt.vars().at(i).AppName = QStringLiteral("plant.ini");
        rt.vars().at(i).TopicName = QStringLiteral("pump");
    }
    rt.vars().at(a).ItemName = QStringLiteral("speed");
    rt.vars().at(b).ItemName = QStringLiteral("Flow");
    rt.vars().at(c).AppName = QStringLiteral("none.ini");
    seq.ReadIniVariables();
    EXPECT_EQ(rt.vars().at(a).ValueStr, QStringLiteral("1450"));
    EXPECT_EQ(rt.vars().at(b).ValueStr, QStringLiteral("???"));
    EXPECT_EQ(rt.vars().at(c).ValueStr, QStringLiteral("???"));

    seq.WriteIniVariable(QStringLiteral("Speed"), QStringLiteral("12.5"));
    // A non-numeric value is not written, so Speed stays 12.5 from the write before.
    seq.WriteIniVariable(QStringLiteral("Speed"), QStringLiteral("не число"));
    // "True" is stored as 1. A key not yet in the section is appended after its last line with the
    // file's CRLF ending.
    seq.WriteIniVariable(QStringLiteral("Missing"), QStringLiteral("True"));
    QFile f(dir.filePath(QStringLiteral("plant.ini")));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("; set points\r\n[Pump]\r\nSpeed=12.5\r\nOther=x\r\nFlow=1\r\n"));
}

TEST_F(RunModeFixture, SlaveMappingAtRunStart)
{
    const int a = add(QStringLiteral("Sw"), VarType::Constant);
    const int b = add(QStringLiteral("P"), VarType::Constant);
    const int c = add(QStringLiteral("P"), VarType::Constant);   // every variable of the name is mapped
    const int d = add(QStringLiteral("Free"), VarType::Constant);
    rt.vars().at(d).SlaveTable = 4;                               // stale from an earlier run
    rt.vars().at(d).SlaveAddress = 9;
    rt.SlaveSettings.Coils = {{QStringLiteral("Sw"), 3, 0, 0}};
    // A row in each of the first two tables names Sw. The expected table 1 and address 7 show that
    // the Inputs row decides. The "Bad" row's address 70000 lies outside the address range.
    rt.SlaveSettings.Inputs = {{QStringLiteral("Sw"), 7, 100, 0}, {QStringLiteral("Bad"), 70000, 0, 0}};
    // Both Registers rows name P, and the expected address 20 and format 3 come from the later
    // row.
    rt.SlaveSettings.Registers = {{QStringLiteral("P"), 10, 0, 5}, {QStringLiteral("P"), 20, 0, 3}};
    seq.N19Click();
    const struct { int index, table, address, format; } expected[] = {
        {a, 1, 7, 0}, {b, 4, 20, 3}, {c, 4, 20, 3}, {d, -1, -1, 0},
    };
    for (const auto& e : expected) {
        EXPECT_EQ(rt.vars().at(e.index).SlaveTable, e.table) << e.index;
        EXPECT_EQ(rt.vars().at(e.index).SlaveAddress, e.address) << e.index;
        // Format is checked only for table 4, the only table whose rows here carry a non-zero
        // format.
        if (e.table == 4) {
            EXPECT_EQ(rt.vars().at(e.index).SlaveFormat, e.format) << e.index;
        }
    }
    // MapSlaveVariables returns the number of rows it could not map: here only the row at 70000.
    EXPECT_EQ(MapSlaveVariables(rt.vars(), rt.SlaveSettings), 1) << "the row outside the addresses is counted";
}

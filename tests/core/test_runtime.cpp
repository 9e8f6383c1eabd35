#include "Runtime.h"

#include <gtest/gtest.h>

namespace {

struct Change { QString name; int index; QString previous, value; };

class FakeSchemes : public ISchemeWindows {
public:
    QMap<QString, int> elements;   // drawn element name -> state
    QStringList sourceCalls, writes;
    bool findDrawnElementState(const QString& name, int& state) override
    {
        if (!elements.contains(name))
            return false;
        state = elements[name];
        return true;
    }
    bool writeDrawnElement(const QString& name, const QString& value) override
    {
        writes << name + "=" + value;
        return elements.contains(name);
    }
    void setDrawnElementFromSource(const QString& name, int index, const QString& value) override
    {
        sourceCalls << QStringLiteral("%1#%2=%3").arg(name).arg(index).arg(value);
    }
    void collectBoundComponents(const QString& name, QList<QPointer<QObject>>& list) override
    {
        for (QObject* o : controls)
            if (o->objectName() == name)
                list << o;
    }
    QList<QPointer<QObject>> alarmListControls() override { return {}; }
    QList<QObject*> controls;
};

class FakeWriteThrough : public IWriteThrough {
public:
    QStringList calls;
    void OpcWriteSync(const QString& n, const QString& v) override { calls << "opc " + n + "=" + v; }
    void WriteIniVariable(const QString& n, const QString& v) override { calls << "ini " + n + "=" + v; }
    bool QueueModbusWrite(int i, const QString& v, QString&) override
    {
        calls << QStringLiteral("mb #%1=%2").arg(i).arg(v);
        return true;
    }
    void WriteModbusVariable(const QString& n, int, double v) override { calls << QStringLiteral("old %1=%2").arg(n).arg(v); }
};

struct RuntimeFixture : ::testing::Test {
    Runtime rt;
    FakeSchemes schemes;
    FakeWriteThrough through;
    QList<Change> changes;

    void SetUp() override
    {
        rt.setSchemeWindows(&schemes);
        rt.setWriteThrough(&through);
        rt.setChangeHandler([this](const QString& n, int i, const QString&, const QString& p, const QString& v) {
            changes.append({n, i, p, v});
        });
    }
    int add(const QString& name, quint8 type, const QString& value = QString())
    {
        Tx2 v;
        v.Perem = name;
        v.slot = type;
        v.ValueStr = value;
        return rt.vars().add(v);
    }
};

} // namespace

TEST_F(RuntimeFixture, Lookup)
{
    add(QStringLiteral("U"), VarType::Constant, QStringLiteral("230.5"));
    add(QStringLiteral("Sw"), VarType::Constant, QStringLiteral("True"));
    add(QStringLiteral("Txt"), VarType::Constant, QStringLiteral("abc"));
    add(QStringLiteral("Neg"), VarType::Constant, QStringLiteral("-12345"));
    add(QStringLiteral("U"), VarType::Constant, QStringLiteral("999"));
    schemes.elements[QStringLiteral("Q1")] = 2;
    rt.CurVarNew = QStringLiteral("7");
    rt.CurVarOld = QStringLiteral("6");

    const struct { const char* name; const char* text; bool notNumber; int index; } cases[] = {
        {"Всегда", "1", false, 0}, {"всегда", "1", false, 0}, {"Value", "7", false, 0},
        {"Текущая_переменная", "7", false, 0}, {"Value_Old", "6", false, 0}, {"тек_пер_стар_зн-е", "6", false, 0},
        {"U", "230.5", false, 1}, {"Sw", "1", false, 2}, {"Txt", "abc", true, 3}, {"Neg", "-12345", false, 4},
        {"Q1", "2", false, 0}, {"Nothing", "", true, 0},
    };
    for (const auto& c : cases) {
        TFind_Val r;
        rt.FindVariableValue(QString::fromUtf8(c.name), r);
        EXPECT_EQ(r.ValueText.toStdString(), c.text) << c.name;
        EXPECT_EQ(r.IsNotNumber, c.notNumber) << c.name;
        EXPECT_EQ(r.VarIndex, c.index) << c.name;
    }
    // A stored "True" is read as 1 and kept as 1.
    EXPECT_EQ(rt.vars().at(2).ValueStr, QStringLiteral("1"));
}

TEST_F(RuntimeFixture, WriteByNameAndWriteThrough)
{
    const int c = add(QStringLiteral("C"), VarType::Constant, QStringLiteral("0"));
    const int opc = add(QStringLiteral("Opc"), VarType::Opc, QStringLiteral("5"));
    add(QStringLiteral("Ini"), VarType::IniFile);
    const int mb = add(QStringLiteral("Mb"), VarType::ModbusDevice);
    add(QStringLiteral("Old"), VarType::OldPathModbus);
    add(QStringLiteral("C"), VarType::Constant, QStringLiteral("second"));

    rt.WriteVariableByName(QStringLiteral("C"), QStringLiteral("12"));
    EXPECT_EQ(rt.vars().at(c).ValueStr, QStringLiteral("12"));
    EXPECT_EQ(rt.vars().prevValue(c), QStringLiteral("12"));
    EXPECT_EQ(rt.vars().at(6).ValueStr, QStringLiteral("second"));

    rt.WriteVariableByName(QStringLiteral("Opc"), QStringLiteral("9"));
    EXPECT_EQ(rt.vars().at(opc).ValueStr, QStringLiteral("5")) << "the server reports the new value";
    rt.WriteVariableByName(QStringLiteral("Ini"), QStringLiteral("3.5"));
    rt.WriteVariableByName(QStringLiteral("Mb"), QStringLiteral("True"));
    rt.WriteVariableByName(QStringLiteral("Old"), QStringLiteral("True"));
    rt.WriteVariableByName(QStringLiteral("Old"), QStringLiteral("2.5"));
    rt.WriteVariableByName(QStringLiteral("Old"), QStringLiteral("text"));
    EXPECT_EQ(rt.vars().at(5).ValueStr, QStringLiteral("text"));
    EXPECT_EQ(through.calls, (QStringList{"opc Opc=9", "ini Ini=3.5", QStringLiteral("mb #%1=True").arg(mb),
                                          "old Old=1", "old Old=2"}));

    ASSERT_EQ(changes.size(), 7);
    EXPECT_EQ(changes[1].value, QStringLiteral("9"));   // OPC: the given value goes down the pipeline

    rt.WriteVariableByName(QStringLiteral("Q5"), QStringLiteral("1"));
    EXPECT_EQ(schemes.writes, QStringList{"Q5=1"});
}

TEST_F(RuntimeFixture, SetFromSource)
{
    const int i = add(QStringLiteral("P"), VarType::ModbusDevice);
    rt.SetVariableFromSource(QStringLiteral("P"), i, QStringLiteral("10"));
    rt.SetVariableFromSource(QStringLiteral("P"), i, QStringLiteral("10"));
    ASSERT_EQ(changes.size(), 1) << "an unchanged value is not a change";
    EXPECT_EQ(rt.vars().prevValue(i), QStringLiteral("10"));

    rt.SetVariableFromSource(QStringLiteral("P"), i, QStringLiteral("1.2E-7"));
    EXPECT_EQ(rt.vars().at(i).ValueStr, QStringLiteral("0"));
    rt.SetVariableFromSource(QStringLiteral("P"), i, QStringLiteral("??"));
    EXPECT_EQ(rt.vars().at(i).ValueStr, QStringLiteral("??"));
    ASSERT_EQ(changes.size(), 3);
    EXPECT_EQ(changes[2].previous, QStringLiteral("0"));

    // A blocked value holds its substitute; no change when it already does.
    rt.vars().at(i).ValueBlocked = 1;
    rt.vars().at(i).SubstValue = 42;
    rt.SetVariableFromSource(QStringLiteral("P"), i, QStringLiteral("11"));
    EXPECT_EQ(rt.vars().at(i).ValueStr, QStringLiteral("42"));
    rt.SetVariableFromSource(QStringLiteral("P"), i, QStringLiteral("12"));
    EXPECT_EQ(changes.size(), 4u);

    // A name that does not match the index goes to the drawn elements.
    rt.SetVariableFromSource(QStringLiteral("Q1"), i, QStringLiteral("1"));
    EXPECT_EQ(schemes.sourceCalls, QStringList{QStringLiteral("Q1#%1=1").arg(i)});
}

// A write-through that refuses a Modbus write with the given text, or holds
// it until the test gives the device's outcome.
class HeldWrites : public FakeWriteThrough {
public:
    QString refuseWith;
    QList<WriteOutcome> held;
    bool QueueModbusWriteWithOutcome(int, const QString&, QString& refusal, WriteOutcome done) override
    {
        if (!refuseWith.isEmpty()) {
            refusal = refuseWith;
            return false;
        }
        held << std::move(done);
        return true;
    }
};

// Background writes (no caller that hears the outcome) that keep failing are
// told once per variable and reason: again when the reason changes or a
// write succeeded in between. A caller that follows the outcome gets the
// device's reason and the runtime tells nothing itself.
TEST(RuntimeWrites, BackgroundFailuresAreToldOncePerReason)
{
    Runtime rt;
    HeldWrites through;
    rt.setWriteThrough(&through);
    QStringList told;
    rt.OperatorMessage = [&](const QString& text) { told << text; };
    Tx2 v;
    v.Perem = QStringLiteral("M");
    v.slot = VarType::ModbusDevice;
    ASSERT_GT(rt.vars().add(v), 0);
    Tx2 w = v;
    w.Perem = QStringLiteral("N");
    ASSERT_GT(rt.vars().add(w), 0);

    struct Step {
        const char* variable;
        const char* refusal;  // refused at once with this text, or
        const char* outcome;  // taken, then this failure at the device ("" taken)
        qsizetype told;       // messages so far
    };
    const Step steps[] = {
        {"M", "опрос не запущен", nullptr, 1},
        {"M", "опрос не запущен", nullptr, 1},
        {"N", "опрос не запущен", nullptr, 2},   // another variable
        {"M", "не опрашивается", nullptr, 3},    // another reason
        {"M", nullptr, "Нет ответа", 4},
        {"M", nullptr, "Нет ответа", 4},
        {"M", nullptr, "", 4},                   // taken by the device
        {"M", nullptr, "Нет ответа", 5},
        {"M", "не опрашивается", nullptr, 6},
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(std::string(st.variable) + " " + (st.refusal ? st.refusal : st.outcome));
        through.refuseWith = st.refusal ? QString::fromUtf8(st.refusal) : QString();
        EXPECT_EQ(rt.WriteVariableByName(QString::fromLatin1(st.variable), QStringLiteral("3")), !st.refusal);
        if (!st.refusal) {
            ASSERT_EQ(through.held.size(), 1);
            through.held.takeFirst()(QString::fromUtf8(st.outcome));
        }
        EXPECT_EQ(told.size(), st.told) << told.join(QLatin1Char('|')).toStdString();
    }
    EXPECT_TRUE(told.last().contains(QStringLiteral("не опрашивается")));
    EXPECT_TRUE(told[4].contains(QStringLiteral("Нет ответа")));

    // A caller that follows the outcome: the device's reason reaches it, once.
    told.clear();
    through.refuseWith.clear();
    QStringList heard;
    for (int i = 0; i < 2; ++i) {
        QString refusal;
        ASSERT_TRUE(rt.WriteVariableByName(QStringLiteral("M"), QStringLiteral("4"), &refusal,
                                           [&](const QString& failure) { heard << failure; }));
        through.held.takeFirst()(QStringLiteral("Нет ответа"));
    }
    EXPECT_EQ(heard, (QStringList{QStringLiteral("Нет ответа"), QStringLiteral("Нет ответа")}));
    EXPECT_TRUE(told.isEmpty());
    // Other kinds of variable: the outcome is known at once.
    Tx2 c;
    c.Perem = QStringLiteral("C");
    c.slot = VarType::Constant;
    rt.vars().add(c);
    heard.clear();
    EXPECT_TRUE(rt.WriteVariableByName(QStringLiteral("C"), QStringLiteral("1"), nullptr,
                                       [&](const QString& failure) { heard << failure; }));
    EXPECT_EQ(heard, QStringList{QString()});
}

TEST_F(RuntimeFixture, BindingLists)
{
    add(QStringLiteral("A"), VarType::Constant);
    add(QStringLiteral("B"), VarType::Constant);
    QObject c1, c2, c3;
    c1.setObjectName(QStringLiteral("A"));
    c2.setObjectName(QStringLiteral("A"));
    c3.setObjectName(QStringLiteral("C"));
    schemes.controls = {&c1, &c2, &c3};
    rt.BuildBindingLists();
    EXPECT_EQ(rt.vars().at(1).BoundList.size(), 2);
    EXPECT_EQ(rt.vars().at(2).BoundList.size(), 0);
    rt.BuildBindingLists();
    EXPECT_EQ(rt.vars().at(1).BoundList.size(), 2) << "lists are rebuilt, not appended";
}

TEST(RuntimeDefaults, CreationState)
{
    Runtime rt;
    EXPECT_EQ(rt.ScanPeriod, 1000);
    EXPECT_TRUE(rt.ScanFree);
    EXPECT_FALSE(rt.ProcessMode);
    EXPECT_EQ(rt.OldPathLines[1].Port, QStringLiteral("Com1:"));
    EXPECT_EQ(rt.OldPathLines[1].Baud, 9600);
    EXPECT_EQ(rt.OldPathLines[1].Parity, QStringLiteral("E"));
    EXPECT_EQ(rt.OldPathLines[1].RegisterCount, 125);
    EXPECT_EQ(rt.ThreadLines[1].CoilCount, 120);
    EXPECT_EQ(rt.ScriptWords.size(), 54);
}

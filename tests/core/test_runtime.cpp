#include "Runtime.h"
#include "Alarms.h"
#include "ChangePipeline.h"
#include "ScanCycle.h"

#include <QSet>

#include <gtest/gtest.h>
#include <stdexcept>

namespace {

struct Change { QString name; int index; QString previous, value; };

class FakeSchemes : public ISchemeWindows {
public:
    QMap<QString, int> elements;   // drawn element name -> state
    QSet<QString> drawnUnknown;    // elements whose state nobody read
    QStringList sourceCalls, writes;
    bool findDrawnElement(const QString& name, int& state, bool& known) override
    {
        if (!elements.contains(name))
            return false;
        state = elements[name];
        known = !drawnUnknown.contains(name);
        return true;
    }
    bool writeDrawnElement(const QString& name, const QString& value, WriteDone done) override
    {
        writes << name + "=" + value;
        if (!elements.contains(name))
            return false;
        if (done)
            done(WriteResult::ok());
        return true;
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

// Records what goes on to the devices and holds each device write's outcome
// until the test gives it, as a device that answers later does.
class FakeWriteThrough : public IWriteThrough {
public:
    QStringList calls;
    QList<WriteDone> held;
    void WriteIniVariable(const QString& n, const QString& v) override { calls << "ini " + n + "=" + v; }
    void WriteToDevice(quint8 type, int i, const QString& n, const QString& v, WriteDone done) override
    {
        calls << QStringLiteral("dev%1 #%2 %3=%4").arg(type).arg(i).arg(n, v);
        held << std::move(done);
    }
    void answer(const WriteResult& r) { held.takeFirst()(r); }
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
    schemes.elements[QStringLiteral("QS1")] = 1;
    schemes.drawnUnknown.insert(QStringLiteral("QS1")); // drawn unknown: its saved state is no reading
    rt.CurVarNew = QStringLiteral("7");
    rt.CurVarOld = QStringLiteral("6");

    const struct { const char* name; const char* text; bool notNumber; int index; } cases[] = {
        {"Всегда", "1", false, 0}, {"всегда", "1", false, 0}, {"Value", "7", false, 0},
        {"Текущая_переменная", "7", false, 0}, {"Value_Old", "6", false, 0}, {"тек_пер_стар_зн-е", "6", false, 0},
        {"U", "230.5", false, 1}, {"Sw", "1", false, 2}, {"Txt", "abc", true, 3}, {"Neg", "-12345", false, 4},
        {"Q1", "2", false, 0}, {"QS1", "??", true, 0}, {"Nothing", "", true, 0},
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

// A drawn element drawn unknown is unknown to alarms and formulas, as "??"
// is: "QS1=1" is not raised on the state the scheme file or the last poll
// left, and "QS1*5" is unknown ("??", as over a "??" input); once its state
// is read both follow it.
TEST_F(RuntimeFixture, ADrawnElementDrawnUnknownDecidesNothing)
{
    schemes.elements[QStringLiteral("QS1")] = 1;
    const int f = add(QStringLiteral("F"), VarType::Formula);
    rt.vars().at(f).RunFormula = QStringLiteral("QS1*5");
    AlarmTable& alarms = rt.alarms();
    const int j = alarms.AddAlarm(QStringLiteral("QS1"));
    TAlarm_Type a = alarms.alarm(j);
    a.condition = QStringLiteral("QS1=1");
    a.priority = 5;
    a.message = QStringLiteral("QS1 включен");
    alarms.SetAlarm(j, a);
    const struct {
        int state;
        bool known;
        int active;
        const char* formula;
    } steps[] = {{1, false, 0, "??"}, {1, true, 1, "5"}, {0, false, 1, "??"}, {0, true, 0, "0"}, {1, false, 0, "??"}};
    for (const auto& st : steps) {
        SCOPED_TRACE(std::to_string(st.state) + (st.known ? " known" : " unknown"));
        schemes.elements[QStringLiteral("QS1")] = st.state;
        if (st.known)
            schemes.drawnUnknown.remove(QStringLiteral("QS1"));
        else
            schemes.drawnUnknown.insert(QStringLiteral("QS1"));
        alarms.EvaluateAlarms();
        EXPECT_EQ(alarms.activeCount(), st.active);
        rt.scan().CalcFormulaVariables();
        EXPECT_EQ(rt.vars().at(f).ValueStr.toStdString(), st.formula);
    }
}

TEST_F(RuntimeFixture, WriteByNameAndWriteThrough)
{
    const int c = add(QStringLiteral("C"), VarType::Constant, QStringLiteral("0"));
    const int opc = add(QStringLiteral("Opc"), VarType::Opc, QStringLiteral("5"));
    const int ini = add(QStringLiteral("Ini"), VarType::IniFile);
    const int mb = add(QStringLiteral("Mb"), VarType::ModbusDevice, QStringLiteral("0"));
    const int old = add(QStringLiteral("Old"), VarType::OldPathModbus, QStringLiteral("7"));
    add(QStringLiteral("C"), VarType::Constant, QStringLiteral("second"));

    QList<WriteResult> heard;
    auto hear = [&](const WriteResult& r) { heard << r; };
    rt.WriteVariableByName(QStringLiteral("C"), QStringLiteral("12"), hear);
    EXPECT_EQ(rt.vars().at(c).ValueStr, QStringLiteral("12"));
    EXPECT_EQ(rt.vars().prevValue(c), QStringLiteral("12"));
    EXPECT_EQ(rt.vars().at(6).ValueStr, QStringLiteral("second"));
    rt.WriteVariableByName(QStringLiteral("Ini"), QStringLiteral("3.5"), hear);
    EXPECT_EQ(rt.vars().at(ini).ValueStr, QStringLiteral("3.5"));
    ASSERT_EQ(heard.size(), 2);
    EXPECT_TRUE(heard[0].taken() && heard[1].taken());
    ASSERT_EQ(changes.size(), 2);

    // A device variable keeps the device's value until the device took the
    // write; the issuer hears once, in that hand-over.
    heard.clear();
    rt.WriteVariableByName(QStringLiteral("Opc"), QStringLiteral("9"), hear);
    rt.WriteVariableByName(QStringLiteral("Mb"), QStringLiteral("True"), hear);
    rt.WriteVariableByName(QStringLiteral("Old"), QStringLiteral("2.5"), hear);
    EXPECT_EQ(through.calls, (QStringList{"ini Ini=3.5", QStringLiteral("dev14 #%1 Opc=9").arg(opc),
                                          QStringLiteral("dev23 #%1 Mb=True").arg(mb),
                                          QStringLiteral("dev11 #%1 Old=2.5").arg(old)}));
    EXPECT_EQ(rt.vars().at(opc).ValueStr, QStringLiteral("5"));
    EXPECT_EQ(rt.vars().at(mb).ValueStr, QStringLiteral("0"));
    EXPECT_EQ(rt.vars().at(old).ValueStr, QStringLiteral("7"));
    EXPECT_EQ(changes.size(), 2) << "nothing runs for a value the device does not hold yet";
    EXPECT_TRUE(heard.isEmpty());

    through.answer(WriteResult::ok());                       // OPC: its server reports the value
    EXPECT_EQ(rt.vars().at(opc).ValueStr, QStringLiteral("5"));
    through.answer(WriteResult::ok());                       // Modbus: taken
    EXPECT_EQ(rt.vars().at(mb).ValueStr, QStringLiteral("True"));
    through.answer(WriteResult::ok(QStringLiteral("2")));   // the register holds 2
    EXPECT_EQ(rt.vars().at(old).ValueStr, QStringLiteral("2"));
    ASSERT_EQ(changes.size(), 4);
    EXPECT_EQ(changes[2].value, QStringLiteral("True"));
    EXPECT_EQ(changes[3].value, QStringLiteral("2"));
    ASSERT_EQ(heard.size(), 3);

    // Refused, failed, unknown, not sent: the value stays, nothing runs.
    const WriteResult notTaken[] = {WriteResult::refused(QStringLiteral("нет")), WriteResult::failed(QStringLiteral("Исключение 4")),
                                    WriteResult::unknown(QStringLiteral("Нет ответа")),
                                    WriteResult::notSent(QStringLiteral("срок истёк"))};
    for (const WriteResult& r : notTaken) {
        rt.WriteVariableByName(QStringLiteral("Mb"), QStringLiteral("False"), hear);
        through.answer(r);
        EXPECT_EQ(rt.vars().at(mb).ValueStr, QStringLiteral("True"));
    }
    EXPECT_EQ(changes.size(), 4);
    ASSERT_EQ(heard.size(), 7);
    EXPECT_EQ(heard.last().kind, WriteResult::Kind::NotSent);

    // No write-through at all refuses at once; a drawn element takes it.
    rt.setWriteThrough(nullptr);
    heard.clear();
    rt.WriteVariableByName(QStringLiteral("Mb"), QStringLiteral("1"), hear);
    ASSERT_EQ(heard.size(), 1);
    EXPECT_EQ(heard[0].kind, WriteResult::Kind::Refused);
    schemes.elements[QStringLiteral("Q5")] = 0;
    rt.WriteVariableByName(QStringLiteral("Q5"), QStringLiteral("1"), hear);
    EXPECT_EQ(schemes.writes, QStringList{"Q5=1"});
    EXPECT_TRUE(heard[1].taken());
    rt.WriteVariableByName(QStringLiteral("Nobody"), QStringLiteral("1"), hear);
    EXPECT_EQ(heard[2].kind, WriteResult::Kind::Refused);
}

// A command's "True" and the poll's "1" that follows are one value: one
// change, so one journal line for one switching.
TEST_F(RuntimeFixture, ACommandTextAndThePollOfTheSameStateAreOneValue)
{
    const int mb = add(QStringLiteral("Q"), VarType::ModbusDevice, QStringLiteral("0"));
    rt.vars().prevValue(mb) = QStringLiteral("0");
    for (int k = 0; k < 4; ++k) {
        const bool on = k % 2 == 0;
        rt.WriteVariableByName(QStringLiteral("Q"), on ? QStringLiteral("True") : QStringLiteral("False"));
        through.answer(WriteResult::ok());
        rt.SetVariableFromSource(QStringLiteral("Q"), mb, on ? QStringLiteral("1") : QStringLiteral("0"));
        rt.SetVariableFromSource(QStringLiteral("Q"), mb, on ? QStringLiteral("1") : QStringLiteral("0"));
    }
    EXPECT_EQ(changes.size(), 4);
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

// Background writes (no issuer that hears the outcome) that keep failing
// are told once per episode, whatever reason each failure gives, until a
// write of that variable is taken. A write that went out and whose outcome
// is unknown (the device may have carried it out) is told every time, and
// neither starts nor ends an episode.
TEST(RuntimeWrites, BackgroundFailuresAreToldOncePerEpisode)
{
    Runtime rt;
    FakeWriteThrough through;
    rt.setWriteThrough(&through);
    QStringList told;
    rt.OperatorMessage = [&](const QString& text) { told << text; };
    for (const char* name : {"M", "N"}) {
        Tx2 v;
        v.Perem = QString::fromLatin1(name);
        v.slot = VarType::ModbusDevice;
        ASSERT_GT(rt.vars().add(v), 0);
    }
    // How a step's write is given: in the background, by an issuer that
    // hears its outcome (an operator's command, the control centre's), or
    // no write but a project loaded or polling started anew.
    enum By { Background, Issuer, EpisodesEnd };
    struct Step {
        const char* variable;
        WriteResult outcome;
        qsizetype told; // messages so far
        By by = Background;
    };
    const Step steps[] = {
        {"M", WriteResult::refused(QStringLiteral("опрос не запущен")), 1},
        {"M", WriteResult::failed(QStringLiteral("Соединение разорвано")), 1}, // another reason, same episode
        {"M", WriteResult::failed(QStringLiteral("Нет соединения")), 1},
        {"M", WriteResult::unknown(QStringLiteral("нет ответа")), 2},          // went out: told in the episode
        {"M", WriteResult::unknown(QStringLiteral("нет ответа")), 3},          // and every time
        {"M", WriteResult::failed(QStringLiteral("Нет соединения")), 3},       // the episode goes on
        {"N", WriteResult::failed(QStringLiteral("Нет соединения")), 4},       // another variable
        {"M", WriteResult::ok(), 4},                                            // taken: the episode ends
        {"M", WriteResult::unknown(QStringLiteral("нет ответа")), 5},
        {"M", WriteResult::notSent(QStringLiteral("срок истёк")), 6},          // no episode was under way
        // An issuer's write the device took ends the episode as well; one it
        // did not take is the issuer's to tell, and ends nothing.
        {"M", WriteResult::failed(QStringLiteral("Нет соединения")), 6, Issuer},
        {"M", WriteResult::failed(QStringLiteral("Нет соединения")), 6},
        {"M", WriteResult::ok(), 6, Issuer},
        {"M", WriteResult::failed(QStringLiteral("Нет соединения")), 7},
        // A project loaded or polling started anew: every episode ends.
        {"N", WriteResult::failed(QStringLiteral("Нет соединения")), 7},
        {"", WriteResult::ok(), 7, EpisodesEnd},
        {"M", WriteResult::failed(QStringLiteral("Нет соединения")), 8},
        {"N", WriteResult::failed(QStringLiteral("Нет соединения")), 9},
    };
    int heardByIssuer = 0;
    for (const Step& st : steps) {
        SCOPED_TRACE(std::string(st.variable) + " " + st.outcome.reason.toStdString() + " by " + std::to_string(st.by));
        if (st.by == EpisodesEnd) {
            rt.EndWriteFailureEpisodes();
        } else {
            WriteDone done;
            if (st.by == Issuer)
                done = [&](const WriteResult&) { ++heardByIssuer; };
            rt.WriteVariableByName(QString::fromLatin1(st.variable), QStringLiteral("3"), done);
            through.answer(st.outcome);
        }
        EXPECT_EQ(told.size(), st.told) << told.join(QLatin1Char('|')).toStdString();
    }
    EXPECT_EQ(heardByIssuer, 2);
    EXPECT_TRUE(told[0].contains(QStringLiteral("опрос не запущен")));
    EXPECT_TRUE(told[1].contains(QStringLiteral("результат неизвестен: нет ответа"))) << told[1].toStdString();

    // An issuer that follows the outcome hears it; the runtime tells nothing.
    told.clear();
    QList<WriteResult> heard;
    for (int i = 0; i < 2; ++i) {
        rt.WriteVariableByName(QStringLiteral("M"), QStringLiteral("4"), [&](const WriteResult& r) { heard << r; });
        through.answer(WriteResult::failed(QStringLiteral("Исключение 4")));
    }
    ASSERT_EQ(heard.size(), 2);
    EXPECT_EQ(heard[0].reason, QStringLiteral("Исключение 4"));
    EXPECT_TRUE(told.isEmpty());
}

TEST(RuntimeWrites, FailureTextsSayWhatIsKnown)
{
    EXPECT_EQ(Runtime::writeFailureText(WriteResult::refused(QStringLiteral("опрос не запущен"))),
              QStringLiteral("опрос не запущен"));
    EXPECT_EQ(Runtime::writeFailureText(WriteResult::failed(QStringLiteral("устройство ответило кодом 2: недопустимый адрес"))),
              QStringLiteral("Запись — не выполнена: устройство ответило кодом 2: недопустимый адрес"));
    // What is known of a write that may have been done is said as it is.
    EXPECT_EQ(Runtime::writeFailureText(WriteResult::unknown(QString())),
              QStringLiteral("Запись — результат неизвестен: нет ответа"));
    EXPECT_EQ(Runtime::writeFailureText(WriteResult::unknown(QStringLiteral("ответ искажён"))),
              QStringLiteral("Запись — результат неизвестен: ответ искажён"));
    EXPECT_EQ(Runtime::writeFailureText(WriteResult::unknown(QStringLiteral("устройство ответило кодом 5: команда принята и выполняется"))),
              QStringLiteral("Запись — результат неизвестен: устройство ответило кодом 5: команда принята и выполняется"));
    EXPECT_EQ(Runtime::writeFailureText(WriteResult::notSent(QStringLiteral("срок истёк"))),
              QStringLiteral("Запись — не отправлена: срок истёк"));
    EXPECT_TRUE(Runtime::writeFailureText(WriteResult::ok()).isEmpty());
}

// Whatever throws after a write's outcome was given (the driver that gave
// it, or the issuer's own callback), the issuer hears it once.
TEST(RuntimeWrites, TheOutcomeIsGivenOnceWhateverThrows)
{
    struct Thrower : IWriteThrough {
        bool answerFirst = true;
        void WriteIniVariable(const QString&, const QString&) override {}
        void WriteToDevice(quint8, int, const QString&, const QString&, WriteDone done) override
        {
            if (answerFirst)
                done(WriteResult::ok(QStringLiteral("3")));
            throw std::runtime_error("driver fault");
        }
    };
    struct Case {
        const char* what;
        bool driverAnswersFirst;
        bool issuerThrows;
        WriteResult::Kind heard;
    };
    const Case cases[] = {
        {"the driver throws after its answer", true, false, WriteResult::Kind::Taken},
        {"the issuer's callback throws", true, true, WriteResult::Kind::Taken},
        {"the driver throws before any answer", false, false, WriteResult::Kind::Failed},
        {"the driver throws first, then the issuer", false, true, WriteResult::Kind::Failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Runtime rt;
        Thrower through;
        through.answerFirst = c.driverAnswersFirst;
        rt.setWriteThrough(&through);
        Tx2 v;
        v.Perem = QStringLiteral("M");
        v.slot = VarType::ModbusDevice;
        ASSERT_GT(rt.vars().add(v), 0);
        QList<WriteResult> heard;
        EXPECT_NO_THROW(rt.WriteVariableByName(QStringLiteral("M"), QStringLiteral("3"), [&](const WriteResult& r) {
            heard << r;
            if (c.issuerThrows)
                throw std::runtime_error("issuer fault");
        }));
        ASSERT_EQ(heard.size(), 1);
        EXPECT_EQ(heard[0].kind, c.heard);
    }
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

// Switching commands of switch pictures and the set-point entry of value
// texts, answered through the scripted dialogs.
#include <Dialogs.h>
#include <ElementClasses.h>
#include <EventJournal.h>
#include <Runtime.h>
#include <SwitchCommand.h>
#include <TStaticTextVs.h>
#include <TdialogSwitch.h>
#include <TimageVS.h>

#include <QPushButton>

#include <QImage>
#include <functional>
#include <gtest/gtest.h>

using namespace elements;
using Kind = SwitchOutcome::Kind;

namespace {

const QString kConfirm = QStringLiteral("Подтверждение операции");
const QString kInterlock = QStringLiteral("Блокировка");
const QString kChoose = QStringLiteral("Выберите операцию");

struct Fixture {
    Runtime rt;
    kvx::ScopedDialogs dialogs;
    ScopedEventJournal journal;
    TimageVS pic;
    QStringList writes; // "name=value" in order

    Fixture()
    {
        add(QStringLiteral("Q1"), QStringLiteral("0"), QStringLiteral("Выключатель Q1"));
        add(QStringLiteral("Q1_TU"), QString());
        add(QStringLiteral("Blk"), QStringLiteral("0"));
        rt.setChangeHandler([this](const QString& n, int, const QString&, const QString&, const QString& v) {
            writes << n + QLatin1Char('=') + v;
        });
        pic.SetSwitch(true);
        pic.SetNamePerem(QStringLiteral("Q1"));
        pic.setNamePeremTU(QStringLiteral("Q1_TU"));
        pic.setBlokirovkaON(QStringLiteral("Blk"));
        pic.setBlokirovkaOFF(QStringLiteral("Blk"));
        pic.setActionMessageON(QStringLiteral("Включить Q1?"));
        pic.setActionMessageOFF(QStringLiteral("Отключить Q1?"));
        QImage on(8, 8, QImage::Format_RGB32), off(8, 8, QImage::Format_RGB32);
        on.fill(Qt::red);
        off.fill(Qt::green);
        pic.PicOn()->setImage(on);
        pic.PicOFF()->setImage(off);
    }
    void add(const QString& name, const QString& value, const QString& rus = QString())
    {
        Tx2 v;
        v.Perem = name;
        v.ValueStr = value;
        v.Rus_name = rus;
        v.slot = VarType::Constant;
        rt.vars().add(v);
    }
    void set(const QString& name, const QString& value) { rt.vars().at(rt.vars().indexOf(name)).ValueStr = value; }
    QStringList captions() const
    {
        QStringList out;
        for (const auto& q : dialogs.fake.asked)
            out << q.caption;
        return out;
    }
    QStringList journalTexts() const
    {
        QStringList out;
        for (const auto& e : journal.journal.ofKind(RecordingEventJournal::Entry::Event))
            out << e.name + QLatin1Char(':') + e.text;
        return out;
    }
};

struct Case {
    const char* what;
    std::function<void(Fixture&)> setup;
    QList<int> answers;
    Kind kind;
    QStringList writes;
    QStringList captions;
    QStringList journal;
};

} // namespace

TEST(SwitchCommandTest, CommandVariableConfirmationAndInterlock)
{
    const QString on = QStringLiteral("Q1_TU=True");
    const QString off = QStringLiteral("Q1_TU=False");
    const QString onLine = QStringLiteral("Q1_TU:Команда Включить");
    const QList<Case> cases = {
        {"confirmed, interlock open", {}, {kvx::MbYes}, Kind::Sent, {on}, {kConfirm}, {onLine}},
        {"confirmation refused", {}, {kvx::MbNo}, Kind::Declined, {}, {kConfirm}, {}},
        {"interlocked, override refused", [](Fixture& f) { f.set(QStringLiteral("Blk"), QStringLiteral("1")); },
         {kvx::MbYes, kvx::MbNo}, Kind::Interlocked, {}, {kConfirm, kInterlock}, {}},
        {"interlocked, operator overrides", [](Fixture& f) { f.set(QStringLiteral("Blk"), QStringLiteral("True")); },
         {kvx::MbYes, kvx::MbYes}, Kind::Sent, {on}, {kConfirm, kInterlock},
         {QStringLiteral("Q1_TU:Команда Включить: блокировка снята оператором"), onLine}},
        {"interlock input missing forbids", [](Fixture& f) { f.set(QStringLiteral("Blk"), QStringLiteral("???")); },
         {kvx::MbYes, kvx::MbYes}, Kind::Interlocked, {}, {kConfirm, kInterlock},
         {QStringLiteral("Q1_TU:Команда Включить запрещена: Нет значений сигналов блокировки (???)")}},
        {"interlock input bad forbids", [](Fixture& f) { f.set(QStringLiteral("Blk"), QStringLiteral("??")); },
         {kvx::MbYes, kvx::MbYes}, Kind::Interlocked, {}, {kConfirm, kInterlock},
         {QStringLiteral("Q1_TU:Команда Включить запрещена: Сигналы блокировки недостоверны (??)")}},
        {"interlock that cannot be evaluated forbids",
         [](Fixture& f) { f.pic.setBlokirovkaON(QStringLiteral("Blk/0")); }, {kvx::MbYes, kvx::MbYes},
         Kind::Interlocked, {}, {kConfirm, kInterlock}, {}},
        {"0.999 does not block", [](Fixture& f) { f.set(QStringLiteral("Blk"), QStringLiteral("0.999")); },
         {kvx::MbYes}, Kind::Sent, {on}, {kConfirm}, {onLine}},
        {"switching off uses the off texts", [](Fixture& f) { f.pic.SetOnOff(1); }, {kvx::MbYes}, Kind::Sent, {off},
         {kConfirm}, {QStringLiteral("Q1_TU:Команда Отключить")}},
        {"no confirmation text: no question", [](Fixture& f) { f.pic.setActionMessageON(QString()); }, {},
         Kind::Sent, {on}, {}, {onLine}},
        {"state neither on nor off", [](Fixture& f) { f.pic.SetOnOff(5); }, {}, Kind::Nothing, {}, {}, {}},
        {"state variable unknown: no command from the state kept",
         [](Fixture& f) { f.pic.applyVariableValue(QStringLiteral("Q1"), QStringLiteral("??")); }, {kvx::MbYes},
         Kind::StateUnknown, {}, {QStringLiteral("Предупреждение")}, {}},
        {"state variable never read: the same",
         [](Fixture& f) { f.pic.applyVariableValue(QStringLiteral("Q1"), QStringLiteral("???")); }, {kvx::MbYes},
         Kind::StateUnknown, {}, {QStringLiteral("Предупреждение")}, {}},
        {"read again: the command follows it",
         [](Fixture& f) {
             f.pic.applyVariableValue(QStringLiteral("Q1"), QStringLiteral("???"));
             f.pic.applyVariableValue(QStringLiteral("Q1"), QStringLiteral("0"));
         },
         {kvx::MbYes}, Kind::Sent, {on}, {kConfirm}, {onLine}},
        {"operator may not act", [](Fixture& f) { f.rt.setControlCheck([](bool) { return false; }); }, {},
         Kind::NotAllowed, {}, {}, {}},
        {"command variable missing: not shown as done",
         [](Fixture& f) { f.pic.setNamePeremTU(QStringLiteral("Nobody")); }, {kvx::MbYes}, Kind::Failed, {},
         {kConfirm, QStringLiteral("Ошибка")}, {QStringLiteral("Nobody:Nobody Команда Включить — не выполнена: нет переменной или элемента с именем «Nobody»")}},
    };
    for (const Case& c : cases) {
        Fixture f;
        if (c.setup)
            c.setup(f);
        f.dialogs.fake.messageAnswers = c.answers;
        f.dialogs.fake.defaultAnswer = kvx::MbCancel;
        const int before = f.pic.OnOff();
        const SwitchOutcome o = SwitchClick(&f.pic, f.rt);
        EXPECT_EQ(o.kind, c.kind) << c.what;
        EXPECT_EQ(f.writes, c.writes) << c.what;
        EXPECT_EQ(f.captions(), c.captions) << c.what;
        if (!c.journal.isEmpty() || c.kind != Kind::Interlocked)
            EXPECT_EQ(f.journalTexts(), c.journal) << c.what;
        EXPECT_EQ(f.pic.OnOff(), before) << c.what; // the picture waits for the device
        EXPECT_EQ(f.rt.vars().at(1).ValueStr, QStringLiteral("0")) << c.what; // the state variable is untouched
    }
}

TEST(SwitchCommandTest, OperationDialogWritesTheStateVariable)
{
    const QList<Case> cases = {
        {"on, confirmed", {}, {kvx::MbYes, kvx::MbYes}, Kind::Sent, {QStringLiteral("Q1=True")}, {kChoose, kConfirm},
         {QStringLiteral("Q1:Команда Включить")}},
        {"off, confirmed", {}, {kvx::MbNo, kvx::MbYes}, Kind::Sent, {QStringLiteral("Q1=False")},
         {kChoose, kConfirm}, {QStringLiteral("Q1:Команда Отключить")}},
        {"cancelled", {}, {kvx::MbCancel}, Kind::Declined, {}, {kChoose}, {}},
        {"confirmation refused", {}, {kvx::MbYes, kvx::MbNo}, Kind::Declined, {}, {kChoose, kConfirm}, {}},
        {"interlock on this path too", [](Fixture& f) { f.set(QStringLiteral("Blk"), QStringLiteral("1")); },
         {kvx::MbNo, kvx::MbYes, kvx::MbNo}, Kind::Interlocked, {}, {kChoose, kConfirm, kInterlock}, {}},
        {"missing interlock input forbids", [](Fixture& f) { f.set(QStringLiteral("Blk"), QStringLiteral("???")); },
         {kvx::MbYes, kvx::MbYes}, Kind::Interlocked, {}, {kChoose, kConfirm, kInterlock},
         {QStringLiteral("Q1:Команда Включить запрещена: Нет значений сигналов блокировки (???)")}},
        {"no state variable: nothing written", [](Fixture& f) { f.pic.SetNamePerem(QString()); },
         {kvx::MbYes, kvx::MbYes}, Kind::Nothing, {}, {kChoose, kConfirm}, {}},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.pic.setAsk_before_Switch(true); // the command variable is then not used
        if (c.setup)
            c.setup(f);
        f.dialogs.fake.messageAnswers = c.answers;
        f.dialogs.fake.defaultAnswer = kvx::MbCancel;
        const SwitchOutcome o = SwitchClick(&f.pic, f.rt);
        EXPECT_EQ(o.kind, c.kind) << c.what;
        EXPECT_EQ(f.writes, c.writes) << c.what;
        EXPECT_EQ(f.captions(), c.captions) << c.what;
        EXPECT_EQ(f.journalTexts(), c.journal) << c.what;
    }
    // The dialog names the object by its descriptive name.
    Fixture f;
    f.pic.setAsk_before_Switch(true);
    f.dialogs.fake.messageAnswers = {kvx::MbCancel};
    SwitchClick(&f.pic, f.rt);
    ASSERT_FALSE(f.dialogs.fake.asked.isEmpty());
    EXPECT_EQ(f.dialogs.fake.asked.first().text, QStringLiteral("Выключатель Q1"));
}

TEST(SwitchCommandTest, LocalToggleChangesThePictureOnlyWhenTheWriteWent)
{
    struct Toggle {
        const char* what;
        QString namePerem;
        QString blk;
        int onOff;
        Kind kind;
        int onOffAfter;
        QStringList writes;
    };
    const QList<Toggle> cases = {
        {"on", QStringLiteral("Q1"), QStringLiteral("0"), 0, Kind::Sent, 1, {QStringLiteral("Q1=True")}},
        {"off", QStringLiteral("Q1"), QStringLiteral("0"), 1, Kind::Sent, 0, {QStringLiteral("Q1=False")}},
        {"missing interlock input", QStringLiteral("Q1"), QStringLiteral("???"), 0, Kind::Interlocked, 0, {}},
        {"variable missing", QStringLiteral("Nobody"), QStringLiteral("0"), 0, Kind::Failed, 0, {}},
        {"no variable: the picture is its own state", QString(), QStringLiteral("???"), 0, Kind::Toggled, 1, {}},
        {"state unknown: nothing sent", QStringLiteral("Q1"), QStringLiteral("0"), 0, Kind::StateUnknown, 0, {}},
    };
    for (const Toggle& c : cases) {
        Fixture f;
        f.pic.setNamePeremTU(QString());
        f.pic.SetNamePerem(c.namePerem);
        f.pic.SetOnOff(c.onOff);
        if (c.kind == Kind::StateUnknown)
            f.pic.applyVariableValue(c.namePerem, QStringLiteral("??"));
        f.set(QStringLiteral("Blk"), c.blk);
        f.dialogs.fake.defaultAnswer = kvx::MbOk;
        EXPECT_EQ(SwitchClick(&f.pic, f.rt).kind, c.kind) << c.what;
        EXPECT_EQ(f.pic.OnOff(), c.onOffAfter) << c.what;
        EXPECT_EQ(f.writes, c.writes) << c.what;
        if (c.onOffAfter != c.onOff) {
            const QRgb want = c.onOffAfter ? qRgb(255, 0, 0) : qRgb(0, 255, 0);
            EXPECT_EQ(f.pic.Picture()->image().pixel(4, 4), want) << c.what;
        }
    }
}

TEST(SetPointEntryTest, TypedValuesAreWrittenWithAPoint)
{
    struct Entry { const char* answer; bool written; const char* value; bool message; };
    const Entry cases[] = {
        {"12,5", true, "12.5", false},
        {"7.25", true, "7.25", false},
        {"abc", false, "", true},
        {"\x01", false, "", false}, // cancelled
        {"", false, "", false},
    };
    for (const Entry& c : cases) {
        Fixture f;
        TStaticTextVs t;
        t.SetUstavka(true);
        t.SetNamePerem(QStringLiteral("Q1"));
        f.dialogs.fake.inputAnswers = {QString::fromUtf8(c.answer)};
        EXPECT_EQ(SetPointEntry(t, f.rt), c.written) << c.answer;
        EXPECT_EQ(f.writes, c.written ? QStringList{QStringLiteral("Q1=") + QString::fromUtf8(c.value)} : QStringList())
            << c.answer;
        bool shown = false;
        for (const auto& q : f.dialogs.fake.asked)
            shown |= q.text == QStringLiteral("Неверное значение!");
        EXPECT_EQ(shown, c.message) << c.answer;
    }
}

TEST(SwitchCommandTest, RunModeHandlersOfElementControls)
{
    Fixture f;
    f.pic.setHelpKeyword(QStringLiteral("line1\r\n\r\nline3"));
    f.dialogs.fake.messageAnswers = {kvx::MbYes};
    QStringList order;
    f.rt.setChangeHandler([&](const QString& n, int, const QString&, const QString&, const QString& v) {
        order << n + QLatin1Char('=') + v;
    });
    const SwitchOutcome o = RunModeClick(&f.pic, f.rt, [&](const QString& lines) { order << lines; });
    EXPECT_EQ(o.kind, Kind::Sent);
    EXPECT_EQ(order, (QStringList{QStringLiteral("line1\r\n\r\nline3"), QStringLiteral("Q1_TU=True")}));

    // A plain picture only runs its script.
    f.pic.SetSwitch(false);
    order.clear();
    EXPECT_EQ(RunModeClick(&f.pic, f.rt, [&](const QString& lines) { order << lines; }).kind, Kind::Nothing);
    EXPECT_EQ(order.size(), 1);

    // Value texts: archive of a variable archived on change, set points by any button.
    TStaticTextVs t;
    t.SetNamePerem(QStringLiteral("Q1"));
    QStringList opened;
    auto open = [&](const QString& n) { opened << n; };
    EXPECT_FALSE(RunModeMouseDown(&t, Qt::LeftButton, f.rt, open));
    f.rt.vars().at(1).ArchIzmen = 1;
    EXPECT_FALSE(RunModeMouseDown(&t, Qt::RightButton, f.rt, open));
    EXPECT_TRUE(RunModeMouseDown(&t, Qt::LeftButton, f.rt, open));
    EXPECT_EQ(opened, QStringList{QStringLiteral("Q1")});
    t.SetUstavka(true);
    f.dialogs.fake.inputAnswers = {QStringLiteral("3,5")};
    EXPECT_TRUE(RunModeMouseDown(&t, Qt::RightButton, f.rt, open));
    EXPECT_EQ(order.last(), QStringLiteral("Q1=3.5"));
}

TEST(SwitchDialogTest, ThreeChoicesAndNoDefaultButton)
{
    TdialogSwitch d;
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Выберите операцию"));
    EXPECT_EQ(d.OKBtn->text(), QStringLiteral("Включить"));
    EXPECT_EQ(d.Button1->text(), QStringLiteral("Отключить"));
    EXPECT_EQ(d.CancelBtn->text(), QStringLiteral("Отменить"));
    for (QPushButton* b : {d.OKBtn, d.Button1, d.CancelBtn})
        EXPECT_FALSE(b->isDefault() || b->autoDefault());
    d.Button1->click();
    EXPECT_EQ(d.result(), int(TdialogSwitch::No));
    d.OKBtn->click();
    EXPECT_EQ(d.result(), int(TdialogSwitch::Yes));
    d.CancelBtn->click();
    EXPECT_EQ(d.result(), int(TdialogSwitch::Cancel));
}

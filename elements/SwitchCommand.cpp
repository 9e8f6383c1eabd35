#include "SwitchCommand.h"
#include "TStaticTextVs.h"
#include "TdialogSwitch.h"
#include "TimageVS.h"

#include <Dialogs.h>
#include <EventJournal.h>
#include <FailureWords.h>
#include <OperatorCommands.h>
#include <QtDialogs.h>
#include <Runtime.h>
#include <ValueRules.h>

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QLabel>
#include <memory>

namespace elements {

namespace {

const QString kConfirmCaption = QStringLiteral("Подтверждение операции");
const QString kInterlockCaption = QStringLiteral("Блокировка");

// A line about a command in the event journal: in variable form when the
// variable exists, else plain with its name in front.
void journalNote(Runtime& rt, const QString& name, const QString& text, const QString& value)
{
    const int i = rt.vars().indexOf(name);
    if (i)
        eventJournal().WriteEventJournal(name, i, false, text, value);
    else
        eventJournal().WriteEventJournal(name, 0, true, name + QLatin1Char(' ') + text, value);
}

QString commandWords(const QString& value)
{
    return switchCommandText(value);
}

// The operator confirms the action message, when there is one.
bool confirmed(const QString& message)
{
    if (message.isEmpty())
        return true;
    return kvx::dialogs().messageBox(message, kConfirmCaption, kvx::MsgIcon::Question, kvx::MbYes | kvx::MbNo)
        == kvx::MbYes;
}

// The interlock of a command that is about to be sent. Exactly 1 forbids it
// unless the operator overrides (journalled); an interlock that cannot be
// verified (inputs "???" or "??", unknown names, a failed evaluation)
// forbids it outright.
bool interlockPasses(Runtime& rt, const QString& expression, const QString& variable, const QString& value)
{
    const InterlockCheck c = CheckInterlock(rt, expression);
    switch (c.verdict) {
    case InterlockCheck::Clear:
        return true;
    case InterlockCheck::Interlocked:
        if (kvx::dialogs().messageBox(QStringLiteral("Недопустимая операция. Вы действительно хотите продолжить?"),
                                      kInterlockCaption, kvx::MsgIcon::Error, kvx::MbYes | kvx::MbNo)
            != kvx::MbYes)
            return false;
        journalNote(rt, variable, commandWords(value) + QStringLiteral(": блокировка снята оператором"), value);
        return true;
    case InterlockCheck::Unverifiable:
        journalNote(rt, variable, commandWords(value) + QStringLiteral(" запрещена: ") + c.reason, value);
        kvx::dialogs().messageBox(c.reason + QStringLiteral(". Операция запрещена."), kInterlockCaption,
                                  kvx::MsgIcon::Error, kvx::MbOk);
        return false;
    }
    return false;
}

// A message for the operator about a command's outcome: an error for a
// command the device certainly did not carry out, a warning for one it may
// have carried out (its outcome is unknown).
struct OutcomeMessage {
    QString text;
    bool mayBeDone = false;
};

void show(const OutcomeMessage& m)
{
    if (m.mayBeDone)
        kvx::dialogs().messageBox(m.text, QStringLiteral("Предупреждение"), kvx::MsgIcon::Warning, kvx::MbOk);
    else
        kvx::dialogs().messageBox(m.text, QStringLiteral("Ошибка"), kvx::MsgIcon::Error, kvx::MbOk);
}

// Shown once the current event is done: an outcome from a device comes in
// the middle of the Modbus master's work.
void showLater(const OutcomeMessage& m)
{
    QTimer::singleShot(0, QCoreApplication::instance(), [m] { show(m); });
}

// What the operator knows the command's target by: the name its journal
// lines give it (object and descriptive name, else the variable's tag).
QString targetName(const Runtime& rt, const QString& variable)
{
    const int i = rt.vars().indexOf(variable);
    if (!i)
        return variable;
    const Tx2& v = rt.vars().at(i);
    const QString name = (v.Obj_Rus_Name + QLatin1Char(' ') + (v.Rus_name.isEmpty() ? v.Perem : v.Rus_name)).trimmed();
    return name.isEmpty() ? variable : name;
}

// What the operator writes to a device: `what` names it in the journal
// and messages ("Команда Включить", "Уставка 5"), `notDone` the words of a
// write the device did not carry out ("не выполнена", "не записана"), and
// `refusedText` the message of one that could not be passed on at all.
struct OperatorWrite {
    QString what;
    QString notDone;
    QString refusedText;
};

// Writes an operator's value. `taken` runs only once the device took it;
// a write refused, failed or never answered is journalled and told with
// what is known of it ("не выполнена", "результат неизвестен", "не
// отправлена"), naming the target as its journal lines do; one that may
// have been carried out as a warning, not an error. An outcome that comes back before the write returns
// (nothing went out, or a driver that answers at once) is told here, in
// front of the click; a later one from the event loop. False when the
// outcome, known at once, is that the device did not take it.
// `write`, when given, carries the value to a target that a write by name
// does not reach as such (a drawn element clicked) and hands on its outcome.
bool writeForOperator(Runtime& rt, const QString& variable, const QString& value, const OperatorWrite& w,
                      std::function<void()> taken, const std::function<void(WriteDone)>& write = {})
{
    struct Pending {
        bool issuing = true;
        bool failedAtOnce = false;
        OutcomeMessage message;
    };
    auto pending = std::make_shared<Pending>();
    QPointer<Runtime> guard(&rt);
    const WriteDone onOutcome = [guard, variable, value, w, taken = std::move(taken),
                                             pending](const WriteResult& r) {
        if (!guard)
            return;
        if (r.taken()) {
            if (taken)
                taken();
            return;
        }
        journalNote(*guard, variable, r.sentence(w.what, w.notDone), value);
        const QString target = targetName(*guard, variable);
        OutcomeMessage message;
        message.mayBeDone = r.kind == WriteResult::Kind::Unknown;
        message.text = r.kind == WriteResult::Kind::Refused
            ? w.refusedText + target + (r.reason.isEmpty() ? QString() : QStringLiteral(": ") + kvx::afterColon(r.reason))
            : r.sentence(w.what + QStringLiteral(" (") + target + QLatin1Char(')'), w.notDone);
        if (message.mayBeDone)
            message.text += QStringLiteral(".\nУстройство могло её выполнить: его состояние покажет следующий опрос.");
        if (pending->issuing) {
            pending->failedAtOnce = true;
            pending->message = message;
            return;
        }
        showLater(message);
    };
    if (write)
        write(onOutcome);
    else
        rt.WriteVariableByName(variable, value, onOutcome);
    pending->issuing = false;
    if (!pending->failedAtOnce)
        return true;
    show(pending->message);
    return false;
}

// Writes a command. It is journalled as a command ("Команда Включить")
// only when its device took it, and `taken` runs then.
bool send(Runtime& rt, const QString& variable, const QString& value, std::function<void()> taken = {},
          const std::function<void(WriteDone)>& write = {})
{
    QPointer<Runtime> guard(&rt);
    return writeForOperator(rt, variable, value,
                            {commandWords(value), QStringLiteral("не выполнена"),
                             QStringLiteral("Команда не отправлена: ")},
                            [guard, variable, value, taken = std::move(taken)] {
                                if (!guard)
                                    return;
                                LogSwitchCommand(*guard, variable, value);
                                if (taken)
                                    taken();
                            },
                            write);
}

SwitchOutcome outcome(SwitchOutcome::Kind kind, const QString& variable = QString(), const QString& value = QString())
{
    SwitchOutcome o;
    o.kind = kind;
    o.variable = variable;
    o.value = value;
    return o;
}

// Confirmation (when asked), interlock, write and journal of one command;
// `taken` runs once the device has taken it.
SwitchOutcome command(Runtime& rt, const QString& variable, bool on, const QString& message,
                      const QString& interlock, bool askConfirmation, std::function<void()> taken = {})
{
    const QString value = on ? QStringLiteral("True") : QStringLiteral("False");
    if (askConfirmation && !confirmed(message))
        return outcome(SwitchOutcome::Declined, variable, value);
    if (!interlockPasses(rt, interlock, variable, value))
        return outcome(SwitchOutcome::Interlocked, variable, value);
    if (!send(rt, variable, value, std::move(taken)))
        return outcome(SwitchOutcome::Failed, variable, value);
    return outcome(SwitchOutcome::Sent, variable, value);
}

// A command chosen from the state a picture shows would be a guess while
// that state is unknown: the operator is told, nothing is sent.
SwitchOutcome stateUnknown(const QString& name)
{
    kvx::dialogs().messageBox(QStringLiteral("Состояние «%1» неизвестно: команда не отправлена").arg(name),
                              QStringLiteral("Предупреждение"), kvx::MsgIcon::Warning, kvx::MbOk);
    return outcome(SwitchOutcome::StateUnknown, name);
}

// A locally toggled picture shows its new state.
void showToggled(TimageVS& p, bool on)
{
    p.SetOnOff(on ? 1 : 0);
    p.Picture()->assign(on ? *p.PicOn() : *p.PicOFF());
}

} // namespace

SwitchChoice chooseSwitchOperation(const QString& label)
{
    kvx::IUserDialogs& d = kvx::dialogs();
    if (dynamic_cast<kvx::QtDialogs*>(&d) && qobject_cast<QApplication*>(QCoreApplication::instance())) {
        TdialogSwitch dlg(QApplication::activeWindow());
        dlg.Label1->setText(label);
        switch (dlg.exec()) {
        case TdialogSwitch::Yes: return SwitchChoice::On;
        case TdialogSwitch::No: return SwitchChoice::Off;
        default: return SwitchChoice::Cancel;
        }
    }
    switch (d.messageBox(label, QStringLiteral("Выберите операцию"), kvx::MsgIcon::Question,
                         kvx::MbYes | kvx::MbNo | kvx::MbCancel)) {
    case kvx::MbYes: return SwitchChoice::On;
    case kvx::MbNo: return SwitchChoice::Off;
    default: return SwitchChoice::Cancel;
    }
}

SwitchOutcome RunSwitchSequence(TimageVS& p, Runtime& rt)
{
    if (!p.Switch())
        return outcome(SwitchOutcome::Nothing);
    if (!rt.CheckControlAllowed(true))
        return outcome(SwitchOutcome::NotAllowed);

    // Local toggle: the picture is its own state.
    if (p.NamePeremTU().isEmpty() && !p.Ask_before_Switch()) {
        if (p.OnOff() != 0 && p.OnOff() != 1)
            return outcome(SwitchOutcome::Nothing);
        const bool on = p.OnOff() == 0;
        if (!p.NamePerem().isEmpty() && p.StateUnknown())
            return stateUnknown(p.NamePerem());
        if (p.NamePerem().isEmpty()) {
            showToggled(p, on);
            return outcome(SwitchOutcome::Toggled);
        }
        // The picture shows nothing that was not done: it turns when the
        // device has taken the command.
        QPointer<TimageVS> picture(&p);
        return command(rt, p.NamePerem(), on, QString(), on ? p.BlokirovkaON() : p.BlokirovkaOFF(), false,
                       [picture, on] {
                           if (picture)
                               showToggled(*picture, on);
                       });
    }

    // The operation dialog: the command goes to the state variable.
    if (p.Ask_before_Switch()) {
        QString label = GetRusName(rt, p.NamePerem());
        if (label.isEmpty())
            label = p.NamePerem();
        const SwitchChoice choice = chooseSwitchOperation(label);
        if (choice == SwitchChoice::Cancel)
            return outcome(SwitchOutcome::Declined);
        const bool on = choice == SwitchChoice::On;
        if (!confirmed(on ? p.ActionMessageON() : p.ActionMessageOFF()))
            return outcome(SwitchOutcome::Declined, p.NamePerem());
        if (p.NamePerem().isEmpty())
            return outcome(SwitchOutcome::Nothing);
        return command(rt, p.NamePerem(), on, QString(), on ? p.BlokirovkaON() : p.BlokirovkaOFF(), false);
    }

    // The command variable, by the state shown; the picture follows the
    // state variable when the device reports the new state.
    if (p.StateUnknown())
        return stateUnknown(p.NamePerem().isEmpty() ? p.NamePeremTU() : p.NamePerem());
    if (p.OnOff() == 1)
        return command(rt, p.NamePeremTU(), false, p.ActionMessageOFF(), p.BlokirovkaOFF(), true);
    if (p.OnOff() == 0)
        return command(rt, p.NamePeremTU(), true, p.ActionMessageON(), p.BlokirovkaON(), true);
    return outcome(SwitchOutcome::Nothing);
}

bool SendSwitchCommand(Runtime& rt, const QString& name, const QString& value,
                       const std::function<void(WriteDone)>& write)
{
    return send(rt, name, value, {}, write);
}

SwitchOutcome SwitchClick(QObject* sender, Runtime& rt)
{
    auto* p = qobject_cast<TimageVS*>(sender);
    if (!p || !p->Switch())
        return outcome(SwitchOutcome::Nothing);
    return RunSwitchSequence(*p, rt);
}

bool SetPointEntry(TStaticTextVs& t, Runtime& rt)
{
    if (!t.Ustavka())
        return false;
    // A set point is a command like any other.
    if (!rt.CheckControlAllowed(true))
        return false;
    QString answer;
    if (!kvx::dialogs().inputQuery(QStringLiteral("Введите новое значение"), QString(), answer) || answer.isEmpty())
        return false;
    QString value;
    if (!parseSetPointAnswer(answer, value)) {
        kvx::dialogs().showMessage(QStringLiteral("Неверное значение!"));
        return false;
    }
    if (t.NamePerem().isEmpty())
        return false;
    return writeForOperator(rt, t.NamePerem(), value,
                            {QStringLiteral("Уставка ") + value, QStringLiteral("не записана"),
                             QStringLiteral("Значение не записано: ")},
                            {});
}

SwitchOutcome RunModeClick(QObject* control, Runtime& rt, const std::function<void(const QString&)>& runActionScript)
{
    if (!control)
        return outcome(SwitchOutcome::Nothing);
    if (control->inherits("TDateTimePicker"))
        rt.lastDatePicker = control;
    const QVariant script = control->property("HelpKeyword");
    if (script.isValid() && runActionScript)
        runActionScript(script.toString());
    return SwitchClick(control, rt);
}

bool RunModeMouseDown(QObject* control, Qt::MouseButton button, Runtime& rt,
                      const std::function<void(const QString&)>& openArchive)
{
    auto* t = qobject_cast<TStaticTextVs*>(control);
    if (!t)
        return false;
    if (t->Ustavka())
        return SetPointEntry(*t, rt);
    if (button != Qt::LeftButton || t->NamePerem().isEmpty())
        return false;
    TFind_Val found;
    rt.FindVariableValue(t->NamePerem(), found);
    if (found.VarIndex <= 0 || !rt.vars().at(found.VarIndex).ArchIzmen || !openArchive)
        return false;
    openArchive(t->NamePerem());
    return true;
}

} // namespace elements

/*
 * Routes values between process variables and element controls, choosing each control's handling
 * by the class names it inherits. `collectBound` uses `bindingCount` to build the list of controls
 * bound to one variable name, and `UpdateBoundComponents` feeds each entry to `pushValue`.
 * `pushValue` either sets the class's value property or hands the text to `IValueTarget`.
 * `SendControlValue` goes the other way: it reads a track bar position or a dial or slider value
 * and writes it by name. The `Tag` echo mark, set around pushes into input controls and around
 * writes, keeps a pushed value from being written back.
 */
#include "ElementBinding.h"
#include "ValueRules.h"

#include <Formats.h>
#include <Runtime.h>

#include <QMetaObject>
#include <QVariant>
#include <algorithm>
#include <climits>

namespace elements {

namespace {

// Uses `QObject::inherits`, so a class derived from any listed name also matches, not just the
// exact class.
bool inheritsAny(const QObject* o, std::initializer_list<const char*> classes)
{
    for (const char* c : classes)
        if (o->inherits(c))
            return true;
    return false;
}

bool isTrackBar(const QObject* o) { return inheritsAny(o, {"TTrackBarVs", "TPTrackBarVs"}); }
bool isProgress(const QObject* o) { return inheritsAny(o, {"TProgressBarVs", "TProgressCyl"}); }
bool isAnalogG(const QObject* o)
{
    return inheritsAny(o, {"TAbAnalogGControl", "TAbValueInd", "TAbBar", "TAbVBar", "TAbHBar", "TAbThermometer",
                           "TAbTank", "TAbVMeter", "TAbHMeter", "TAb120Meter", "TAb180Meter", "TAb270Meter"});
}
bool isAnalogC(const QObject* o)
{
    return inheritsAny(o, {"TAbAnalogCControl", "TAbDial", "TAbGearDial", "TAbHSlider", "TAbVSlider"});
}
bool isStatusInt(const QObject* o) { return inheritsAny(o, {"TAbLED", "TAbRockerSwitch", "TAbToggleSwitch"}); }
bool isMiniTrend(const QObject* o) { return o->inherits("TAbMiniTrend"); }
bool isTrend(const QObject* o) { return o->inherits("TAbTrend"); }
bool isOwnRuled(const QObject* o) { return inheritsAny(o, {"TimageVS", "TStaticTextVs", "TRxSwitch"}); }
bool isRxSwitch(const QObject* o) { return o->inherits("TRxSwitch"); }

// A property the class lacks gives an invalid `QVariant`, and so an empty string, which never
// matches a non-empty name.
QString text(const QObject* o, const char* prop)
{
    return o->property(prop).toString();
}

double num(const QString& v, double d)
{
    double x = 0;
    return kvx::TryStrToFloat(v, x) ? x : d;
}

// The rounded value is clamped into `int` range, so 1e12 becomes `INT_MAX` instead of wrapping.
int nearest(double x)
{
    const qint64 r = kvx::BankersRound(x);
    return int(std::clamp<qint64>(r, INT_MIN, INT_MAX));
}

// The eight name properties of a trend widget, scanned in order by `bindingCount`; a single match
// is enough.
const char* const kTrendNames[] = {"NamePerem", "NamePerem2", "NamePerem3", "NamePerem4",
                                   "NamePerem5", "NamePerem6", "NamePerem7", "NamePerem8"};

// Sets a property under the echo mark.
void setMarked(QObject* c, const char* prop, const QVariant& v)
{
    // The change handler and `SendControlValue` both see `Tag` 1234 while the property is set and
    // do not write the value back. Afterwards `Tag` becomes 0, not its earlier value.
    c->setProperty("Tag", kEchoTag);
    c->setProperty(prop, v);
    c->setProperty("Tag", 0);
}

} // namespace

bool isBindable(const QObject* c)
{
    return c && (isTrackBar(c) || isProgress(c) || isAnalogG(c) || isAnalogC(c) || isStatusInt(c) || isMiniTrend(c)
                 || isTrend(c) || isOwnRuled(c));
}

bool isSchemeOwnClass(const QObject* c)
{
    return c && (isTrackBar(c) || isProgress(c) || isOwnRuled(c));
}

int bindingCount(const QObject* c, const QString& name)
{
    if (name.isEmpty() || !isBindable(c))
        return 0;
    if (isMiniTrend(c))
        return int(text(c, "NamePerem") == name) + int(text(c, "NamePerem2") == name);
    // A trend counts once even when several of its eight names equal `name`, unlike the mini trend
    // just above.
    if (isTrend(c)) {
        for (const char* p : kTrendNames)
            if (text(c, p) == name)
                return 1;
        return 0;
    }
    return text(c, "NamePerem") == name ? 1 : 0;
}

void collectBound(const QObjectList& components, const QString& name, QList<QPointer<QObject>>& list)
{
    if (name.isEmpty())
        return;
    // Walks backwards, so the list runs from the last component to the first. A mini trend bound
    // twice is appended twice and later receives each value twice.
    for (qsizetype k = components.size() - 1; k >= 0; --k) {
        QObject* c = components[k];
        for (int n = bindingCount(c, name); n > 0; --n)
            list.append(c);
    }
}

// A numeric control whose variable has no value ("???") or a bad one ("??")
// keeps its last position and is marked, so that no real 0 is shown; the
// first number clears the mark. True when the value was such a state.
bool markValueState(QObject* c, const QString& value)
{
    const bool state = isStateText(value);
    if (!state && !c->property(kReadProperty).toBool())
        c->setProperty(kReadProperty, true);
    const QVariant old = c->property(kValueStateProperty);
    if (state || (old.isValid() && !old.toString().isEmpty())) {
        c->setProperty(kValueStateProperty, state ? value : QString());
        if (c->isWidgetType())
            QMetaObject::invokeMethod(c, "update");
    }
    return state;
}

void pushValue(QObject* c, const QString& name, const QString& value, bool ownClassesOnly)
{
    if (!c)
        return;
    // With `ownClassesOnly`, only progress bars and track bars get the state marking. Instrument
    // widgets are left to their own handling.
    const bool numeric = isProgress(c) || isTrackBar(c)
        || (!ownClassesOnly && (isAnalogC(c) || isAnalogG(c) || isStatusInt(c)));
    if (numeric && markValueState(c, value))
        return;
    // A switch that implements `IValueTarget` falls through to the own-rules branch below instead.
    if (isRxSwitch(c) && !dynamic_cast<IValueTarget*>(c)) {
        // A two-glyph switch without rules of its own: by its level
        // properties; no value or a bad one marks its glyph, state kept.
        if (markValueState(c, value))
            return;
        bool on = false;
        // `rxSwitchState` fails when the value is not a number or `HiLevel` is not above
        // `LoLevel`; `StateOn` then keeps its value.
        if (rxSwitchState(value, c->property("LoLevel").toDouble(), c->property("HiLevel").toDouble(),
                          c->property("InRegion").toBool(), on))
            c->setProperty("StateOn", on);
        return;
    }
    if (isProgress(c)) {
        // A progress bar takes no operator input, so it needs no mark. A track bar does, or its
        // change handler would write the pushed position back.
        c->setProperty("Position", nearest(num(value, 0)));
    } else if (isTrackBar(c)) {
        setMarked(c, "Position", nearest(num(value, 0)));
    } else if (isOwnRuled(c)) {
        if (auto* t = dynamic_cast<IValueTarget*>(c))
            t->applyVariableValue(name, value);
    } else if (ownClassesOnly) {
        return;
    } else if (isAnalogC(c)) {
        setMarked(c, "Value", float(num(value, 0)));
    } else if (isAnalogG(c)) {
        c->setProperty("Value", float(num(value, 0)));
    } else if (isStatusInt(c)) {
        // The two-state texts are the states themselves.
        const int word = value == QLatin1String("True") ? 1 : value == QLatin1String("False") ? 0 : nearest(num(value, 0));
        c->setProperty("StatusInt", word);
    } else if (isMiniTrend(c) || isTrend(c)) {
        // The trend widgets take channel values through their own interface.
        if (auto* t = dynamic_cast<IValueTarget*>(c))
            t->applyVariableValue(name, value);
    }
}

void UpdateBoundComponents(const QList<QPointer<QObject>>& list, const QString& name, const QString& value,
                           bool ownClassesOnly)
{
    for (const QPointer<QObject>& c : list)
        if (c)
            pushValue(c, name, value, ownClassesOnly);
}

bool SendControlValue(QObject* c, const AllowCheck& allowed, const WriteByName& write)
{
    // `allowed` is asked with `false`, so it does not offer a login. A refusal ends the send
    // before the control's class is even checked.
    if (!c || (allowed && !allowed(false)))
        return false;
    const bool track = isTrackBar(c);
    if (!track && !isAnalogC(c))
        return false;
    const QString name = text(c, "NamePerem");
    if (name.isEmpty() || c->property("Tag").toInt() == kEchoTag)
        return false;
    // A 32-bit real holds 7 significant digits: 59.8 is written as "59.8",
    // not as the 59.7999992370605 of its binary form.
    const QString value = track ? QString::number(c->property("Position").toInt())
                                : kvx::FloatToStrG(double(c->property("Value").toFloat()), 7);
    QPointer<QObject> guard(c);
    c->setProperty("Tag", kEchoTag);
    if (write)
        write(name, value);
    if (guard) // the write may have run a script that removed the control
        guard->setProperty("Tag", 0);
    return true;
}

bool SendControlValue(QObject* c, Runtime& runtime)
{
    // A marked control is refused before `allowed` runs, so a system push never triggers the
    // permission check.
    if (!c || c->property("Tag").toInt() == kEchoTag)
        return false;
    bool refused = false;
    const bool sent = SendControlValue(
        c,
        [&runtime, &refused](bool offer) {
            refused = !runtime.CheckControlAllowed(offer);
            return !refused;
        },
        [&runtime, c](const QString& n, const QString& v) {
            // A move the device did not take shows the device's value
            // again; its failure is reported as any background write's.
            QPointer<Runtime> rt(&runtime);
            QPointer<QObject> control(c);
            // The variable index is looked up when the write is issued and captured for the later
            // report.
            const int index = runtime.vars().indexOf(n);
            // The result arrives through the callback. Both the runtime and the control are held
            // by `QPointer`, since either may be gone by then.
            runtime.WriteVariableByName(n, v, [rt, control, n, v, index](const WriteResult& r) {
                if (!rt)
                    return;
                rt->ReportBackgroundWrite(n, index, v, r);
                // When the device did not take the value and the control still exists, the
                // variable's current value is read and pushed back. This happens only when
                // `VarIndex` is positive.
                if (r.taken() || !control)
                    return;
                TFind_Val found;
                rt->FindVariableValue(n, found);
                if (found.VarIndex > 0)
                    pushValue(control, n, found.ValueText);
            });
        });
    // A refused move shows the variable's value again, not the operator's.
    const QString name = text(c, "NamePerem");
    // On a refusal, the operator's moved position is replaced by the variable's current value,
    // provided the control is bound and found.
    if (refused && !name.isEmpty() && isBindable(c)) {
        TFind_Val found;
        runtime.FindVariableValue(name, found);
        if (found.VarIndex > 0)
            pushValue(c, name, found.ValueText);
    }
    return sent;
}

QString statusHintText(const QObject* c)
{
    if (!c)
        return QString();
    // `isValid` tells a class without the property apart from an empty one; an empty hint falls
    // through to `NamePerem`.
    const QVariant h = c->property("HintOnStatusBar");
    if (h.isValid() && !h.toString().isEmpty())
        return h.toString();
    const QVariant n = c->property("NamePerem");
    return n.isValid() ? n.toString() : QString();
}

} // namespace elements

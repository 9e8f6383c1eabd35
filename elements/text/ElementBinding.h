#pragma once
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

class Runtime;

// Binding of element controls to process variables. A control names its
// variable in `NamePerem` (a mini trend also in `NamePerem2`, the trend widget
// in `NamePerem2` to `NamePerem8`); names compare exactly, letter case included.
// Values pushed by the system into an input control are marked by its `Tag`
// 1234 while the push lasts; the control's change handler writes operator
// input back to the variable only when the mark is absent.
namespace elements {

constexpr qint32 kEchoTag = 1234;

// Implemented by element classes whose value rules are their own (switch
// pictures, value texts, two-glyph switches): the binding calls it with the
// new value text.
class IValueTarget {
public:
    virtual ~IValueTarget() = default;
    virtual void applyVariableValue(const QString& name, const QString& value) = 0;
};

// A class that takes part in binding (the class or one it derives from).
bool isBindable(const QObject* control);
// The classes the scheme window's own value operation handles.
bool isSchemeOwnClass(const QObject* control);

// How many times `control` stands in the bound list of `name`: 0 or 1, a mini
// trend whose two names both equal `name` twice. An empty name binds nothing.
int bindingCount(const QObject* control, const QString& name);

// Appends the controls among `components` bound to `name`, taken from the
// last component to the first.
void collectBound(const QObjectList& components, const QString& name, QList<QPointer<QObject>>& list);

// Pushes the value text of variable `name` into one control by its class.
// `ownClassesOnly`: the scheme window's value operation, which leaves the
// instrument widgets alone.
void pushValue(QObject* control, const QString& name, const QString& value, bool ownClassesOnly = false);
// Pushes into every control of a bound list, in list order; removed controls are skipped.
void UpdateBoundComponents(const QList<QPointer<QObject>>& list, const QString& name, const QString& value,
                           bool ownClassesOnly = false);

// Operator input on an input control (track bars, dials, sliders): when the
// operator may act (`allowed(false)`), the control has a variable and is not
// marked, its position (integer text) or value (general number text) is
// written by name with the mark set for the duration of the write.
using AllowCheck = std::function<bool(bool offerLogin)>;
using WriteByName = std::function<void(const QString& name, const QString& value)>;
bool SendControlValue(QObject* control, const AllowCheck& allowed, const WriteByName& write);
// The same against the run-time core.
bool SendControlValue(QObject* control, Runtime& runtime);

// The status bar text of a control: `HintOnStatusBar` when the class has it
// and it is not empty, else `NamePerem` when it has that, else empty.
QString statusHintText(const QObject* control);

} // namespace elements

/*
 * Handles a scheme window's run-mode values. A SchemeValueDisplay is kept as a named child of its
 * TForm1; of() finds it or makes it. ApplyVariableValue converts a variable's text, shows it in
 * the bound controls, writes the slave image and runs the on-change script, checking after each
 * outward call that the index still names the same variable. OpenDdeLinks opens links whose change
 * callbacks go to DdeClientItemChange, which updates a variable or an element state and redraws.
 * OpcDrawnElements defers each OPC variable change through the event loop, then sets the matching
 * sourceKind-14 elements in every window.
 */
#include "ValueDisplay.h"
#include "TForm1.h"

#include <ChangePipeline.h>
#include <Dde.h>
#include <Formats.h>
#include <Runtime.h>

#include <QMdiArea>

SchemeValueDisplay::SchemeValueDisplay(TForm1& window, Runtime& rt)
    : QObject(&window), m_window(window), m_rt(rt)
{
    // of() finds the instance by this name; with another name each call would make a new display.
    setObjectName(QStringLiteral("SchemeValueDisplay"));
}

SchemeValueDisplay::~SchemeValueDisplay() = default;

SchemeValueDisplay& SchemeValueDisplay::of(TForm1& window, Runtime& rt)
{
    // Only direct children are searched; a new display is parented to the window, so it is deleted
    // with it.
    if (auto* d = window.findChild<SchemeValueDisplay*>(QStringLiteral("SchemeValueDisplay"),
                                                        Qt::FindDirectChildrenOnly))
        return *d;
    return *new SchemeValueDisplay(window, rt);
}

void SchemeValueDisplay::ShowValueInControls(const QList<QPointer<QObject>>& list, const QString& name,
                                             const QString& value)
{
    if (scheme::IPlacedControls* controls = m_window.placedControls())
        controls->showValue(list, name, value);
}

void SchemeValueDisplay::ApplyVariableValue(const QString& nameArg, int index, const QString& scriptArg,
                                            const QString& oldTextArg, const QString& value)
{
    // Callers pass fields of records that the steps below may change.
    const QString name = nameArg;
    const QString script = scriptArg;
    const QString oldText = oldTextArg;
    VariableTable& vars = m_rt.vars();
    ChangePipeline& pipe = m_rt.pipeline();
    // Rechecked after conversion and after showing values, because those calls may change the
    // table; when slot `index` no longer holds `name`, the operation stops there.
    auto isVariable = [&] { return index > 0 && vars.validIndex(index) && vars.at(index).Perem == name; };
    auto runScript = [&](const QString& text) {
        // A script of five characters or fewer counts as none. The runtime's current-variable
        // fields are set before RunScriptList so the script can read name, index, old and new
        // text.
        if (script.size() <= 5)
            return;
        m_rt.CurVarName = name;
        m_rt.CurVarIndex = index;
        m_rt.CurVarOld = oldText;
        m_rt.CurVarNew = text;
        if (pipe.RunScriptList)
            pipe.RunScriptList(script, text);
    };

    if (name.isEmpty() || !isVariable()) {
        // A drawn element's state: no variable is addressed by its number.
        if (oldText != value)
            runScript(value);
        return;
    }

    // 1. The conversion formula; the table keeps two decimals, the text
    //    passed on keeps all of them ("???"/"??" when it cannot be computed).
    QString out = value;
    // Without a conversion formula the raw text is passed on unchanged.
    if (pipe.hasConversion(index))
        out = pipe.ConvertVariableValue(index, value);
    if (!isVariable())
        return;

    // 2. Nothing new since the change detection last accepted a value.
    if (vars.at(index).ValueStr == vars.prevValue(index))
        return;

    // 3. The bound controls and the Modbus slave images.
    const QList<QPointer<QObject>> bound = vars.at(index).BoundList;
    // `bound` is a copy of the list taken before display, so a change to the record while controls
    // are updated does not affect this loop.
    ShowValueInControls(bound, name, out);
    if (!isVariable())
        return;
    pipe.WriteSlaveImage(index, out);

    // 4. The on-change script.
    runScript(out);
}

void SchemeValueDisplay::OpenDdeLinks()
{
    // Closing first means a second call replaces the links instead of adding duplicates.
    CloseDdeLinks();
    // Each Link is heap-allocated, so the raw pointer captured by the callback stays valid while
    // m_links grows.
    auto open = [this](Link::Kind kind, int index, const QString& name, const QString& service, const QString& topic,
                       const QString& item) -> Link& {
        auto l = std::make_unique<Link>();
        l->kind = kind;
        l->index = index;
        l->name = name;
        l->link = kvx::dde().openLink(service, topic, item);
        Link* raw = l.get();
        l->link->onChange = [this, raw](kvx::DdeLink&) { DdeClientItemChange(*raw); };
        m_links.push_back(std::move(l));
        return *raw;
    };
    VariableTable& vars = m_rt.vars();
    for (int i = 1; i <= vars.count(); ++i) {
        const Tx2& v = vars.at(i);
        if (v.slot != VarType::Dde)
            continue;
        Link& l = open(Link::Variable, i, v.Perem, v.AppName, v.TopicName, v.ItemName);
        // Reads the current value at once instead of waiting for the first change from the link.
        DdeClientItemChange(l); // the first value at once ("???" while unlinked)
    }
    const scheme::SchemeModel& m = m_window.model();
    for (int n = 1; n <= m.elementCount; ++n) {
        const scheme::ret& e = m.element(n);
        // Only used picture elements with the DiscreteInput role and sourceKind 2 get a link;
        // source1..3 serve as service, topic and item.
        if (e.used && e.kind == scheme::Kind::Picture && e.role == scheme::Role::DiscreteInput && e.sourceKind == 2)
            open(Link::Element, n, e.name, e.source1, e.source2, e.source3);
    }
}

void SchemeValueDisplay::CloseDdeLinks()
{
    // Callbacks are cleared before the links are dropped, so a link kept alive elsewhere cannot
    // call into a destroyed Link.
    for (auto& l : m_links)
        l->link->onChange = nullptr;
    m_links.clear();
}

void SchemeValueDisplay::DdeClientItemChange(const Link& l)
{
    if (l.kind == Link::Variable) {
        VariableTable& vars = m_rt.vars();
        int i = l.index;
        // The stored index may no longer name the variable; it is then looked up by name, and 0
        // means it is gone.
        if (!vars.validIndex(i) || vars.at(i).Perem != l.name)
            i = vars.indexOf(l.name);
        if (!i)
            return;
        Tx2& v = vars.at(i);
        v.ValueStr = l.link->isLinked() ? l.link->text() : ValueText::Missing;
        const QString prev = vars.prevValue(i);
        if (v.ValueStr != prev) {
            const QString name = v.Perem, script = v.Script, text = v.ValueStr;
            m_rt.ProcessVariableChange(name, i, script, prev, text);
            // prevValue is updated only when the slot still holds the same variable after the
            // change was processed.
            if (vars.validIndex(i) && vars.at(i).Perem == name)
                vars.prevValue(i) = vars.at(i).ValueStr;
        }
        m_window.DrawScheme();
        return;
    }
    scheme::SchemeModel& m = m_window.model();
    const int n = l.index;
    if (!m.usedElement(n))
        return;
    const QStringList lines = l.link->lines();
    const QString first = lines.isEmpty() ? QString() : lines.first();
    scheme::ret& e = m.element(n);
    // A text that begins with neither "0" nor "1" ("???" from a lost link)
    // leaves the state as it is.
    if (first.startsWith(QLatin1Char('0')))
        e.state = 0;
    else if (first.startsWith(QLatin1Char('1')))
        e.state = 1;
    // The previous state follows the current one even when the text left it unchanged.
    m.setPreviousState(n, e.state);
    m_window.DrawScheme();
}

OpcDrawnElements::OpcDrawnElements(QMdiArea* area, Runtime& rt, QObject* parent)
    : QObject(parent), m_area(area), m_rt(rt)
{
}

void OpcDrawnElements::showHeldValues()
{
    const VariableTable& vars = m_rt.vars();
    for (int i = 1; i <= vars.count(); ++i)
        if (vars.at(i).slot == VarType::Opc)
            show(vars.at(i).Perem, vars.at(i).ValueStr);
}

void OpcDrawnElements::takeChange(const VariableChange& change)
{
    if (change.var->slot != VarType::Opc)
        return;
    // The name and value are captured by copy; the element is set only if run mode is still on
    // when the queued call runs.
    QMetaObject::invokeMethod(this, [this, name = change.var->Perem, value = *change.value] {
        if (m_rt.ProcessMode)
            show(name, value);
    }, Qt::QueuedConnection);
}

void OpcDrawnElements::show(const QString& name, const QString& value)
{
    if (name.isEmpty() || !m_area)
        return;
    const QList<TForm1*> windows = TForm1::windowsInStackOrder(m_area);
    // Each window is held by a QPointer so that one closed by a script is skipped.
    for (const QPointer<TForm1> w : windows) {
        // An element's script may have closed a window meanwhile.
        if (!w)
            continue;
        scheme::SchemeModel& m = w->model();
        bool changed = false;
        for (int e = 1; e <= m.elementCount && w; ++e) {
            if (!m.usedElement(e) || m.element(e).sourceKind != 14 || m.element(e).name != name)
                continue;
            const int old = m.element(e).state;
            const quint8 wasUnknown = m.element(e).badQuality;
            m.setStateFromSource(e, name, value);
            const scheme::ret& el = m.element(e);
            // A quality change alone triggers a redraw, but only a state change runs the script.
            changed = changed || el.badQuality != wasUnknown || el.state != old;
            if (el.state == old)
                continue;
            const int state = el.state;
            const QString script = el.script;
            // Old and new states are passed as text, e.g. previous 0 and new 1 give "0" and "1".
            SchemeValueDisplay::of(*w, m_rt).ApplyVariableValue(name, e, script, QString::number(m.previousState(e)),
                                                               QString::number(state));
            // The previous state is recorded only if the window and element survived the script.
            if (w && m.usedElement(e))
                m.setPreviousState(e, state);
        }
        if (changed && w)
            w->DrawScheme();
    }
}

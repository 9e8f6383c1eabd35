/*
 * Builds the main window's old-path link on the runtime and hooks it up. The link gets a
 * SchemeDisplay over the scheme windows, a warning callback and the run mode, and the menu action
 * N27Click opens the external devices dialog. SchemeDisplay walks the windows in stack order and
 * treats the last one as the target. Changed windows other than the target redraw at once, and
 * only the target's change is reported back. The returned write-through wraps the link and is
 * given `next`.
 */
#include "OldPathWiring.h"

#include "MainMenus.h"
#include "OldPathLink.h"
#include "TModBosProperies.h"
#include "RunMode.h"
#include "TForm1.h"
#include "TMain.h"
#include "ValueDisplay.h"

#include <Dialogs.h>
#include <Formats.h>

namespace korvex {
namespace {

using kvx::oldpath::IOldPathDisplay;

// The scheme windows of the main window as the hand-over sees them; the
// target is the most recently active window.
class SchemeDisplay : public IOldPathDisplay {
public:
    explicit SchemeDisplay(TMain& main) : m_main(main) {}

    // Returns true only when the target window changed; every other window that changed has
    // already redrawn itself here.
    bool updateDrawnElements(const QString& device, const PolledValue& polled, bool lastReplyFailed) override
    {
        bool targetChanged = false;
        const QList<TForm1*> all = windows();
        for (TForm1* w : all) {
            scheme::SchemeModel& m = w->model();
            // What the window shows changed: its state or whether it is known.
            bool changed = false;
            for (int e = 1; e <= m.elementCount; ++e) {
                if (!m.usedElement(e))
                    continue;
                scheme::ret& el = m.element(e);
                // A link-variable element is not polled; it shows the line itself: state 1 after a
                // failed reply, 0 otherwise.
                if (kvx::oldpath::isLinkVariableName(el.name)) {
                    const int state = lastReplyFailed ? 1 : 0;
                    changed = changed || el.state != state;
                    el.state = state;
                    continue;
                }
                int address = 0;
                if (!polledElement(el, device, &address))
                    continue;
                const std::optional<int> v = polled(el.source2, address);
                const int old = el.state;
                int state = old;
                // Only a polled 0 or 1 sets the state. Any other value, or no value, keeps the old
                // state. For example, with a good reply, v = 5 leaves the state as it was and
                // badQuality at 0.
                if (v && *v == 0)
                    state = 0;
                else if (v && *v == 1)
                    state = 1;
                const quint8 bad = (lastReplyFailed || !v) ? 1 : 0;
                changed = changed || el.badQuality != bad;
                el.badQuality = bad;
                if (state == old)
                    continue;
                el.state = state;
                // Name and script are copied before the call. Slot e is checked again after it, so
                // the previous state is stored only for an element still in use.
                const QString name = el.name, script = el.script;
                SchemeValueDisplay::of(*w, m_main.runtime())
                    .ApplyVariableValue(name, e, script, QString::number(m.previousState(e)), QString::number(state));
                if (m.usedElement(e))
                    m.setPreviousState(e, state);
                changed = true;
            }
            // Every window shows what it holds at once, not only the one
            // last active (which the caller draws).
            if (changed && w != all.last())
                w->DrawScheme();
            else if (changed)
                targetChanged = true;
        }
        return targetChanged;
    }

    void markDrawnElementsUnread() override
    {
        for (TForm1* w : windows()) {
            scheme::SchemeModel& m = w->model();
            bool changed = false;
            for (int e = 1; e <= m.elementCount; ++e) {
                // Passing the element's own source1 as the line means every polled element of any
                // line is marked bad quality. A window redraws only if some flag went from 0 to 1.
                if (!m.usedElement(e) || !polledElement(m.element(e), m.element(e).source1))
                    continue;
                changed = changed || !m.element(e).badQuality;
                m.element(e).badQuality = 1;
            }
            if (changed)
                w->DrawScheme();
        }
    }

    void repaintTarget() override
    {
        if (TForm1* w = target())
            w->DrawScheme();
    }

private:
    // A drawn element that takes the polled value of a register of line `device`.
    static bool polledElement(const scheme::ret& el, const QString& device, int* address = nullptr)
    {
        qint64 a = 0;
        // Accepts only source kind 11 on this line, with a non-empty source2 and a nonzero
        // register within ±65536. For example, " 40 " gives address 40, while "0" or "70000" is
        // refused.
        if (el.sourceKind != 11 || el.source1 != device || el.source2.trimmed().isEmpty()
            || !kvx::TryStrToInt(el.source3.trimmed(), a) || a == 0 || a > 65536 || a < -65536)
            return false;
        if (address)
            *address = int(a);
        return true;
    }
    QList<TForm1*> windows() const { return TForm1::windowsInStackOrder(m_main.mdiArea()); }
    TForm1* target() const
    {
        const QList<TForm1*> all = windows();
        return all.isEmpty() ? nullptr : all.last();
    }
    TMain& m_main;
};

} // namespace

OldPathParts installOldPathLink(TMain* main, IWriteThrough* next)
{
    auto* link = new kvx::oldpath::OldPathLink(main->runtime(), main);
    auto display = std::make_shared<SchemeDisplay>(*main);
    link->setDisplay(display.get());
    // The display lives as long as the link.
    QObject::connect(link, &QObject::destroyed, [display] {});
    link->warn = [main](const QString& text) {
        kvx::warnFromEventLoop(text, QStringLiteral("Korvex"), main);
    };
    link->install(main->runMode());
    // "Параметры связи с OPC-серверами и внешними устройствами".
    main->menus().setAction(QStringLiteral("N27Click"), [main] { ShowExternalDevices(main->runtime(), main); });
    OldPathParts parts;
    parts.link = link;
    parts.writes = std::make_shared<kvx::oldpath::OldPathWriteThrough>(*link, next);
    return parts;
}

} // namespace korvex

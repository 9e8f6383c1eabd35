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

    bool applyVariableValue(const QString& name, int index, const QString& script, const QString& previous,
                            const QString& value) override
    {
        TForm1* w = target();
        if (!w)
            return false;
        SchemeValueDisplay::of(*w, m_main.runtime()).ApplyVariableValue(name, index, script, previous, value);
        return true;
    }

    bool updateDrawnElements(const QString& device, const PolledValue& polled, bool lastReplyFailed) override
    {
        bool changed = false;
        for (TForm1* w : windows()) {
            scheme::SchemeModel& m = w->model();
            for (int e = 1; e <= m.elementCount; ++e) {
                if (!m.usedElement(e))
                    continue;
                scheme::ret& el = m.element(e);
                if (kvx::oldpath::isLinkVariableName(el.name)) {
                    el.state = lastReplyFailed ? 1 : 0;
                    continue;
                }
                qint64 a = 0;
                if (el.sourceKind != 11 || el.source1 != device || el.source2.trimmed().isEmpty()
                    || !kvx::TryStrToInt(el.source3.trimmed(), a) || a == 0 || a > 65536 || a < -65536)
                    continue;
                const std::optional<int> v = polled(el.source2, int(a));
                const int old = el.state;
                int state = old;
                if (v && *v == 0)
                    state = 0;
                else if (v && *v == 1)
                    state = 1;
                el.badQuality = (lastReplyFailed || !v) ? 1 : 0;
                if (state == old)
                    continue;
                el.state = state;
                const QString name = el.name, script = el.script;
                SchemeValueDisplay::of(*w, m_main.runtime())
                    .ApplyVariableValue(name, e, script, QString::number(m.previousState(e)), QString::number(state));
                if (m.usedElement(e))
                    m.setPreviousState(e, state);
                changed = true;
            }
        }
        return changed;
    }

    void repaintTarget() override
    {
        if (TForm1* w = target())
            w->DrawScheme();
    }

private:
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

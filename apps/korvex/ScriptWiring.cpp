/*
 * Adapts the main window to the scripting interface IScriptWindows and hands it to the script
 * procedures, and supplies the pick list used by the script editors. Windows are addressed by
 * their index in windowsInStackOrder, which is computed again on every call, so an index means
 * whichever window holds that place at the moment. An index out of range gives null, an empty
 * name, a zoom of 100, an empty list or no action. The adapter is owned by the returned pointer,
 * while the script procedures receive only its raw address.
 */
#include "ScriptWiring.h"

#include "StdControls.h"
#include "TControl.h"
#include "TForm1.h"

#include <QMdiArea>
#include <QMdiSubWindow>
#include <QStatusBar>

namespace korvex {
namespace {

class MainScriptWindows : public IScriptWindows {
public:
    MainScriptWindows(TMain* main, std::function<QObjectList(TForm1*)> placed, std::function<void(int)> showZoom)
        : m_main(main), m_placed(std::move(placed)), m_showZoom(std::move(showZoom)) {}

    QList<TForm1*> windows() const { return TForm1::windowsInStackOrder(m_main->mdiArea()); }
    TForm1* window(int w) const
    {
        const QList<TForm1*> all = windows();
        return w >= 0 && w < all.size() ? all[w] : nullptr;
    }

    int windowCount() const override { return int(windows().size()); }
    QString schemeName(int w) const override
    {
        TForm1* f = window(w);
        return f ? f->model().schemeName : QString();
    }
    int zoomPercent(int w) const override
    {
        TForm1* f = window(w);
        return f ? f->model().zoomPercent : 100;
    }
    // The zoom box is updated even when the index names no window.
    void setZoomPercent(int w, int percent) override
    {
        // A repaint takes the zoom from the main window's zoom box.
        if (m_showZoom)
            m_showZoom(percent);
        if (TForm1* f = window(w)) {
            f->model().zoomPercent = percent;
            f->DrawScheme();
        }
    }
    QObjectList components(int w) const override
    {
        TForm1* f = window(w);
        return f && m_placed ? m_placed(f) : QObjectList();
    }
    // The subwindow holding the form is restored from a minimized or maximized state, made active
    // and raised; nothing happens when none holds it.
    void bringToFront(int w) override
    {
        TForm1* f = window(w);
        if (!f)
            return;
        for (QMdiSubWindow* s : m_main->mdiArea()->subWindowList())
            if (s->widget() == f) {
                s->showNormal();
                m_main->mdiArea()->setActiveSubWindow(s);
                s->raise();
                return;
            }
    }
    void showZoomPercent(int percent) override
    {
        if (m_showZoom)
            m_showZoom(percent);
    }
    // Changing window flags hides a visible widget in Qt, so each window is shown maximized again
    // after getting its flag; every subwindow goes frameless, not only the scheme windows.
    void fullscreen() override
    {
        m_main->statusBar()->hide();
        m_main->setWindowFlag(Qt::FramelessWindowHint, true);
        m_main->showMaximized();
        for (QMdiSubWindow* s : m_main->mdiArea()->subWindowList()) {
            s->setWindowFlag(Qt::FramelessWindowHint, true);
            s->showMaximized();
        }
    }
    // Only text controls that have a font answer; on false, points is left untouched.
    bool fontSize(QObject* component, int& points) const override
    {
        auto* t = qobject_cast<TTextControl*>(component);
        if (!t || !t->Font())
            return false;
        points = t->Font()->Size();
        return true;
    }
    void setFontSize(QObject* component, int points) override
    {
        if (auto* t = qobject_cast<TTextControl*>(component); t && t->Font())
            t->Font()->setSize(points);
    }

private:
    TMain* m_main;
    std::function<QObjectList(TForm1*)> m_placed;
    std::function<void(int)> m_showZoom;
};

} // namespace

std::unique_ptr<IScriptWindows> installScriptWindows(TMain* main, std::function<QObjectList(TForm1*)> placed,
                                                     std::function<void(int percent)> showZoom)
{
    // placed is copied rather than moved because the pick-list callback below captures it as well.
    auto windows = std::make_unique<MainScriptWindows>(main, placed, std::move(showZoom));
    main->scriptProcedures().setWindows(windows.get());
    // The editors' pick list: drawn element names of every window, then the
    // names of its static texts, bitmap buttons, charts and date pickers
    // from the last component to the first.
    main->scripts().SchemePickNames = [main, placed] {
        QStringList names;
        const QList<TForm1*> all = TForm1::windowsInStackOrder(main->mdiArea());
        // Element names of all windows come first, then the component names of all windows;
        // nameless components are skipped and duplicates are kept.
        for (TForm1* w : all)
            for (int i = 1; i <= w->model().elementCount; ++i)
                if (w->model().validElement(i) && !w->model().element(i).name.isEmpty())
                    names << w->model().element(i).name;
        for (TForm1* w : all) {
            const QObjectList list = placed ? placed(w) : QObjectList();
            for (auto it = list.rbegin(); it != list.rend(); ++it) {
                QObject* c = *it;
                if (c->objectName().isEmpty())
                    continue;
                if (c->inherits("TStaticText") || c->inherits("TBitBtn") || c->inherits("TChart")
                    || c->inherits("TDateTimePicker"))
                    names << c->objectName();
            }
        }
        return names;
    };
    return windows;
}

} // namespace korvex

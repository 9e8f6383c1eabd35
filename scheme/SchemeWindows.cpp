/*
 * Lets the run-time core find drawn elements, bound controls and alarm lists by name across the
 * scheme windows of one MDI area. Every search walks `windows()`, which lists the windows from the
 * least recently active to the active one. Searches by name stop at the first window that holds
 * the name, so when several windows hold it, the earliest in that order wins. The area is held
 * through a QPointer: once the area is destroyed, `windows()` gives an empty list, and every
 * search finds nothing.
 */
#include "SchemeWindows.h"
#include "TForm1.h"

#include <QMdiArea>

QList<TForm1*> SchemeWindows::windows() const
{
    return TForm1::windowsInStackOrder(m_area);
}

bool SchemeWindows::findDrawnElement(const QString& name, int& state, bool& known)
{
    for (TForm1* w : windows()) {
        // `findElementByName` gives 0 when the window has no such element, so any nonzero number
        // is a hit.
        if (const int i = w->findElementByName(name)) {
            state = w->model().element(i).state;
            // `known` is true unless the element's quality is marked bad.
            known = !w->model().element(i).badQuality;
            return true;
        }
    }
    return false;
}

QList<QList<DrawnElementState>> SchemeWindows::drawnElementsByWindow()
{
    QList<QList<DrawnElementState>> out;
    for (TForm1* w : windows()) {
        QList<DrawnElementState> elements;
        const scheme::SchemeModel& m = w->model();
        // Elements are numbered 1..elementCount. Unused slots and unnamed elements are left out,
        // but every window still adds its list, even an empty one, so the outer index follows
        // `windows()` order.
        for (int i = 1; i <= m.elementCount; ++i)
            if (m.usedElement(i) && !m.element(i).name.isEmpty())
                elements.append({m.element(i).name, m.element(i).state});
        out.append(elements);
    }
    return out;
}

bool SchemeWindows::writeDrawnElement(const QString& name, const QString& value, WriteDone done)
{
    TForm1* w = nullptr;
    const int i = findDrawnElement(name, &w);
    if (!i)
        return false;
    // Only the window's state changes, by the value text; the previous state is set to the same
    // value. `done` then runs at once with success, before this returns.
    w->model().setStateByText(i, value);
    w->model().setPreviousState(i, w->model().element(i).state);
    if (done)
        done(WriteResult::ok());
    return true;
}

int SchemeWindows::findDrawnElement(const QString& name, TForm1** window) const
{
    for (TForm1* w : windows()) {
        if (const int i = w->findElementByName(name)) {
            *window = w;
            return i;
        }
    }
    return 0;
}

void SchemeWindows::setDrawnElementFromSource(const QString& name, int index, const QString& value)
{
    // The first window whose model takes the value ends the search; later windows are left
    // untouched.
    for (TForm1* w : windows())
        if (w->model().setStateFromSource(index, name, value))
            return;
}

void SchemeWindows::collectBoundComponents(const QString& name, QList<QPointer<QObject>>& list)
{
    if (name.isEmpty())
        return;
    // A child is bound when any of these properties holds exactly `name`. The `break` adds it
    // once, even if several properties match.
    static const char* const props[] = {"NamePerem", "NamePerem2", "NamePerem3", "NamePerem4",
                                        "NamePerem5", "NamePerem6", "NamePerem7", "NamePerem8"};
    for (TForm1* w : windows()) {
        const QObjectList children = w->children();
        // Children are walked from last to first, so within each window the list gets them in
        // reverse `children()` order.
        for (qsizetype k = children.size() - 1; k >= 0; --k) {
            QObject* c = children[k];
            for (const char* p : props) {
                const QVariant v = c->property(p);
                if (v.isValid() && v.toString() == name) {
                    list.append(c);
                    break;
                }
            }
        }
    }
}

QList<QPointer<QObject>> SchemeWindows::alarmListControls()
{
    QList<QPointer<QObject>> out;
    for (TForm1* w : windows())
        for (QObject* c : w->children())
            if (c->inherits("TAlarmListBox"))
                out.append(c);
    return out;
}

/*
 * Keeps the secondary windows of the main window inside its working area and lets Escape close
 * them. The keeper is a child of the main window and filters events for the whole application, so
 * it sees every widget's events. isToolWindow picks the top-level windows whose parent belongs to
 * the main window. On each Show event of such a window, keepInside recentres it when its top-left
 * corner lies outside the area. A plain Escape that reaches such a window, when the window is not
 * a dialog, closes it and is consumed.
 */
#include "ToolWindows.h"

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMenuBar>
#include <QStatusBar>

ToolWindowKeeper::ToolWindowKeeper(QMainWindow* main) : QObject(main), m_main(main)
{
    // Being an application-wide filter, eventFilter runs for every event of every object, so the
    // cheap type checks there come first.
    qApp->installEventFilter(this);
}

bool ToolWindowKeeper::isToolWindow(const QWidget* w) const
{
    if (!w->isWindow() || w == m_main)
        return false;
    const Qt::WindowType type = w->windowType();
    if (type != Qt::Window && type != Qt::Tool && type != Qt::Dialog)
        return false;
    const QWidget* parent = w->parentWidget();
    // A window opened from another secondary window does not count: its parent's window() is that
    // secondary window, not the main window.
    return parent && parent->window() == m_main;
}

void ToolWindowKeeper::keepInside(QWidget* w) const
{
    if (!m_main->isVisible())
        return;
    // The working area: the main window's central part between its menu bar
    // and its status bar, in screen coordinates.
    const QWidget* central = m_main->centralWidget();
    // With no central widget, the whole main window's geometry serves as the area.
    const QRect area = central ? QRect(central->mapToGlobal(QPoint(0, 0)), central->size()) : m_main->geometry();
    // Only the top-left corner is tested, so a window that starts inside but runs past the edge
    // stays where it is.
    if (area.isEmpty() || area.contains(w->pos()))
        return;
    // Before the first show the frame geometry may not yet include decorations, so the larger of
    // frame and client size is used.
    const QSize size = w->frameGeometry().size().expandedTo(w->size());
    // Example: area 800×600 at (0, 50) with a 300×200 window gives x = 250, y = 50 + 200 = 250. A
    // window wider than the area gets an offset of 0, which pins it to the area's left edge
    // instead of moving it off-screen.
    const int x = area.left() + qMax(0, (area.width() - size.width()) / 2);
    const int y = area.top() + qMax(0, (area.height() - size.height()) / 2);
    w->move(x, y);
}

bool ToolWindowKeeper::eventFilter(QObject* watched, QEvent* e)
{
    // The static_cast below is only valid because of this check.
    if (!watched->isWidgetType())
        return false;
    auto* w = static_cast<QWidget*>(watched);
    if (e->type() == QEvent::Show && isToolWindow(w)) {
        keepInside(w);
    } else if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape
               && static_cast<QKeyEvent*>(e)->modifiers() == Qt::NoModifier && isToolWindow(w)
               && !qobject_cast<QDialog*>(w)) {
        // The key reached the window itself: nothing inside it took it.
        w->close();
        // Returning true consumes the key, so nothing else handles the Escape after the window
        // closes.
        return true;
    }
    return false;
}

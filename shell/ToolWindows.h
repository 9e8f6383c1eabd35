#pragma once
#include <QObject>

class QMainWindow;
class QWidget;

// The windows of the main window (alarms, OPC view, archive, graph, object
// editor, the Modbus and IEC 104 windows, dialogs): each opens inside the
// main window's working area, below its menu bar, wherever it was asked to
// open (a window that already stands inside the area stays where it is);
// Escape that nothing inside a window takes closes it (a dialog cancels
// itself on Escape already).
class ToolWindowKeeper : public QObject {
    Q_OBJECT
public:
    explicit ToolWindowKeeper(QMainWindow* main);

    // Moves `w` inside the main window's working area when its top left
    // corner lies outside it.
    void keepInside(QWidget* w) const;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    bool isToolWindow(const QWidget* w) const;
    QMainWindow* m_main;
};

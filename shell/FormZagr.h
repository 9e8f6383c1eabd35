#pragma once
#include <QDialog>

// The loading notice shown while a project loads at start.
class TForm_Zagr : public QDialog {
    Q_OBJECT
public:
    explicit TForm_Zagr(QWidget* parent = nullptr);
    // Shows the notice and paints it at once: the load that follows keeps
    // the thread from painting until it is done. Waits (a second at most)
    // for the window system to put the window on screen; user input waits
    // meanwhile.
    void showPainted();
};

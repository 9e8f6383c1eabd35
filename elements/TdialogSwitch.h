#pragma once
#include <QDialog>

class QLabel;
class QPushButton;

// The operation dialog of a switch picture: the object's name and the
// choice "Включить" (result Yes), "Отключить" (No) or "Отменить" (Cancel, Esc).
class TdialogSwitch : public QDialog {
    Q_OBJECT
public:
    enum Result { Cancel = 0, Yes = 1, No = 2 };
    explicit TdialogSwitch(QWidget* parent = nullptr);

    QLabel* Label1 = nullptr;
    QPushButton* OKBtn = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* CancelBtn = nullptr;
};

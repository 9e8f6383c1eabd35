#pragma once
#include <QDialog>

// The loading notice shown while a project loads at start.
class TForm_Zagr : public QDialog {
    Q_OBJECT
public:
    explicit TForm_Zagr(QWidget* parent = nullptr);
};

#pragma once
#include <QDialog>

class QComboBox;
class QLineEdit;
class QPushButton;

// The log-in form: the operator chooses (or types) a login and types the
// password, which is shown as stars.
class TDialog_regist : public QDialog {
    Q_OBJECT
public:
    explicit TDialog_regist(QWidget* parent = nullptr);

    QComboBox* Name_User = nullptr;
    QLineEdit* Password_User = nullptr;
    QPushButton* OKBtn = nullptr;
    QPushButton* CancelBtn = nullptr;
};

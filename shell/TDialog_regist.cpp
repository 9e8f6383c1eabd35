/*
 * Builds the log-in form in code: a prompt and an editable user combo box, then a prompt and a
 * password field that masks its input, then standard OK and Cancel buttons wired to accept and
 * reject.
 */
#include "TDialog_regist.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

TDialog_regist::TDialog_regist(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("Dialog_regist"));
    setWindowTitle(QStringLiteral("Регистрация пользователя"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Выберите пользователя:"), this));
    Name_User = new QComboBox(this);
    Name_User->setObjectName(QStringLiteral("Name_User"));
    Name_User->setEditable(true);
    // Typed text stays only as the combo's current text and is never added to its list of logins.
    Name_User->setInsertPolicy(QComboBox::NoInsert);
    Name_User->setMinimumWidth(260);
    layout->addWidget(Name_User);
    layout->addWidget(new QLabel(QStringLiteral("Введите пароль:"), this));
    Password_User = new QLineEdit(this);
    Password_User->setObjectName(QStringLiteral("Password_User"));
    Password_User->setEchoMode(QLineEdit::Password);
    layout->addWidget(Password_User);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // The buttons belong to the box, so its accepted and rejected signals close the dialog; the
    // object names make them findable by name.
    OKBtn = buttons->button(QDialogButtonBox::Ok);
    OKBtn->setObjectName(QStringLiteral("OKBtn"));
    CancelBtn = buttons->button(QDialogButtonBox::Cancel);
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

#pragma once
#include "Users.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

class Runtime;

// Who may send commands: the user table, the log-in of an operator, the
// control check that commands from schemes and scripts ask, and the edit
// password. Clear-text passwords pass through here only to be hashed or
// compared; they are wiped right after.
class OperatorAccess {
public:
    explicit OperatorAccess(Runtime& rt);

    // The log-in form: offered the logins of the table in order; false when
    // cancelled, else the chosen or typed login and the typed password.
    using LoginForm = std::function<bool(const QStringList& logins, QString& login, QString& password)>;
    void setLoginForm(LoginForm form) { m_form = std::move(form); }

    // The log-in dialog; true when an operator was logged in. A wrong
    // log-in says "Неправильный пароль" and logs out whoever was logged in.
    bool LogInOperator();
    // The same without the form: the first user with this exact login whose
    // password matches. The password is wiped.
    bool logIn(const QString& login, QString& password);
    // May a command be sent now? With `askLogin` the log-in is offered when
    // nobody is logged in and the project asks for an operator.
    bool CheckControlAllowed(bool askLogin);
    // "Сброс регистрации".
    void N108Click();

    // "Установить пароль на редактирование": a masked entry typed twice;
    // an empty answer or Cancel in the first box removes the edit password,
    // a mismatch or a password the code page cannot spell changes nothing.
    void N103Click();

    enum class NewPassword { Given, Empty, Cancelled, Refused };
    // Asks for a new password twice (masked) and gives its digest when both
    // answers agree. Empty and Cancelled tell what the first box got;
    // Refused: a mismatch, a cancelled second box or a character the code
    // page lacks, already told to the operator.
    static NewPassword askNewPassword(const QString& caption, const QString& prompt, QString& digest);

    // The user table from the rows of the settings grid: rows without a login
    // or without a password are dropped. False, with a message for the
    // operator, when more than the table's 70 remain (nothing is changed).
    static bool usersFromRows(const QList<TUsers>& rows, QList<TUsers>& users, QString* message);
    void setUsers(const QList<TUsers>& users);
    QList<TUsers> users() const;

private:
    Runtime& m_rt;
    LoginForm m_form;
};

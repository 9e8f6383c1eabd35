/*
 * Keeps who is logged in and the edit password for the run-time core. The user table lives in
 * Runtime::Users slots 1..UserCount, and every method here reads or rewrites it there. Logging in
 * matches a login and password against that table and leaves the result in
 * Runtime::CurrentOperator. CheckControlAllowed then consults CurrentOperator, and N108Click
 * clears it.
 */
#include "OperatorAccess.h"

#include "Dialogs.h"
#include "Runtime.h"

namespace {

const QString kPasswordCaption = QStringLiteral("Введите пароль");

} // namespace

OperatorAccess::OperatorAccess(Runtime& rt)
    : m_rt(rt)
{
}

bool OperatorAccess::logIn(const QString& login, QString& password)
{
    bool found = false;
    // Every user is tried, so of two users with the same login the first whose password matches
    // wins; slot 0 is never used.
    for (int i = 1; i <= m_rt.UserCount && i <= UserSlots; ++i) {
        const TUsers& u = m_rt.Users[size_t(i)];
        if (u.Login != login)
            continue;
        if (passwordMatches(password, u.Digest)) {
            found = true;
            break;
        }
    }
    // Wiped whether or not a match was found.
    wipePassword(password);
    // A failed log-in also logs out whoever was logged in before.
    m_rt.CurrentOperator = found ? login : QString();
    return found;
}

bool OperatorAccess::LogInOperator()
{
    QStringList logins;
    for (int i = 1; i <= m_rt.UserCount && i <= UserSlots; ++i)
        logins << m_rt.Users[size_t(i)].Login;
    QString login, password;
    // With no form installed, or the form cancelled, logIn is not called, so an operator already
    // logged in stays logged in.
    if (!m_form || !m_form(logins, login, password)) {
        wipePassword(password);
        return false;
    }
    if (logIn(login, password))
        return true;
    kvx::dialogs().messageBox(QStringLiteral("Неправильный пароль"), QStringLiteral("Регистрация"), kvx::MsgIcon::Warning,
                              kvx::MbOk);
    return false;
}

bool OperatorAccess::CheckControlAllowed(bool askLogin)
{
    // Allowed outright when the project lets anyone send commands or when an operator is logged
    // in.
    if (!m_rt.ForbidControlWithoutLogin || !m_rt.CurrentOperator.isEmpty())
        return true;
    if (!askLogin)
        return false;
    // The dialog's own answer is not used; the check reads CurrentOperator afterwards, so a failed
    // log-in forbids the command.
    LogInOperator();
    return !m_rt.CurrentOperator.isEmpty();
}

void OperatorAccess::N108Click()
{
    m_rt.CurrentOperator.clear();
}

OperatorAccess::NewPassword OperatorAccess::askNewPassword(const QString& caption, const QString& prompt,
                                                           QString& digest)
{
    kvx::IUserDialogs& d = kvx::dialogs();
    QString first;
    if (!d.passwordQuery(caption, prompt, first)) {
        wipePassword(first);
        return NewPassword::Cancelled;
    }
    // There is nothing to wipe here; N103Click treats this like Cancel.
    if (first.isEmpty())
        return NewPassword::Empty;
    if (!isPasswordSpellable(first)) {
        wipePassword(first);
        d.messageBox(QStringLiteral("В пароле есть знаки, которых нет в кодировке Windows-1251. Пароль не изменён."),
                     caption, kvx::MsgIcon::Warning, kvx::MbOk);
        return NewPassword::Refused;
    }
    QString second;
    const bool answered = d.passwordQuery(caption, QStringLiteral("Повторите пароль"), second);
    // A cancelled second box counts as a mismatch but, having no answer, gets no message.
    const bool same = answered && second == first;
    wipePassword(second);
    if (!same) {
        wipePassword(first);
        if (answered)
            d.messageBox(QStringLiteral("Пароли не совпадают. Пароль не изменён."), caption, kvx::MsgIcon::Warning,
                         kvx::MbOk);
        return NewPassword::Refused;
    }
    digest = PasswordDigest(first);
    wipePassword(first);
    return NewPassword::Given;
}

void OperatorAccess::N103Click()
{
    QString digest;
    switch (askNewPassword(kPasswordCaption, QStringLiteral("пароль"), digest)) {
    case NewPassword::Given:
        m_rt.EditPasswordDigest = digest;
        break;
    case NewPassword::Empty:
    case NewPassword::Cancelled:
        m_rt.EditPasswordDigest.clear();
        break;
    // The old edit password stays.
    case NewPassword::Refused:
        break;
    }
}

bool OperatorAccess::usersFromRows(const QList<TUsers>& rows, QList<TUsers>& users, QString* message)
{
    QList<TUsers> out;
    // Rows missing either a login or a digest are dropped before the count is checked: 72 rows of
    // which 3 lack a password pass as 69.
    for (const TUsers& r : rows)
        if (!r.Login.isEmpty() && !r.Digest.isEmpty())
            out << r;
    if (out.size() > UserSlots) {
        if (message)
            *message = QStringLiteral("Пользователей с логином и паролем %1, а в списке помещается не больше %2. "
                                      "Удалите лишних пользователей.")
                           .arg(out.size())
                           .arg(UserSlots);
        return false;
    }
    // On failure `users` is left as it was.
    users = out;
    return true;
}

void OperatorAccess::setUsers(const QList<TUsers>& users)
{
    // More than UserSlots users are cut to the first UserSlots.
    const int n = int(qMin<qsizetype>(users.size(), UserSlots));
    for (int i = 0; i < n; ++i)
        m_rt.Users[size_t(i + 1)] = users[i];
    // Slots past the new count are reset, so no old user lingers beyond UserCount.
    for (int i = n + 1; i <= UserSlots; ++i)
        m_rt.Users[size_t(i)] = TUsers{};
    m_rt.UserCount = n;
}

QList<TUsers> OperatorAccess::users() const
{
    QList<TUsers> out;
    for (int i = 1; i <= m_rt.UserCount && i <= UserSlots; ++i)
        out << m_rt.Users[size_t(i)];
    return out;
}

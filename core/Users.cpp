/*
 * Hashes passwords to the MD5 hex of their Windows-1251 bytes, checks stored digests and typed
 * passwords, and overwrites clear text. passwordMatches hashes only after both checks pass.
 */
#include "Users.h"

#include "Cp1251.h"

#include <QCryptographicHash>

QString PasswordDigest(const QString& password)
{
    QByteArray bytes = kvx::toCp1251(password);
    const QString digest = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
    // The encoded copy of the password is zeroed before the method returns.
    bytes.fill('\0');
    return digest;
}

bool isPasswordDigest(const QString& digest)
{
    if (digest.size() != 32)
        return false;
    for (QChar c : digest)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')))
            return false;
    return true;
}

bool isPasswordSpellable(const QString& password)
{
    for (QChar c : password)
        if (!kvx::isCp1251Char(c))
            return false;
    return true;
}

bool passwordMatches(const QString& password, const QString& digest)
{
    if (!isPasswordDigest(digest) || !isPasswordSpellable(password))
        return false;
    // The comparison ignores case, so an upper-case stored digest still matches.
    return PasswordDigest(password).compare(digest, Qt::CaseInsensitive) == 0;
}

void wipePassword(QString& password)
{
    password.fill(QChar(u'\0'));
    password.clear();
}

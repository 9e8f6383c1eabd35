#pragma once
#include <QString>
#include <QtGlobal>

// One user of the workstation (fields in the order the project file stores them).
struct TUsers {
    QString Login;      // chosen or typed at log-in, compared exactly
    QString Digest;     // lower-case hexadecimal MD5 of the password
    QString FullName;   // shown in the settings grid
    QString Position;   // post, shown in the settings grid
    qint32 Reserved = 0; // stored with the user by the project file only
};

constexpr int UserSlots = 70; // users 1..70, with a count beside them

// Passwords are only ever kept as this digest: the MD5 of the password's
// Windows-1251 bytes in 32 lower-case hexadecimal digits, as projects of
// every installation store it.
QString PasswordDigest(const QString& password);

// A stored digest as it must look: 32 hexadecimal digits.
bool isPasswordDigest(const QString& digest);

// Whether the code page of the digest can spell every character of the
// password (one it cannot would be hashed as '?').
bool isPasswordSpellable(const QString& password);

// Whether the password hashes to `digest`. A malformed digest, or a password
// the code page cannot spell, never matches.
bool passwordMatches(const QString& password, const QString& digest);

// Overwrites a typed password and empties it, so that the clear text does
// not linger in memory once it has been compared or hashed.
void wipePassword(QString& password);

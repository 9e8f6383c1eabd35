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

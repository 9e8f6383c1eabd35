#pragma once
// Files and variables of the web page tests.
#include "Cp1251.h"
#include "Tx2.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace webtest {

inline void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << qPrintable(path);
    f.write(bytes);
}

// UTF-8 source text in Windows-1251, as the pages and day files hold it.
inline QByteArray cp(const char* utf8)
{
    return kvx::toCp1251(QString::fromUtf8(utf8));
}

// A variable of the run-time table as the pages read it.
inline Tx2 variable(const char* name, const char* rus, const char* objRus, const char* key, const char* value,
                    bool discrete)
{
    Tx2 v;
    v.Perem = QString::fromUtf8(name);
    v.Rus_name = QString::fromUtf8(rus);
    v.Obj_Rus_Name = QString::fromUtf8(objRus);
    v.Obj_Eng_Name = QString::fromUtf8(key);
    v.ValueStr = QString::fromUtf8(value);
    v.DiskrPerem = discrete ? 1 : 0;
    v.slot = VarType::Constant;
    return v;
}

} // namespace webtest

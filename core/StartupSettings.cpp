#include "StartupSettings.h"

#include "IniFile.h"
#include "Paths.h"

#include <QFileInfo>

LoadIniSettings readLoadIni(const QString& path)
{
    LoadIniSettings s;
    kvx::IniFile ini;
    QString error;
    s.fileFound = QFileInfo::exists(path);
    if (s.fileFound && !ini.load(path, &error)) {
        s.error = error;
        return s;
    }
    s.Avtozapusk = ini.readBool(QStringLiteral("Autorun"), QStringLiteral("Avtozapusk"), false);
    s.Load = ini.readString(QStringLiteral("Autorun"), QStringLiteral("Load"));
    s.AdviceCallback = ini.readBool(QStringLiteral("OPC"), QStringLiteral("AdviceCallback"), false);
    s.DataCallback = ini.readBool(QStringLiteral("OPC"), QStringLiteral("DataCallback"), true);
    s.ReadSynchronously = ini.readBool(QStringLiteral("OPC"), QStringLiteral("ReadSynchronously"), false);
    s.OPCUpdateRate = ini.readInteger(QStringLiteral("OPC"), QStringLiteral("OPCUpdateRate"), 500);
    s.RashirenLog = ini.readBool(QStringLiteral("OPC"), QStringLiteral("RashirenLog"), false);
    s.CanArch = ini.readBool(QStringLiteral("DB"), QStringLiteral("CanArch"), false);
    return s;
}

QString resolveLoadPath(const QString& load, const QString& exeDir)
{
    if (load.size() <= 3)
        return QString();
    // Absolute names (drive letter, "\\" or "/") are mapped by the path
    // rules; the rest is relative to the executable's folder.
    return kvx::resolveStoredPath(load, exeDir);
}

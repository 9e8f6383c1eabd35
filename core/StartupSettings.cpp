/*
 * Reads and writes the startup keys of "load.ini" through kvx::IniFile, and turns the stored Load
 * value into a file path. Reading gives the defaults for a missing file or a missing key. An
 * existing file that cannot be read stops reading with its error. Writing loads the existing file
 * first, so its other content is kept.
 */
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
    // A missing file leaves fileFound false and every key at its default. An unreadable file
    // returns with the error and every key at its default.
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

bool writeLoadIni(const QString& path, const LoadIniSettings& s, QString* error)
{
    kvx::IniFile ini;
    QString readError;
    // A load that fails only because the file is missing is ignored, and the file is written
    // fresh.
    if (!ini.load(path, &readError) && QFileInfo::exists(path)) { // a missing file is an empty one
        if (error)
            *error = readError;
        return false;
    }
    const QString autorun = QStringLiteral("Autorun"), opc = QStringLiteral("OPC");
    ini.writeString(autorun, QStringLiteral("Load"), s.Load);
    ini.writeBool(autorun, QStringLiteral("Avtozapusk"), s.Avtozapusk);
    ini.writeBool(opc, QStringLiteral("AdviceCallback"), s.AdviceCallback);
    ini.writeBool(opc, QStringLiteral("DataCallback"), s.DataCallback);
    ini.writeBool(opc, QStringLiteral("ReadSynchronously"), s.ReadSynchronously);
    ini.writeInteger(opc, QStringLiteral("OPCUpdateRate"), s.OPCUpdateRate);
    ini.writeBool(QStringLiteral("DB"), QStringLiteral("CanArch"), s.CanArch);
    ini.writeBool(opc, QStringLiteral("RashirenLog"), s.RashirenLog);
    return ini.save(error);
}

QString resolveLoadPath(const QString& load, const QString& exeDir)
{
    // A Load of three characters or fewer, such as "C:\", yields an empty path.
    if (load.size() <= 3)
        return QString();
    // Absolute names (drive letter, "\\" or "/") are mapped by the path
    // rules; the rest is relative to the executable's folder.
    return kvx::resolveStoredPath(load, exeDir);
}

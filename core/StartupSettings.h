#pragma once
#include <QString>

// The keys of "load.ini" beside the executable.
struct LoadIniSettings {
    bool Avtozapusk = false;
    QString Load;
    bool AdviceCallback = false;
    bool DataCallback = true;
    bool ReadSynchronously = false;
    int OPCUpdateRate = 500;
    bool RashirenLog = false;
    bool CanArch = false;
    bool fileFound = false;
    QString error;   // why the file could not be read, empty when it was or is missing
};

LoadIniSettings readLoadIni(const QString& path);

// Writes the keys of `s` into the file, in the order `Load`, `Avtozapusk`,
// `AdviceCallback`, `DataCallback`, `ReadSynchronously`, `OPCUpdateRate`,
// `CanArch`, `RashirenLog` (Booleans as "1"/"0"); every other section, key,
// comment and line stays as it is. A file that exists but cannot be read is
// left alone, since its other lines would be lost: false with the reason.
bool writeLoadIni(const QString& path, const LoadIniSettings& s, QString* error = nullptr);

// The file named by `Load`: taken as it stands when longer than 3 characters
// and its second character is ':' or '\\' (a Windows absolute path, then
// mapped to this machine), or when it is an absolute path here; otherwise
// relative to `exeDir`. Three characters or fewer name nothing.
QString resolveLoadPath(const QString& load, const QString& exeDir);

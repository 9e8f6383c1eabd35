#pragma once
#include <QList>
#include <QString>

namespace kvx {

// The desktop picture. The desktop is told through its settings tool with
// an argument list (never a command line); a desktop without one answers
// with a clear "not supported".
class IWallpaper {
public:
    virtual ~IWallpaper() = default;
    // `path`: a picture file; `tile`: repeated over the desktop, else centred.
    virtual bool setWallpaper(const QString& path, bool tile, QString* error = nullptr) = 0;
};

IWallpaper& wallpaper();
// Replaces it (tests); the caller keeps ownership. nullptr restores the system's.
void setWallpaper(IWallpaper* w);

// Through "gsettings" (org.gnome.desktop.background).
class GsettingsWallpaper : public IWallpaper {
public:
    bool setWallpaper(const QString& path, bool tile, QString* error = nullptr) override;
    // The program asked; empty: "gsettings" on the PATH.
    QString program;
};

// A fake for tests: records every request and answers with `succeed`.
class RecordingWallpaper : public IWallpaper {
public:
    struct Call { QString path; bool tile; };
    QList<Call> calls;
    bool succeed = true;
    bool setWallpaper(const QString& path, bool tile, QString* error = nullptr) override;
};

} // namespace kvx

/*
 * Picks the sound player in force and turns a configured sound name into a file to play. sound()
 * prefers the player set by setSound, then the one from setDefaultSound, then a built-in silent
 * player. playSoundFile asks that player whether it is busy, resolves the name beside the
 * executable and hands over the result.
 */
#include "Sound.h"

#include "Paths.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <atomic>

Q_LOGGING_CATEGORY(lcSound, "korvex.sound", QtWarningMsg)

namespace kvx {
namespace {

class SilentSound : public ISoundPlayer {
public:
    bool isPlaying() const override { return false; }
    bool play(const QString& path) override
    {
        qCDebug(lcSound, "no sound player: %s", qUtf8Printable(path));
        return false;
    }
};

SilentSound g_silent;
std::atomic<ISoundPlayer*> g_current{nullptr};
std::atomic<ISoundPlayer*> g_default{nullptr};

bool isFile(const QString& path)
{
    return !path.isEmpty() && QFileInfo(path).isFile();
}

} // namespace

// Both pointers are atomic, so a swap from another thread is read whole; setSound(nullptr) falls
// back to the default player, and silence comes only when neither is set.
ISoundPlayer& sound()
{
    if (ISoundPlayer* p = g_current.load())
        return *p;
    if (ISoundPlayer* p = g_default.load())
        return *p;
    return g_silent;
}

void setSound(ISoundPlayer* player)
{
    g_current.store(player);
}

void setDefaultSound(ISoundPlayer* player)
{
    g_default.store(player);
}

QString resolveSoundFile(const QString& name, const QString& programDir)
{
    if (name.trimmed().isEmpty())
        return QString();
    QString n = name;
    // Backslashes become slashes first, so a stored name such as "Sounds\alarm.wav" is also tried
    // as it stands, relative to the working folder.
    n.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (isFile(n))
        return n;
    // dir ends in a slash, or is empty when no program folder is given, in which case dir + n is
    // just n again.
    const QString dir = programDir.isEmpty() ? QString() : QDir(programDir).absolutePath() + QLatin1Char('/');
    // Windows names such as "Sounds\alarm.wav" or "C:\Korvex\alarm.wav".
    QString beside = resolveStoredPath(name, programDir);
    if (isFile(beside))
        return beside;
    if (isFile(dir + n))
        return dir + n;
    const QString inSounds = resolveStoredPath(QStringLiteral("Sounds/") + n, programDir);
    if (isFile(inSounds))
        return inSounds;
    return QString();
}

bool playSoundFile(const QString& name)
{
    ISoundPlayer& p = sound();
    if (p.isPlaying())
        return false;
    const QString file = resolveSoundFile(name, executableDir());
    // A file that cannot be found is still handed to the player, which
    // reports it; a silent program is no reason to lose the request.
    return p.play(file.isEmpty() ? name : file);
}

} // namespace kvx

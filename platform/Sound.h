#pragma once
#include <QString>
#include <QStringList>

namespace kvx {

// Sound playback of alarms, value texts and scripts. One sound plays at a
// time: callers skip a new sound while one plays. Without an audio device
// the player stays silent and the program goes on.
class ISoundPlayer {
public:
    virtual ~ISoundPlayer() = default;
    // True while a sound started by play() is still playing.
    virtual bool isPlaying() const = 0;
    // Starts playing a file once; false when it cannot be played (missing
    // file, no device). Never blocks.
    virtual bool play(const QString& path) = 0;
};

// The player in force: the program installs its own; without one, a silent
// player that only notes what it was asked to play in the debug log.
ISoundPlayer& sound();
// Replaces the player in force (tests); the caller keeps ownership. nullptr restores the default.
void setSound(ISoundPlayer* player);
// The default used when none is set (the GUI program installs Qt's player here).
void setDefaultSound(ISoundPlayer* player);

// Where a configured sound file is: the name as it stands when that file
// exists, else in `programDir`, else in `programDir` + "Sounds/"; stored
// Windows separators are accepted. Empty when none exists.
QString resolveSoundFile(const QString& name, const QString& programDir);

// Plays a configured sound file unless a sound is playing: resolved beside
// the program (kvx::executableDir()). True when a sound was started.
bool playSoundFile(const QString& name);

// A fake for tests: records every file it is asked to play; `playing` tells
// what isPlaying() answers.
class RecordingSound : public ISoundPlayer {
public:
    bool isPlaying() const override { return playing; }
    bool play(const QString& path) override
    {
        played.append(path);
        return true;
    }
    bool playing = false;
    QStringList played;
};

// Installs a RecordingSound for the lifetime of the object.
class ScopedSound {
public:
    ScopedSound() { setSound(&fake); }
    ~ScopedSound() { setSound(nullptr); }
    RecordingSound fake;
};

} // namespace kvx

/*
 * Plays one sound file at a time through a single QSoundEffect, created on the first play and
 * reused after that; starting a sound stops the one before it.
 */
#include "QtSound.h"

#include <QFileInfo>
#include <QSoundEffect>
#include <QUrl>

namespace kvx {

struct QtSound::Impl {
    std::unique_ptr<QSoundEffect> effect;
};

QtSound::QtSound() : d(std::make_unique<Impl>()) {}

QtSound::~QtSound() = default;

bool QtSound::isPlaying() const
{
    return d->effect && d->effect->isPlaying();
}

bool QtSound::play(const QString& path)
{
    // Only a regular file is handed to the player; any other path returns false.
    if (!QFileInfo(path).isFile())
        return false;
    if (!d->effect)
        d->effect = std::make_unique<QSoundEffect>();
    d->effect->stop();
    d->effect->setSource(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));
    d->effect->setLoopCount(1);
    d->effect->play();
    return true;
}

} // namespace kvx

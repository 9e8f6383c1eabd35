#pragma once
#include "Sound.h"

#include <memory>

namespace kvx {

// The GUI program's player: Qt Multimedia's sound effect, one at a time.
// Without an audio device nothing is heard and play() still returns.
class QtSound : public ISoundPlayer {
public:
    QtSound();
    ~QtSound() override;
    bool isPlaying() const override;
    bool play(const QString& path) override;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace kvx

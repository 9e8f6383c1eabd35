#pragma once
// The digits of generated names: new placed controls and their copies, label
// and OPC variables, panel names. One generator, so that a test can seed it
// and get the same names on every run.
#include <QRandomGenerator>

namespace kvx {

// The generator; seeded from the system's random source at first use.
QRandomGenerator& nameRandom();

// Seeds it for as long as the object lives, then goes back to random seeds.
class ScopedNameSeed {
public:
    explicit ScopedNameSeed(quint32 seed);
    ~ScopedNameSeed();
    ScopedNameSeed(const ScopedNameSeed&) = delete;
    ScopedNameSeed& operator=(const ScopedNameSeed&) = delete;
};

} // namespace kvx

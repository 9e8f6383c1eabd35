/*
 * Keeps one generator for generated names, first seeded from the global source; ScopedNameSeed
 * fixes its seed, then reseeds it randomly on destruction.
 */
#include "NameRandom.h"

namespace kvx {

namespace {

QRandomGenerator& generator()
{
    static QRandomGenerator g(QRandomGenerator::global()->generate());
    return g;
}

} // namespace

QRandomGenerator& nameRandom()
{
    return generator();
}

ScopedNameSeed::ScopedNameSeed(quint32 seed)
{
    generator().seed(seed);
}

ScopedNameSeed::~ScopedNameSeed()
{
    generator().seed(QRandomGenerator::global()->generate());
}

} // namespace kvx

#pragma once

#include "effects/Random.h"

namespace kestrun::airwindows::detail
{

// Installs a generator as the calling thread's current one for its lifetime;
// scopes nest, and leaving one restores the generator it replaced.
class RandomScope
{
public:
    explicit RandomScope (Random& generator) noexcept;
    ~RandomScope();

    RandomScope (const RandomScope&) = delete;
    RandomScope& operator= (const RandomScope&) = delete;
    RandomScope (RandomScope&&) = delete;
    RandomScope& operator= (RandomScope&&) = delete;

private:
    Random* previous;
};

// One draw (0..32767) from the thread's current generator, or from the
// thread's own fallback generator (seed 0) when no scope is live.
int rand() noexcept;

} // namespace kestrun::airwindows::detail

#pragma once

#include <cstdint>
#include <random>

namespace kestrun::airwindows::detail
{

// The generator of one effect instance: a 32-bit Mersenne Twister seeded from
// the 32-bit fold of a 64-bit seed, handing out 15-bit values.
class Random
{
public:
    explicit Random (uint64_t seed)
        : engine (static_cast<uint32_t> (seed ^ (seed >> 32)))
    {
    }

    int next() noexcept { return static_cast<int> (engine() & 0x7FFFu); }

private:
    std::mt19937 engine;
};

} // namespace kestrun::airwindows::detail

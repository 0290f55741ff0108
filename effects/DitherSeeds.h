#pragma once

#include <cmath>
#include <cstdint>

namespace kestrun::airwindows::detail
{

// The left and right noise seeds of a port. They feed silence into the
// algorithm as tiny changing values and dither the float output; both paths
// advance them once per frame and channel.
struct DitherSeeds
{
    uint32_t left;
    uint32_t right;

    // Draws left, then right, from the thread's current generator.
    DitherSeeds() noexcept;

    static uint32_t draw() noexcept;

    static double guard (double x, uint32_t seed) noexcept
    {
        return std::fabs (x) < 1.18e-23 ? static_cast<double> (seed) * 1.18e-17 : x;
    }

    static void advance (uint32_t& seed) noexcept
    {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
    }

    // Rounds to float with noise of under one unit in the last place, formed
    // in extended precision where the platform has it.
    static float dither (double y, uint32_t& seed) noexcept
    {
        int exponent = 0;
        std::frexp (static_cast<float> (y), &exponent);
        advance (seed);
        const long double noise = static_cast<long double> (static_cast<double> (seed) - 2147483647.0)
                                  * 5.5e-36L * std::ldexp (1.0L, exponent + 62);
        return static_cast<float> (static_cast<double> (static_cast<long double> (y) + noise));
    }

    static void store (float& out, double y, uint32_t& seed) noexcept   { out = dither (y, seed); }
    static void store (double& out, double y, uint32_t& seed) noexcept  { advance (seed); out = y; }
};

} // namespace kestrun::airwindows::detail

#pragma once

#include <cstdint>

namespace cycfi::q
{
// Triangle wave from a 32-bit phase (a full cycle is 2^32) whose two corners
// are smoothed over one phase increment to limit aliasing. 0 at phase 0, +1
// at a quarter cycle, -1 at three quarters.
struct triangle_synth
{
    float operator() (std::uint32_t phase, std::uint32_t dt) const
    {
        const std::uint32_t a = phase + 0x3FFFFFFFu; // wraps at the -1 corner

        // |a as signed 32-bit|, computed unsigned so that -2^31 is safe.
        const std::uint32_t magnitude = (a & 0x80000000u) ? 0u - a : a;
        const float naive = float (magnitude) * (1.0f / 1073741824.0f) - 1.0f;

        const float s = (float (dt) / 4294967296.0f) * (4.0f / 3.0f);
        return naive + corner (a, dt, s) - corner (phase - 0x40000000u, dt, s);
    }

private:
    // Rounding of a corner, given the phase d since it (wrapping): a cubic
    // that reaches s at the corner and fades out one increment either side.
    static float corner (std::uint32_t d, std::uint32_t dt, float s)
    {
        if (d < dt)
        {
            const float t = float (d) / float (dt) - 1.0f;
            return -s * t * t * t;
        }
        if (d + dt < d) // within one increment before the corner
        {
            const float t = 1.0f - float (~d) / float (dt);
            return s * t * t * t;
        }
        return 0.0f;
    }
};
} // namespace cycfi::q

#pragma once

#include <cstdint>
#include <cstring>

namespace cycfi::q
{
// Approximate log2 from the float's bit pattern, good to about 1e-4.
inline float fast_log2 (float x)
{
    std::uint32_t bits;
    std::memcpy (&bits, &x, sizeof bits);
    const std::uint32_t mantissaBits = (bits & 0x007FFFFFu) | 0x3F000000u;
    float m;
    std::memcpy (&m, &mantissaBits, sizeof m);
    const float y = float (bits) * 1.1920928955078125e-7f; // 2^-23
    return y - 124.22552f - 1.4980303f * m - 1.72588f / (m + 0.3520887f);
}

// Approximate 20 log10(x), finite (about -764 dB) for x = 0.
inline float fast_lin_to_db (float x)
{
    return fast_log2 (x) * (0.30103f * 20.0f);
}

// Third-order polynomial for e^x, accurate for small |x|.
inline float fast_exp3 (float x)
{
    return (((3.0f + x) * x + 6.0f) * x + 6.0f) / 6.0f;
}

// Values below this magnitude are taken as zero in recursive state so
// that decaying filters never reach subnormal numbers.
constexpr float state_floor = 1e-15f;

inline float flush_tiny (float x)
{
    return (x < state_floor && x > -state_floor) ? 0.0f : x;
}
} // namespace cycfi::q

#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace stmlib
{
/** x held to lo..hi, for a value that becomes a table index; NaN gives lo. */
inline float ClampIndex (float x, float lo, float hi) noexcept
{
    return x >= lo ? (x <= hi ? x : hi) : lo;
}

/** Linear read of a table at x * scale. Positions at or past the last entry return
    the last entry instead of reading beyond the table. */
template <size_t N>
inline float LookupLinear (const float (&table)[N], float x, float scale) noexcept
{
    static_assert (N >= 2, "a table of at least two entries");
    const float position = ClampIndex (x * scale, -static_cast<float> (N), static_cast<float> (N - 1));
    if (position >= static_cast<float> (N - 1))
        return table[N - 1];
    int integral = static_cast<int> (position);
    if (integral < 0)
        integral = 0;
    const float fractional = position - static_cast<float> (integral);
    const float a = table[integral];
    const float b = table[integral + 1];
    return a + (b - a) * fractional;
}

/** Cubic through x0 (t = 0) and x1 (t = 1) from four neighbouring samples. */
inline float InterpolateHermite4 (float xm1, float x0, float x1, float x2, float t) noexcept
{
    const float c = (x1 - xm1) * 0.5f;
    const float v = x0 - x1;
    const float w = c + v;
    const float a = w + v + (x2 - x0) * 0.5f;
    const float b = w + a;
    return ((a * t - b) * t + c) * t + x0;
}

inline float SoftSaturate (float x) noexcept
{
    return x * (27.0f + x * x) / (27.0f + 9.0f * x * x);
}

/** Soft saturation that clips hard beyond +-3, where the curve reaches +-1. */
inline float SoftClip (float x) noexcept
{
    if (x < -3.0f)
        return -1.0f;
    if (x > 3.0f)
        return 1.0f;
    return SoftSaturate (x);
}

inline int16_t SaturateToShort (int32_t x) noexcept
{
    return static_cast<int16_t> (x < -32768 ? -32768 : (x > 32767 ? 32767 : x));
}

/** A float scaled to 16-bit units, truncated toward zero and saturated; NaN gives 0. */
inline int16_t TruncateToShort (float x) noexcept
{
    if (x >= 32767.0f)
        return 32767;
    if (x <= -32768.0f)
        return -32768;
    if (x != x)
        return 0;
    return static_cast<int16_t> (static_cast<int32_t> (x));
}

inline int16_t SoftSaturateToShort (float x) noexcept
{
    return TruncateToShort (SoftSaturate (x * 0.5f) * 32768.0f);
}

/** tan(pi f) for a cutoff f as a fraction of the sample rate. */
inline float TanFast (float f) noexcept
{
    const float f2 = f * f;
    return f * (3.14159274f + f2 * (10.1080465f + 55.7873878f * f2));
}

inline void OnePoleFollow (float& value, float target, float k) noexcept
{
    value += (target - value) * k;
}

inline void AsymmetricFollow (float& value, float target, float kUp, float kDown) noexcept
{
    const float d = target - value;
    value += d * (d > 0.0f ? kUp : kDown);
}

/** Linear ramp across a block: each Next() adds one step, so the last frame of a
    block of n reaches the target. */
struct BlockRamp
{
    float value;
    float increment;

    BlockRamp (float current, float target, size_t n) noexcept
        : value (current), increment (n > 0 ? (target - current) / static_cast<float> (n) : 0.0f) {}

    float Next() noexcept
    {
        value += increment;
        return value;
    }
};

/** 1 / sqrt(x) for x > 0, one Newton step from the bit-level estimate. */
inline float FastInverseSqrt (float x) noexcept
{
    uint32_t bits;
    std::memcpy (&bits, &x, sizeof bits);
    bits = 0x5F3759DFu - (bits >> 1);
    float y;
    std::memcpy (&y, &bits, sizeof y);
    return y * (1.5f - 0.5f * x * y * y);
}
} // namespace stmlib

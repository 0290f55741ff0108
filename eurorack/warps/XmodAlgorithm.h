/*
 * Combines one modulator and one carrier sample by a formula picked at compile time through
 * template specialisation. The functions keep no state, so the result depends only on the two
 * samples and the parameter p, which sets a blend, a depth or a gain.
 */
#pragma once

#include "eurorack/stmlib/Dsp.h"
#include "eurorack/warps/Resources.h"

#include <cmath>
#include <cstdint>

namespace warps
{
enum XmodAlgorithm
{
    ALGORITHM_XFADE,
    ALGORITHM_FOLD,
    ALGORITHM_ANALOG_RING_MODULATION,
    ALGORITHM_DIGITAL_RING_MODULATION,
    ALGORITHM_XOR,
    ALGORITHM_COMPARATOR,
    ALGORITHM_NOP,
    ALGORITHM_LAST
};

/** One cross-modulation algorithm of modulator m, carrier c and parameter p. */
template <XmodAlgorithm algorithm>
inline float Xmod (float m, float c, float p) noexcept;

template <>
inline float Xmod<ALGORITHM_XFADE> (float m, float c, float p) noexcept
{
    return m * stmlib::LookupLinear (lut_xfade_in, p, 256.0f) + c * stmlib::LookupLinear (lut_xfade_out, p, 256.0f);
}

template <>
inline float Xmod<ALGORITHM_FOLD> (float m, float c, float p) noexcept
{
    // The 0.02 keeps some signal at p = 0. With m, c and p all 1 the product is 1.02 x 2.25 x
    // 892.37, about 2048, the table's edge.
    float q = (p + 0.02f) * (m + c + 0.25f * m * c) * 892.374695f;
    q = stmlib::ClampIndex (q, -2048.0f, 2048.0f);
    const int i = static_cast<int> (q);
    const float w = q - static_cast<float> (i);
    const float a = lut_bipolar_fold[2048 + i];
    const float b = lut_bipolar_fold[2048 + i + 1];
    return a + (b - a) * w;
}

/** The diode: zero within +-0.667, quadratic beyond. */
inline float Diode (float x) noexcept
{
    const float sign = x > 0.0f ? 1.0f : -1.0f;
    const float a = std::abs (x) - 0.667f;
    // This is 0 for negative a and 2a otherwise, which gives the dead zone without a branch.
    const float b = a + std::abs (a);
    return sign * 0.04324766f * b * b;
}

template <>
inline float Xmod<ALGORITHM_ANALOG_RING_MODULATION> (float m, float c, float p) noexcept
{
    const float c2 = c * 2.0f;
    // The diode curve is odd, so the carrier alone cancels. With m = c = 0.5 only the first term
    // conducts, giving about 0.12.
    const float ring = Diode (m + c2) + Diode (m - c2);
    return stmlib::SoftSaturate ((4.0f + 24.0f * p) * ring);
}

template <>
inline float Xmod<ALGORITHM_DIGITAL_RING_MODULATION> (float m, float c, float p) noexcept
{
    const float y = (1.0f + 8.0f * p) * 4.0f * m * c;
    // The result stays within +-1: m = c = 0.5 gives 0.5 at p = 0 and 0.9 at p = 1.
    return y / (1.0f + std::abs (y));
}

inline int16_t ClipToShort (float x) noexcept
{
    const float v = x * 32768.0f;
    return static_cast<int16_t> (static_cast<int32_t> (v < -32768.0f ? -32768.0f : (v > 32767.0f ? 32767.0f : v)));
}

template <>
inline float Xmod<ALGORITHM_XOR> (float m, float c, float p) noexcept
{
    const int16_t mi = ClipToShort (m);
    const int16_t ci = ClipToShort (c);
    // Bits are combined as 16-bit integers: 0.5 and 0.25 give 16384 ^ 8192 = 24576, or 0.75, while
    // equal inputs give 0.
    const float x = static_cast<float> (static_cast<int16_t> (static_cast<uint16_t> (mi ^ ci))) * (1.0f / 32768.0f);
    const float s = 0.7f * (m + c);
    return s + (x - s) * p;
}

template <>
inline float Xmod<ALGORITHM_COMPARATOR> (float m, float c, float p) noexcept
{
    const float am = std::abs (m);
    const float ac = std::abs (c);
    const float z[4] = {
        m < c ? m : c,
        c > 0.05f ? c : m,
        am > ac ? m : c,
        am > ac ? am : -ac,
    };
    // The parameter sweeps through the four choices in order. Stopping short of 3 keeps i + 1
    // within z; p = 0.5 lands about midway between the second and third.
    const float q = stmlib::ClampIndex (p * 2.995f, 0.0f, 2.995f);
    const int i = static_cast<int> (q);
    const float w = q - static_cast<float> (i);
    return z[i] + (z[i + 1] - z[i]) * w;
}

template <>
inline float Xmod<ALGORITHM_NOP> (float m, float, float) noexcept
{
    return m;
}
} // namespace warps

#pragma once

#include <algorithm>
#include <cmath>

namespace trl
{
inline constexpr double pi = 3.14159265358979323846;

/** A level in dB as a gain; -100 dB or less is silence. */
template <typename T>
inline T dbToGain (T dB) noexcept
{
    return dB > T (-100) ? std::pow (T (10), dB * T (0.05)) : T (0);
}

/** The value held to lo..hi; NaN gives lo. */
template <typename T>
constexpr T limitTo (T value, T lo, T hi) noexcept
{
    return value >= lo ? std::min (value, hi) : lo;
}

/** The value held to 0..1; NaN gives 0. */
template <typename T>
constexpr T limitToUnit (T value) noexcept
{
    return limitTo (value, T (0), T (1));
}

/** The linear switch fade: 15 ms from one end to the other. */
inline constexpr double fadeSeconds = 0.015;

/** Gain change per sample of the switch fade at a rate. */
inline float fadeStep (double sampleRate) noexcept
{
    return static_cast<float> (1.0 / (fadeSeconds * sampleRate));
}

/** One step of the fade from gain towards target, stopping on it. */
inline float fadeToward (float gain, float target, float step) noexcept
{
    return target > gain ? std::min (gain + step, target) : std::max (gain - step, target);
}
} // namespace trl

#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace trl
{
/** Gives a smoothed value a new target only when it differs from the current target
    beyond a relative tolerance of one float epsilon, so that a target that is merely
    recomputed does not restart the ramp. */
template <typename Smoothed>
inline void setTargetApprox (Smoothed& value, float target) noexcept
{
    const float current = value.getTargetValue();
    const float tolerance = std::numeric_limits<float>::epsilon() * std::max (std::abs (current), std::abs (target));
    if (std::abs (target - current) > tolerance)
        value.setTargetValue (target);
}
} // namespace trl

#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace trl
{
/** Gives a smoothed value a new target only when it differs from the current target
    beyond a relative tolerance of one epsilon of its type, so that a target that is merely
    recomputed does not restart the ramp. */
template <typename Smoothed, typename Value>
inline void setTargetApprox (Smoothed& value, Value target) noexcept
{
    const Value current = value.getTargetValue();
    const Value tolerance = std::numeric_limits<Value>::epsilon() * std::max (std::abs (current), std::abs (target));
    if (std::abs (target - current) > tolerance)
        value.setTargetValue (target);
}
} // namespace trl

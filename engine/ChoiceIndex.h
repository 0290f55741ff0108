#pragma once

#include <algorithm>
#include <cmath>

namespace trl
{
/** A choice parameter's raw value as an index 0..last: rounded to the nearest
    integer, halves away from zero; NaN gives 0. */
inline int choiceIndex (float value, int last) noexcept
{
    if (! std::isfinite (value))
        return value > 0.0f ? last : 0;
    return static_cast<int> (std::clamp (std::round (value), 0.0f, static_cast<float> (last)));
}
} // namespace trl

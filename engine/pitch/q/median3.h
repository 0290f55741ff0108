#pragma once

#include <algorithm>

namespace cycfi::q
{
// Running median of the last three values.
class median3
{
public:
    float operator() (float a)
    {
        value = std::max (std::min (a, latest), std::min (std::max (a, latest), previous));
        previous = latest;
        latest = a;
        return value;
    }

private:
    float value = 0.0f;
    float latest = 0.0f;
    float previous = 0.0f;
};
} // namespace cycfi::q

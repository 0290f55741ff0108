#pragma once

#include "engine/DspBasics.h"
#include "fast_math.h"

#include <algorithm>
#include <cmath>

namespace cycfi::q
{
// Two one-pole low-pass stages whose cutoff rises with the signal's
// movement: smooth on slow parts, fast on steep ones. The output is the
// second stage before the current sample.
class dynamic_smoother
{
public:
    dynamic_smoother (double base_frequency, double sps, float sensitivity = 2.0f)
        : sense (sensitivity)
    {
        const double wc = base_frequency / sps;
        const double gc = std::tan (trl::pi * wc);
        g0 = float (2.0 * gc / (1.0 + gc));
    }

    float operator() (float s)
    {
        const float g = std::min (1.0f, sense * std::abs (low1 - low2) + g0);
        const float out = low2;
        low1 = flush_tiny (low1 + g * (s - low1));
        low2 = flush_tiny (low2 + g * (low1 - low2));
        return out;
    }

private:
    float sense;
    float g0;
    float low1 = 0.0f, low2 = 0.0f;
};
} // namespace cycfi::q

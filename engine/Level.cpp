/*
 * Scales a stereo block by a gain that moves in a straight line to each new setting. apply
 * compares the wanted gain with target, not current, so a setting repeated during a ramp leaves
 * that ramp running. countdown holds the ramp samples left, and 0 means the gain rests at target.
 */
#include "engine/Level.h"

#include "engine/DspBasics.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace trl
{
void Level::prepare (double sampleRate) noexcept
{
    current = target = 1.0f;
    countdown = 0;
    step = 0.0f;
    rampLength = static_cast<int> (std::floor (0.02 * sampleRate));
}

bool Level::sameGain (float a, float b) noexcept
{
    // Two equal infinities would differ by NaN below, so they are compared directly.
    if (! std::isfinite (a) || ! std::isfinite (b))
        return a == b;
    const float difference = std::abs (a - b);
    return difference <= std::numeric_limits<float>::min()
           || difference <= std::max (std::abs (a), std::abs (b)) * std::numeric_limits<float>::epsilon();
}

void Level::apply (float* left, float* right, int numSamples, float dB) noexcept
{
    const float g = dbToGain (dB);
    if (! sameGain (g, target))
    {
        if (rampLength > 0)
        {
            target = g;
            countdown = rampLength;
            step = (g - current) / static_cast<float> (rampLength);
        }
        else
        {
            current = target = g;
            countdown = 0;
        }
    }

    if (countdown == 0 && std::abs (target - 1.0f) < 1.0e-7f)
        return;

    for (int i = 0; i < numSamples; ++i)
    {
        if (countdown > 0)
        {
            // The last step lands on target itself, so no rounding from the added steps remains.
            if (--countdown == 0)
                current = target;
            else
                current += step;
        }
        left[i] *= current;
        right[i] *= current;
    }
}
} // namespace trl

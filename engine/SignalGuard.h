#pragma once

#include <cmath>
#include <limits>

namespace trl
{
/** The largest input sample the processor lets in: 60 dB above full scale, far above any
    real signal. Beyond it, or not a number, a sample is silence. */
inline constexpr float inputLimit = 1000.0f;

/** A stage whose output goes beyond this (160 dB above full scale), or is not a number,
    has run away: no input the processor lets in takes a sound stage there. */
inline constexpr float runawayLimit = 1.0e8f;

/** Any finite sample. */
inline constexpr float finiteLimit = std::numeric_limits<float>::max();

/** Whether every sample is a number within -limit..limit. */
inline bool withinLimit (const float* x, int numSamples, float limit) noexcept
{
    int outside = 0;
    for (int i = 0; i < numSamples; ++i)
        outside |= ! (std::abs (x[i]) <= limit) ? 1 : 0; // NaN compares false
    return outside == 0;
}

/** Samples that are not numbers or lie beyond -limit..limit become 0; returns whether
    there were any. Samples within the limit are left exactly as they are. */
inline bool silenceBeyond (float* x, int numSamples, float limit) noexcept
{
    if (withinLimit (x, numSamples, limit))
        return false;
    for (int i = 0; i < numSamples; ++i)
        if (! (std::abs (x[i]) <= limit))
            x[i] = 0.0f;
    return true;
}

/** The same for both channels of a stereo block. */
inline bool silenceBeyond (float* left, float* right, int numSamples, float limit) noexcept
{
    const bool l = silenceBeyond (left, numSamples, limit);
    const bool r = silenceBeyond (right, numSamples, limit);
    return l || r;
}
} // namespace trl

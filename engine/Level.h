#pragma once

namespace trl
{
/** A gain stage in dB with a linear ramp to each new gain. A gain held at 0 dB
    costs nothing per sample. */
struct Level
{
    float current = 1.0f;
    float target = 1.0f;
    int countdown = 0;
    float step = 0.0f;
    int rampLength = 0;

    /** Unity, no ramp pending, a 20 ms ramp for each change. */
    void prepare (double sampleRate) noexcept;

    /** Applies the gain of dB (-100 dB or less is silence) to both channels in place,
        starting a new ramp when it differs from the present target. */
    void apply (float* left, float* right, int numSamples, float dB) noexcept;

    /** Whether two gains count as the same: close relative to the larger, or both tiny;
        a non-finite value equals only itself. */
    static bool sameGain (float a, float b) noexcept;
};
} // namespace trl

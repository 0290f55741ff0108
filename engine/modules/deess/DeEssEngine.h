#pragma once

#include "engine/Biquad.h"

namespace trl
{
/** De-esser: detects the very high band of the summed, rectified voice and lowers a
    high shelf on both channels by up to 24 dB while it is above the threshold.
    Works in place on float blocks, computing in double precision. */
class DeEssEngine
{
public:
    /** The values after a reset, at the given rate. */
    void reset (double sampleRate) noexcept;

    void process (float* left, float* right, int numSamples) noexcept;

    /** Corner of the detector high-pass and of the shelf, kept below 0.45 x rate. */
    static double detectorFrequency (double sampleRate) noexcept;
    static double shelfFrequency (double sampleRate) noexcept;

    double threshold = -10.0; // dB
    double releaseMs = 50.0;
    double mix = 1.0;
    int mode = 0;             // 0 hard, 1 soft

    double currentGain() const noexcept { return gain; }

private:
    void setShelf (Biquad& shelf, double c, double K) const noexcept;

    double sampleRate = 44100.0;
    double attackMs = 0.0, shelfRatio = 0.0;
    double gain = 1.0;
    Biquad detector, shelfLeft, shelfRight;
};
} // namespace trl

#pragma once

#include "engine/Biquad.h"
#include "engine/Glide.h"

#include <cstdint>

namespace trl
{
/** Feed-forward compressor with colour, in double precision: gentle saturation of
    both channels, a high-passed side chain of their mean through an asymmetric
    detector curve, a soft-knee gain reduction with program-dependent attack and
    release, and a dry/wet mix. Parameters are normalised 0..1. */
class CompEngine
{
public:
    static constexpr double kHpfQ = 0.707;
    static constexpr double kColorQ = 0.007;
    static constexpr double kSatCoef = 0.01778279410038923; // 10^(-35/20)
    static constexpr double kLn10Over20 = 0.1151292546497;
    static constexpr double k20OverLn10 = 8.685889638065037;
    static constexpr double kDither = 1e-15;
    // Where the saturation curve's slope 1 + c(5x^4 + 6x^5) falls to 0 on the negative side;
    // each saturation pass holds its input within plus and minus this.
    static constexpr double kSatLimit = 1.7758045474741255;
    // Brings the detector's reading of a steady tone to the tone's RMS level,
    // so that the threshold is where a tone of that RMS meets the knee's centre.
    static constexpr double kDetectorCalibrationDb = 25.1;

    /** Detector curves (single-precision bit patterns), 200 points over |w| of 0 to 1.4,
        for the positive and the negative half-waves of the side chain. */
    static const std::uint32_t kDetPosBits[200];
    static const std::uint32_t kDetNegBits[200];
    static constexpr double kDetScale = 142.14300537109375;

    /** Initial state at the given rate. */
    void reset (double sampleRate) noexcept;

    /** One block; the outputs may not alias the inputs. */
    void process (const double* inLeft, const double* inRight, double* outLeft, double* outRight, int numSamples) noexcept;

    /** The follower input for a side-chain value. */
    static double detector (double w) noexcept;

    /** Gain reduction in dB (never positive) of a detector level L for the current
        ratio, threshold and knee. */
    double gainReduction (double levelDb) const noexcept;

    double threshold = 1.0, ratio = 0.0, makeup = 0.5, sidechainHpf = 0.0, mix = 1.0;

private:
    void takeOverParameters (double targetRatio, double targetThreshold) noexcept;

    double sampleRate = 44100.0;
    Biquad sidechain, colourLeft, colourRight;
    double envelope = 0.0;
    double attackCoef = 0.0, releaseCoef = 0.0;
    double ratioState = 10.0, thresholdState = 0.0, kneeState = 10.0;
    double kneeWidth = 0.0, kneeStart = 0.0, kneeEnd = 0.0;
    double ditherValue = kDither;
    // The makeup gain, ratio and threshold that each block sets glide there per sample.
    Glide<double> makeupGain, ratioGlide, thresholdGlide;
};
} // namespace trl

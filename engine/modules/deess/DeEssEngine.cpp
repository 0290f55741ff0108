/*
 * Lowers a high shelf while the high band of the input is loud. For each sample, the rectified sum
 * of both channels is high-passed and compared with the threshold, which gives a target gain. One
 * shared gain moves towards that target at the attack or release speed and sets the cut of both
 * shelves. The settings are read at the start of each block, the shelf is recomputed for each
 * sample.
 */
#include "engine/modules/deess/DeEssEngine.h"

#include "engine/DspBasics.h"

#include <algorithm>
#include <cmath>

namespace trl
{
namespace
{
constexpr double dbScale = 8.65617025;

double single (double x) noexcept { return static_cast<double> (static_cast<float> (x)); }

/** Above about 0.45 x rate the bilinear corner runs into the Nyquist frequency. */
double belowNyquist (double frequency, double sampleRate) noexcept
{
    // At 44100 Hz the limit is 19845 Hz and both corners pass unchanged; at 32000 Hz it is 14400
    // Hz and holds both.
    return std::min (frequency, 0.45 * sampleRate);
}
} // namespace

// Also puts the public settings back to their defaults, so a caller has to write its own values
// again before `process`.
void DeEssEngine::reset (double rate) noexcept
{
    sampleRate = rate;
    threshold = -10.0;
    releaseMs = 50.0;
    mix = 1.0;
    attackMs = 0.0;
    shelfRatio = 0.0;
    gain = 1.0;
    mode = 0;
    detector = {};
    shelfLeft = {};
    shelfRight = {};
}

double DeEssEngine::detectorFrequency (double rate) noexcept { return belowNyquist (15000.0, rate); }
double DeEssEngine::shelfFrequency (double rate) noexcept { return belowNyquist (16000.0, rate); }

void DeEssEngine::setShelf (Biquad& shelf, double c, double K) const noexcept
{
    const double V = std::pow (10.0, std::abs (c) / 20.0);
    const double K2 = K * K;
    // A cut is the boost filter with numerator and denominator swapped, so it is the exact
    // inverse. With c = 0, V is 1 and both sides are equal, which passes the signal unchanged.
    if (c < 0.0)
    {
        const double n = V + V * K + K2;
        shelf.setCoefficients ((1.0 + K + K2) / n, 2.0 * (K2 - 1.0) / n, (1.0 - K + K2) / n,
                               2.0 * (K2 - V) / n, (V - V * K + K2) / n);
    }
    else
    {
        const double n = 1.0 + K + K2;
        shelf.setCoefficients ((V + V * K + K2) / n, 2.0 * (K2 - V) / n, (V - V * K + K2) / n,
                               2.0 * (K2 - 1.0) / n, (1.0 - K + K2) / n);
    }
}

void DeEssEngine::process (float* left, float* right, int numSamples) noexcept
{
    detector.setHighPass (std::tan (pi * detectorFrequency (sampleRate) / sampleRate), 1.0);
    const double o = 1.0 - std::exp (-62.83185307 / sampleRate);
    const double K = std::tan (pi * shelfFrequency (sampleRate) / sampleRate);
    const double I = releaseMs == 0.0 ? 0.0 : std::exp (-1.0 / (releaseMs / 1000.0 * sampleRate));
    const double A = std::exp (1.5 * threshold / dbScale);

    attackMs = mode == 0 ? 2.0 : 4.0;
    shelfRatio = mode == 0 ? 4.0 : 1.5;
    const double P = std::exp (-1.0 / (attackMs / 1000.0 * sampleRate));

    for (int i = 0; i < numSamples; ++i)
    {
        const double u = single (std::abs (left[i]) + std::abs (right[i]));
        const double w = single (detector.process (u));
        // The square root lifts levels below o. Negative values skip it, as it would give NaN, and
        // they stay below A, so they cause no cut.
        const double z = w < 0.0 ? w : std::max (w, std::sqrt (o * w));

        double target = 1.0;
        // The target is 1 at z = A, so the cut sets in without a step. With threshold -10, mode 0
        // and z = 1 it is exp (-11.25 / 8.656) = 0.273.
        if (z > A)
            target = std::exp (((std::log (z) * dbScale - 1.5 * threshold) / shelfRatio + 1.5 * threshold) / dbScale) / z;

        gain = gain > target ? std::max (target, gain * P) : std::min (target, gain / I);

        // Gain 1 is 0 dB, 0.5 is -12 dB, and the cut nears -24 dB as the gain nears 0.
        const double c = gain * 24.0 - 24.0;
        setShelf (shelfLeft, c, K);
        shelfRight.copyCoefficientsFrom (shelfLeft);

        const double xl = left[i];
        const double xr = right[i];
        left[i] = static_cast<float> (xl * (1.0 - mix) + single (shelfLeft.process (xl)) * mix);
        right[i] = static_cast<float> (xr * (1.0 - mix) + single (shelfRight.process (xr)) * mix);
    }
}
} // namespace trl

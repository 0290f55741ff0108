#pragma once

#include "engine/DspBasics.h"
#include "engine/Glide.h"

namespace trl
{
/** Gate in double precision: follows the level of the mean of both channels (1 ms
    attack, 10 ms hold, set release) and opens with a steep curve above the
    threshold. Closed, only the band below the filter frequency passes; open, the
    whole signal. A DC blocker follows. */
class GateEngine
{
public:
    static constexpr double kAntiDenorm = 1e-15;
    static constexpr double kHalf = 0.5;
    static constexpr double kOne = 1.0;
    static constexpr double kTwo = 2.0;
    static constexpr double kNegTwo = -2.0;
    static constexpr double kNegOne = -1.0;
    static constexpr double kPi = pi;
    static constexpr double kPowBase = 0.01;
    static constexpr double kMsToS = 0.001;
    static constexpr double kHundred = 100.0;
    static constexpr double kTen = 10.0;
    static constexpr double kLinToDb = 8.685889638065037;
    static constexpr double kDbToLin = 0.1151292546497;
    static constexpr double kDcPole = 0.999;
    static constexpr double kHoldSecs = 0.01;
    static constexpr double kAttackMs = 1.0;
    static constexpr double kLvlScale = 20.0;

    /** The values after a reset, at the given rate. */
    void reset (double sampleRate) noexcept;

    /** Asks for the filter coefficients to be made again at the next block. */
    void invalidateFilter() noexcept { filterDirty = true; }

    /** One block; the outputs may not alias the inputs. */
    void process (const double* inLeft, const double* inRight, double* outLeft, double* outRight, int numSamples) noexcept;

    double thresholdParam = 0.0; // threshold + 100
    double releaseMs = 100.0;
    double filterParam = 0.0;    // (filter Hz - 1) / 10
    double mixPercent = 100.0;

private:
    struct Channel
    {
        double s1 = 0.0, s2 = 0.0;          // high-pass states
        double dcIn = 0.0, dcOut = 0.0;     // DC blocker
    };

    double timeFactor (double ms) const noexcept;
    double gateChannel (Channel& c, double w, double e, double opening, double m) const noexcept;

    double sampleRate = 44100.0;
    double envelope = 0.0;
    int holdCount = 0;
    int holdSamples = 0;
    double ratio = 10.0;
    double thresholdDb = 0.0;
    double attackCoef = 0.0, releaseCoef = 0.0;
    double offset = kAntiDenorm;
    double a1 = 0.0, a2 = 0.0, a3 = 0.0;
    double m0 = kOne, m1 = kNegTwo, m2 = kNegOne;
    bool filterDirty = true;
    Channel left, right;
    // The threshold and the mix that each block sets glide there per sample.
    Glide<double> thresholdGlide, mixGlide;
};
} // namespace trl

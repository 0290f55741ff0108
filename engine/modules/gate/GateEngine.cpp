/*
 * Gates a stereo signal by subtracting its high-passed part while the level is low. process
 * follows one envelope for both channels, turns it into a shared factor and lets gateChannel
 * filter, mix and block DC per channel. reset has to run first and also overwrites the public
 * settings, so these are written after it.
 */
#include "engine/modules/gate/GateEngine.h"

#include <cmath>

namespace trl
{
// Gives the per-sample factor that leaves 1% of a distance after the given time: 1 ms at 48 kHz is
// 48 samples and about 0.909. The time must be above zero.
double GateEngine::timeFactor (double ms) const noexcept
{
    return std::pow (kPowBase, kOne / (kMsToS * sampleRate * ms));
}

void GateEngine::reset (double rate) noexcept
{
    sampleRate = rate;
    thresholdParam = 0.0;
    releaseMs = 100.0;
    filterParam = 0.0;
    mixPercent = 100.0;
    envelope = 0.0;
    holdCount = 0;
    holdSamples = static_cast<int> (kHoldSecs * sampleRate);
    ratio = 10.0;
    thresholdDb = 0.0;
    attackCoef = timeFactor (10.0);
    releaseCoef = timeFactor (100.0);
    offset = kAntiDenorm;
    m0 = kOne;
    m1 = kNegTwo;
    m2 = kNegOne;
    filterDirty = true;
    left = {};
    right = {};
    thresholdGlide.prepare (sampleRate);
    mixGlide.prepare (sampleRate);
}

double GateEngine::gateChannel (Channel& c, double w, double e, double opening, double m) const noexcept
{
    const double u = w - c.s2;
    const double bp = a1 * c.s1 + a2 * u;
    const double lp = c.s2 + a2 * c.s1 + a3 * u;
    c.s1 = kTwo * bp - c.s1;
    c.s2 = kTwo * lp - c.s2;
    const double hp = m0 * w + m1 * bp + m2 * lp;

    // Despite its name, an opening of 1 removes all of the high-passed part and 0 lets the whole
    // input through. Adding e back cancels the offset that process took off.
    const double y = e + (kOne - m) * w + m * (w - opening * hp);
    const double out = y + kDcPole * c.dcOut - c.dcIn;
    c.dcIn = y;
    c.dcOut = out;
    return out;
}

void GateEngine::process (const double* inLeft, const double* inRight, double* outLeft, double* outRight, int numSamples) noexcept
{
    if (filterDirty)
    {
        // Undoes the scaling of filterParam: 9.9 stands for 100 Hz.
        const double g = std::tan ((filterParam * kTen + kOne) * kPi / sampleRate);
        a1 = kOne / ((kTwo + g) * g + kOne);
        a2 = g * a1;
        a3 = g * a2;
        m0 = kOne;
        m1 = kNegTwo;
        m2 = kNegOne;
        filterDirty = false;
    }

    const double attack = timeFactor (kAttackMs);
    const double release = timeFactor (releaseMs);
    thresholdGlide.set (thresholdParam);
    mixGlide.set (mixPercent / kHundred);

    for (int i = 0; i < numSamples; ++i)
    {
        // A tiny offset of alternating sign keeps the filter states and the envelope off zero in
        // silence, so the logarithm below stays finite.
        const double e = offset;
        offset = -offset;
        const double wl = inLeft[i] - e;
        const double wr = inRight[i] - e;

        const double v = std::abs ((wl + wr) * kHalf);
        // A rise restarts the hold; the release begins only after holdSamples samples without one.
        if (v > envelope)
        {
            holdCount = 0;
            envelope = v + (envelope - v) * attackCoef;
        }
        else if (holdCount < holdSamples)
        {
            ++holdCount;
        }
        else
        {
            envelope = v + (envelope - v) * releaseCoef;
        }

        // Below the threshold c is limited to 0 and the gate stays closed. With a ratio of 20, a
        // level 10 dB above it gives -9.5 dB, an opening of about 0.33.
        double c = (kOne - kOne / ratio) * (thresholdDb - std::log (std::abs (envelope)) * kLinToDb);
        if (c > 0.0)
            c = 0.0;
        const double opening = std::exp (kDbToLin * c);

        const double m = mixGlide.next();
        outLeft[i] = gateChannel (left, wl, e, opening, m);
        outRight[i] = gateChannel (right, wr, e, opening, m);

        // These take effect from the next sample, so the first one after a reset still uses the
        // values set there. A thresholdParam of 60 means -40 dB.
        ratio = kLvlScale;
        thresholdDb = thresholdGlide.next() - kHundred;
        attackCoef = attack;
        releaseCoef = release;
        holdSamples = static_cast<int> (sampleRate * kHoldSecs);
    }
}
} // namespace trl

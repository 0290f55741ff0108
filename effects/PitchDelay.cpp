/*
 * Runs a pitch-shifting delay: render derives steps and gains once per block, then on every
 * slowFactor-th frame advance takes one input per channel through band-pass, ring and read heads.
 * spread stores the result in ref, and average smooths what is read from ref on each frame, which
 * fills the frames in between. Both channels share the coefficients, slowCount and the glide
 * state. slowFactor must be set before followBands, which counts the glide's steps with it.
 */
#include "effects/PitchDelay.h"

#include "effects/FrameLoop.h"
#include "effects/HostedEffect.h"
#include "effects/UnitRange.h"

#include <algorithm>
#include <cmath>

namespace kestrun::airwindows::fx_PitchDelay
{

namespace
{
constexpr double pi = 3.141592653589793;
constexpr double twoPi = 6.283185307179586;

// The fill between two write positions covers at most writeStep + 1 slots
// (writeStep <= 21); the bound only guards against a head that left the ring.
constexpr int maxFillPasses = 32;

// A position moved into 0..ringLength (exclusive): a tiny negative value
// plus the length can round up to the length itself.
double wrap (double position) noexcept
{
    constexpr double length = PitchDelay::ringLength;
    // Corrects by one length only. The read heads reach at most 2 pi * 12979, about 81550 slots,
    // below the write head, so one turn is enough.
    if (position < 0.0)
        position += length;
    if (position >= length)
        position -= length;
    return position;
}
} // namespace

const AudioEffectX::ParameterText PitchDelay::texts[numParams] = {
    { "Time", "" }, { "Regen", "" }, { "Freq", "" }, { "Reso", "" }, { "Pitch", "" }, { "Dry/Wet", "" }
};

PitchDelay::PitchDelay (audioMasterCallback master)
    : AudioEffectX (master, effectName, parameters, texts, numParams)
{
}

void PitchDelay::processReplacing (float** inputs, float** outputs, int frames)
{
    render (inputs, outputs, frames);
}

void PitchDelay::processDoubleReplacing (double** inputs, double** outputs, int frames)
{
    render (inputs, outputs, frames);
}

double PitchDelay::advance (Channel& c, double x, const Step& step) noexcept
{
    const double in = c.feedback * step.regenGain + x;
    const double y1 = inCoefficients.run (c.bandIn, in);

    const double oldHead = c.writeHead;
    // The head moves down through the ring. From 100 with a writeStep of 3, slots 100, 99 and 98
    // get the ramp's first three values, and slot 97 gets y1 through this line on the next call.
    c.ring[static_cast<int> (oldHead)] = c.lastWritten;
    c.writeHead = wrap (oldHead - step.writeStep);

    // Fill the slots the head skipped with a ramp from the last value to the new one.
    int i = static_cast<int> (oldHead);
    const int target = static_cast<int> (c.writeHead);
    if (target != i)
    {
        const double inc = (y1 - c.lastWritten) / step.writeStep;
        for (int pass = 0; pass < maxFillPasses; ++pass)
        {
            c.ring[i] = c.lastWritten;
            c.lastWritten += inc;
            i = i <= 0 ? i + (ringLength - 1) : i - 1;
            if (i == target)
                break;
        }
    }
    c.lastWritten = y1;

    c.pitchPhase += step.phaseStep;
    if (c.pitchPhase < 0.0)
        c.pitchPhase += twoPi;
    if (c.pitchPhase > twoPi)
        c.pitchPhase -= twoPi;
    double phaseB = c.pitchPhase + pi;
    if (phaseB > twoPi)
        phaseB -= twoPi;

    const int posA = static_cast<int> (wrap (c.writeHead - c.pitchPhase * step.readSpan));
    const int posB = static_cast<int> (wrap (c.writeHead - phaseB * step.readSpan));
    // The two gains are (1 - cos phase) / 4 and add up to 0.5. A head's gain is 0 at phase 0 and 2
    // pi, which hides its jump between the ends of the span.
    const double m = c.ring[posB] * ((std::sin (phaseB + 4.71238898038469) + 1.0) * 0.25)
                   + c.ring[posA] * ((std::sin (c.pitchPhase + 4.71238898038469) + 1.0) * 0.25);
    c.feedback = std::sin (m);

    return outCoefficients.run (c.bandOut, m);
}

void PitchDelay::spread (Channel& c, double y) const noexcept
{
    double* ref = c.ref;
    switch (slowFactor)
    {
        case 2:
            ref[0] = ref[2];
            ref[1] = (ref[0] + y) * 0.5;
            ref[2] = y;
            break;
        case 3:
            ref[0] = ref[3];
            ref[1] = ((ref[0] + y) + y) / 3.0;
            ref[2] = ((ref[0] + ref[0]) + y) / 3.0;
            ref[3] = y;
            break;
        case 4:
            // The midpoint comes before its neighbours because both are built from it. Going from
            // 0 to 4 the entries become 0, 1, 2, 3, 4; render reads the first four, so the output
            // trails by one slow cycle.
            ref[0] = ref[4];
            ref[2] = (y + ref[0]) * 0.5;
            ref[1] = (ref[0] + ref[2]) * 0.5;
            ref[3] = (ref[2] + y) * 0.5;
            ref[4] = y;
            break;
        default:
            ref[0] = y;
            break;
    }
}

double PitchDelay::average (Channel& c, double v) const noexcept
{
    // Each stage replaces v with the mean of v and the stage's previous input, then hands it on: a
    // step from 0 to 1 leaves one stage as 0.5, then 1. Entries 5 to 7 of ref are never written by
    // spread.
    auto stage = [&v] (double& previous) {
        const double mean = (previous + v) * 0.5;
        previous = v;
        v = mean;
    };
    if (slowFactor >= 4)
        stage (c.ref[7]);
    if (slowFactor >= 3)
        stage (c.ref[6]);
    if (slowFactor >= 2)
        stage (c.ref[5]);
    return v;
}

void PitchDelay::designBands (double f, double q) noexcept
{
    const double k = std::tan (pi * f);
    auto design = [k] (Coefficients& c, double quality) {
        const double norm = 1.0 / ((k / quality + 1.0) + k * k);
        c.a0 = (k / quality) * norm;
        c.a2 = -c.a0;
        c.b1 = ((k * k - 1.0) + (k * k - 1.0)) * norm;
        c.b2 = ((1.0 - k / quality) + k * k) * norm;
    };
    design (inCoefficients, q);
    design (outCoefficients, q * 1.618033988749895);
}

void PitchDelay::followBands (double f, double q) noexcept
{
    if (! bandsSet)
    {
        bandsSet = true;
        bandF = f;
        bandQ = q;
        logF = std::log (f);
        logQ = std::log (q);
        glideLeft = 0;
    }
    else if (f != bandF || q != bandQ)
    {
        bandF = f;
        bandQ = q;
        // About 10 ms of processed frames.
        glideLeft = std::max (1, static_cast<int> (std::lround (441.0 * overallScale() / slowFactor)));
        stepLogF = (std::log (f) - logF) / glideLeft;
        stepLogQ = (std::log (q) - logQ) / glideLeft;
    }
    if (glideLeft == 0)
        designBands (bandF, bandQ);
}

void PitchDelay::glideBands() noexcept
{
    // Needs glideLeft above 0. The last step lands on the exact targets, which drops the rounding
    // summed up on the way.
    if (--glideLeft == 0)
    {
        logF = std::log (bandF);
        logQ = std::log (bandQ);
        designBands (bandF, bandQ);
        return;
    }
    logF += stepLogF;
    logQ += stepLogQ;
    designBands (std::exp (logF), std::exp (logQ));
}

template <typename Sample>
void PitchDelay::render (Sample** inputs, Sample** outputs, int frames)
{
    const int whole = static_cast<int> (std::floor (overallScale()));
    slowFactor = whole < 2 ? 1 : (whole > 4 ? 4 : whole);
    // A lowered factor could leave slowCount beyond it, and the equality test in the frame loop
    // would then be missed. With a count of 3 and a new factor of 2 it becomes 1, so the next
    // frame is processed.
    if (slowCount >= slowFactor)
        slowCount = slowFactor - 1;

    // Every value is kept within 0..1: Time and Pitch steer the write speed and
    // the read heads, Regen, Freq and Reso the stability of the loop.
    const double time = detail::unitRange (parameters[0]);
    const double regen = detail::unitRange (parameters[1]);
    const double freq = detail::unitRange (parameters[2]);
    const double reso = detail::unitRange (parameters[3]);
    const double pitch = detail::unitRange (parameters[4]);
    const double mixValue = detail::unitRange (parameters[5]);

    // Time 1 moves 21 slots per processed frame and rounds the ring in 4200 of them; Time 0 moves
    // 1 slot and needs 88200.
    const double writeStep = std::pow (time, 4.0) * 20.0 + 1.0;

    followBands (0.4 * std::pow (freq, 3.0) + 0.0001, reso * reso + 0.01);

    if (frames <= 0)
        return;

    const double pitchDelta = (pitch - 0.5) * 61.8;
    const double phaseStep = pitchDelta * 0.0001;
    // Scaling by writeStep keeps the shift independent of Time. At Pitch 0.75, pitchDelta is 15.45
    // and the read heads gain about 0.48 writeStep per processed frame on the write head, so they
    // read at about 1.48 times the writing speed.
    const double readSpan = std::fabs (pitchDelta) * 20.0 * writeStep + 1.0;
    const Step stepL { writeStep, phaseStep, readSpan, (3.0 - std::fabs (left.feedback * 2.0)) * regen };
    const Step stepR { writeStep, phaseStep, readSpan, (3.0 - std::fabs (right.feedback * 2.0)) * regen };

    auto clampUnit = [] (double v) { return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v); };
    // Both are at full level in the middle. A mix of 0.25 gives wet 0.5 and dry 1, and 0.75 gives
    // wet 1 and dry 0.5.
    const double wet = clampUnit (mixValue * 2.0);
    const double dry = clampUnit (2.0 - mixValue * 2.0);

    detail::processFrames (inputs, outputs, frames, seeds, [&] (double& inL, double& inR)
    {
        double vL, vR;
        if (++slowCount == slowFactor)
        {
            if (glideLeft > 0)
                glideBands();
            spread (left, advance (left, inL, stepL));
            spread (right, advance (right, inR, stepR));
            slowCount = 0;
        }
        vL = average (left, left.ref[slowCount]);
        vR = average (right, right.ref[slowCount]);

        inL = (wet < 1.0 ? wet * vL : vL) + (dry < 1.0 ? dry * inL : inL);
        inR = (wet < 1.0 ? wet * vR : vR) + (dry < 1.0 ? dry * inR : inR);
    });
}

AudioEffect* createEffectInstance (audioMasterCallback master)
{
    return new PitchDelay (master);
}

} // namespace kestrun::airwindows::fx_PitchDelay

namespace kestrun::airwindows::detail
{
void register_PitchDelay()
{
    registerPort<fx_PitchDelay::PitchDelay>();
}
} // namespace kestrun::airwindows::detail

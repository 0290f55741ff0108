/*
 * Detunes each channel by reading a short circular buffer with taps that move slightly faster or
 * slower than the write point, and mixes the result with the input. render() derives the period,
 * speeds and mix once per block, sends one frame in each period through step(), and plays the
 * values laid out by holdOutputs(). In step() the levels drive the splice: the heard tap is at 0
 * while it plays alone, and other taps fall from 1 until one passes below 0 and takes over.
 */
#include "effects/StereoDoubler.h"

#include "effects/FrameLoop.h"
#include "effects/HostedEffect.h"
#include "effects/UnitRange.h"

#include <algorithm>
#include <cmath>

namespace kestrun::airwindows::fx_StereoDoubler
{

namespace
{
constexpr double tapStarts[StereoDoubler::numTaps] = { 0, 766, 1532, 460, 920, 1380, 1840, 1150 };
}

const AudioEffectX::ParameterText StereoDoubler::texts[numParams] = { { "Detune", "" }, { "Dry/Wet", "" } };

StereoDoubler::StereoDoubler (audioMasterCallback master)
    : AudioEffectX (master, effectName, parameters, texts, numParams)
{
}

void StereoDoubler::processReplacing (float** inputs, float** outputs, int frames)
{
    render (inputs, outputs, frames);
}

void StereoDoubler::processDoubleReplacing (double** inputs, double** outputs, int frames)
{
    render (inputs, outputs, frames);
}

void StereoDoubler::getParameterDisplay (int index, char* text)
{
    // Detune is shown as -1..1, so a stored 0.6 reads 0.2.
    if (index == 0)
        writeDisplay (static_cast<double> (parameters[0]) * 2.0 - 1.0, text);
    else
        AudioEffectX::getParameterDisplay (index, text);
}

bool StereoDoubler::Channel::usable (int j, double drift) const noexcept
{
    const double d = delayOf (j);
    if (d < edgeGuard || d > span - edgeGuard)
        return false;
    // A tap taking over needs 200 places of room beyond the splice point, or it would soon need
    // replacing itself: above 1300 for a fast tap, below 1000 for a slow one.
    if (drift > 0.0)
        return d > fastSplice + spliceLead;
    if (drift < 0.0)
        return d < slowSplice - spliceLead;
    return true;
}

double StereoDoubler::Channel::delayOf (int j) const noexcept
{
    // A negative difference means the tap is ahead of the write point in the buffer: write index
    // 100 and position 2000 give -1900 + 2300 = 400 places.
    const double d = writeIndex - position[j];
    return d < 0.0 ? d + span : d;
}

double StereoDoubler::Channel::step (double v, double speed) noexcept
{
    for (double& p : position)
    {
        p += speed;
        if (p > span)
            p -= span;
    }

    // Runs through 1..span; 0 occurs only before the first step. From 2300 it goes to 2300 - 2299
    // = 1.
    writeIndex = writeIndex >= span ? writeIndex - (span - 1) : writeIndex + 1;
    buffer[writeIndex] = buffer[writeIndex + span] = v;
    if (writeIndex == span)
        buffer[0] = v;

    for (int j = 0; j < numTaps; ++j)
    {
        const double whole = std::floor (position[j]);
        const int k = static_cast<int> (whole);
        const double f = position[j] - whole;
        const double b0 = buffer[k], b1 = buffer[k + 1], b2 = buffer[k + 2];
        // The mean of two linear interpolations, at f and one place further on, less a fiftieth of
        // the curvature. With f = 0 and the values 1, 2, 3 it gives 1.5. Positions reach up to
        // span, so k + 2 may be span + 2, which the mirrored slots cover.
        value[j] = ((1.0 - f) * b0 + b1 + f * b2 - ((b0 - b1) - (b1 - b2)) / 50.0) * 0.5;
    }

    // The heard tap starts a splice once it has drifted halfway towards the write point:
    // a fast one when its delay has come down to 1100 places, a slow one when it has grown to 1200.
    const double drift = speed - 1.0;
    // Exactly 0 means that no splice is running; 1.0 marks one as begun. With no drift neither
    // condition holds and the same tap stays in use.
    if (level[current] == 0.0)
    {
        const double d = delayOf (current);
        if ((drift > 0.0 && d < fastSplice) || (drift < 0.0 && d > slowSplice))
            level[current] = 1.0;
        else
            return value[current];
    }

    // The old tap's share: 1 down to a level of 0.9, about 0.71 at 0.45, and 0 at the end of the
    // fade.
    const double s = std::sin (std::min (1.0, level[candidate] / heardBelow) * 1.57);
    const double out = value[current] * s + (1.0 - s) * value[candidate];

    // Until the fade is heard, the tap that has read closest to the heard one wins; from
    // then on it is kept. Each step brings the levels down by at least a little, so that
    // the splice ends while both taps are still clear of the write point.
    const auto fall = [&] (int j) { level[j] -= std::max (0.5 - std::fabs (value[current] - value[j]), leastCloseness) / 1100.0; };
    // Equal values lower a level by 0.5 / 1100 a step, so a full fall takes about 2200 steps; the
    // slowest takes 22000. At the largest drift of 0.025 that moves the heard tap 550 places, for
    // example from 1100 down to 550.
    if (candidate != current && level[candidate] < heardBelow)
        fall (candidate);
    else
    {
        double best = 1.0;
        for (int j = 0; j < numTaps; ++j)
        {
            if (j == current || ! usable (j, drift))
                continue;
            fall (j);
            if (level[j] < best)
            {
                candidate = j;
                best = level[j];
            }
        }
    }

    // Resetting all levels leaves the candidate equal to the heard tap, which makes the next
    // splice choose afresh.
    if (candidate != current && level[candidate] < 0.0)
    {
        std::fill (std::begin (level), std::end (level), 1.0);
        current = candidate;
        level[current] = 0.0;
    }
    return out;
}

// Lays out the next period's outputs in r[0] onwards and keeps y in r[period], where the next call
// picks it up as its start. With period 4, going from 0 to 1 plays 0, 0.25, 0.5, 0.75, so the
// output runs one period late.
void StereoDoubler::holdOutputs (double* r, double y, int period) noexcept
{
    switch (period)
    {
        case 4:
            r[0] = r[4];
            r[2] = (y + r[0]) * 0.5;
            r[1] = (r[0] + r[2]) * 0.5;
            r[3] = (r[2] + y) * 0.5;
            r[4] = y;
            break;
        case 3:
            r[0] = r[3];
            r[1] = (y + (r[0] + y)) / 3.0;
            r[2] = (y + (r[0] + r[0])) / 3.0;
            r[3] = y;
            break;
        case 2:
            r[0] = r[2];
            r[1] = (r[0] + y) * 0.5;
            r[2] = y;
            break;
        default:
            r[0] = y;
            break;
    }
}

template <typename Sample>
void StereoDoubler::render (Sample** inputs, Sample** outputs, int frames)
{
    const double whole = std::floor (overallScale());
    const int period = whole >= 4.0 ? 4 : (whole >= 2.0 ? static_cast<int> (whole) : 1);
    // After a drop in rate the counter could already be past the new period; it would then never
    // match it and would index beyond the reference array.
    if (stepCounter >= period)
        stepCounter = period - 1;

    if (! tapsPlaced)
    {
        std::copy (std::begin (tapStarts), std::end (tapStarts), left.position);
        std::copy (std::begin (tapStarts), std::end (tapStarts), right.position);
        tapsPlaced = true;
    }

    // Detune sets the tap speeds and so the read positions: kept within 0..1.
    double c = 2.0 * detail::unitRange (parameters[0]) - 1.0;
    // Squaring with the sign kept gives fine control near the centre: 0.6 becomes 0.2, then 0.04 /
    // 40 = 0.001, for speeds of 1.001 and 0.999.
    c = std::fabs (c) * c / 40.0;
    const double speedL = std::max (0.0, 1.0 + c);
    const double speedR = std::max (0.0, 1.0 - c);
    const double wet = parameters[1];
    const double dry = 1.0 - wet;

    detail::processFrames (inputs, outputs, frames, seeds, [&] (double& inL, double& inR)
    {
        if (++stepCounter != period)
        {
            inL = left.reference[stepCounter];
            inR = right.reference[stepCounter];
            return;
        }

        // Both channels must see the same flip value, so it is toggled after the pair.
        const double writeL = left.input.process (inL, flip);
        const double writeR = right.input.process (inR, flip);
        flip = ! flip;

        const double yL = inL * dry + left.step (writeL, speedL) * wet;
        const double yR = inR * dry + right.step (writeR, speedR) * wet;
        holdOutputs (left.reference, yL, period);
        holdOutputs (right.reference, yR, period);
        stepCounter = 0;
        inL = left.reference[0];
        inR = right.reference[0];
    });
}

AudioEffect* createEffectInstance (audioMasterCallback master)
{
    return new StereoDoubler (master);
}

} // namespace kestrun::airwindows::fx_StereoDoubler

namespace kestrun::airwindows::detail
{
void register_StereoDoubler()
{
    registerPort<fx_StereoDoubler::StereoDoubler>();
}
} // namespace kestrun::airwindows::detail

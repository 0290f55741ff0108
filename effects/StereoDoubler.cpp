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
    if (index == 0)
        writeDisplay (static_cast<double> (parameters[0]) * 2.0 - 1.0, text);
    else
        AudioEffectX::getParameterDisplay (index, text);
}

double StereoDoubler::Channel::step (double v, double speed) noexcept
{
    const int w = writeIndex;
    const double old = position[current];
    for (double& p : position)
        p += speed;

    if (level[current] == 0.0)
    {
        const double now = position[current];
        const double t1 = w < 1200 ? w + 1101 : w - 1199;
        const double t0 = w < 1201 ? w + 1100 : w - 1200;
        bool crossed = now < t1 && old > t0;
        if (! crossed)
        {
            double p = now + 1100, q = old + 1100;
            if (p > span)
                p -= span;
            if (q > span)
                q -= span;
            crossed = w + 1 < p && q < w;
        }
        if (crossed)
            level[current] = 1.0;
    }

    for (double& p : position)
        if (p > span)
            p -= span;

    writeIndex = w >= span ? w - (span - 1) : w + 1;
    buffer[writeIndex] = buffer[writeIndex + span] = v;
    if (writeIndex == span)
        buffer[0] = v;

    for (int j = 0; j < numTaps; ++j)
    {
        const double whole = std::floor (position[j]);
        const int k = static_cast<int> (whole);
        const double f = position[j] - whole;
        const double b0 = buffer[k], b1 = buffer[k + 1], b2 = buffer[k + 2];
        value[j] = ((1.0 - f) * b0 + b1 + f * b2 - ((b0 - b1) - (b1 - b2)) / 50.0) * 0.5;
    }

    if (! (level[current] > 0.0))
        return value[current];

    const double s = std::sin (level[candidate] * 1.57);
    const double out = value[current] * s + (1.0 - s) * value[candidate];

    for (int j = 0; j < numTaps; ++j)
    {
        if (j == current)
            continue;
        const double closeness = 0.5 - std::fabs (value[current] - value[j]);
        if (closeness > 0.0)
        {
            level[j] -= closeness / 1100.0;
            candidate = j;
        }
    }

    double best = 1.0;
    for (int j = 0; j < numTaps; ++j)
    {
        if (j != current && level[j] < best)
        {
            candidate = j;
            best = level[j];
        }
    }

    if (level[candidate] < 0.0)
    {
        std::fill (std::begin (level), std::end (level), 1.0);
        current = candidate;
        level[current] = 0.0;
    }
    return out;
}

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

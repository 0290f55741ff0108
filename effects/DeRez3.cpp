/*
 * Lowers the resolution and the sample rate of a stereo signal. At each call render moves the
 * previous targets to the old values and reads new ones, then blends from old to new over the
 * block. Every frame is quantised, but only those at which position passes 1 enter the held
 * values, from which the output is interpolated. Held values, position and targets persist between
 * calls, so the order of blocks matters.
 */
#include "effects/DeRez3.h"

#include "effects/FrameLoop.h"
#include "effects/HostedEffect.h"
#include "effects/UnitRange.h"

#include <algorithm>
#include <cmath>

namespace kestrun::airwindows::fx_DeRez3
{

const AudioEffectX::ParameterText DeRez3::texts[numParams] = {
    { "Rate", "" }, { "Rez", "" }, { "Dry/Wet", "" }
};

DeRez3::DeRez3 (audioMasterCallback master)
    : AudioEffectX (master, effectName, parameters, texts, numParams)
{
}

void DeRez3::processReplacing (float** inputs, float** outputs, int frames)
{
    render (inputs, outputs, frames);
}

void DeRez3::processDoubleReplacing (double** inputs, double** outputs, int frames)
{
    render (inputs, outputs, frames);
}

template <typename Sample>
void DeRez3::render (Sample** inputs, Sample** outputs, int frames)
{
    // Rate and resolution steer the hold length and the step size, so they are
    // kept within 0..1; below 44.1 kHz the hold still advances at most one value a frame.
    const double rate = detail::unitRange (parameters[0]);
    // The old value must be saved before the new one is computed. This happens even for an empty
    // call, so the next block glides from what that call read.
    rateOld = rateNew;
    rateNew = std::min (std::pow (rate, 3.0) / overallScale(), 1.0);
    rezOld = rezNew;
    rezNew = detail::unitRange (parameters[1]) * 15.0 + 1.0;
    wetOld = wetNew;
    wetNew = parameters[2] * 2.0;

    if (frames <= 0)
        return;

    const double n = frames;
    int i = 0;
    detail::processFrames (inputs, outputs, frames, seeds, [&] (double& left, double& right)
    {
        // t reaches 0 on the last frame, which therefore uses exactly the new values. For 4 frames
        // it is 0.75, 0.5, 0.25 and 0. The count i relies on the lambda running once per frame, in
        // order.
        const double t = (n - 1.0 - i) / n;
        ++i;
        const double holdRate = std::max (rateNew * (1.0 - t) + rateOld * t, 0.0005);
        // The number of steps per unit of amplitude: 2 for a settled parameter of 0 and 65536 for
        // 1.
        const double rez = std::pow (2.0, rezNew * (1.0 - t) + rezOld * t);
        const double wetBlend = wetNew * (1.0 - t) + wetOld * t;
        // The two levels overlap instead of crossing: a parameter of 0.5 gives wet 1 and dry 1,
        // while 0.75 gives wet 1 and dry 0.5.
        const double wet = std::clamp (wetBlend, 0.0, 1.0);
        const double dry = std::clamp (2.0 - wetBlend, 0.0, 1.0);

        const double qL = std::floor (left * rez + 0.5 / rez) / rez;
        const double qR = std::floor (right * rez + 0.5 / rez) / rez;

        // At 88.2 kHz the full rate gives a step of 0.5, so every second frame is captured. The
        // step is at most 1, so a single subtraction brings position back to 1 or below.
        position += holdRate;
        if (position > 1.0)
        {
            position -= 1.0;
            heldL[2] = heldL[1];
            heldL[1] = heldL[0];
            heldL[0] = qL;
            heldR[2] = heldR[1];
            heldR[1] = heldR[0];
            heldR[0] = qR;
        }

        const double p = position;
        // At p = 1 this gives (h[0] + h[1]) / 2, and at p = 0 it gives (h[1] + h[2]) / 2. A
        // capture moves the values one place along just as p drops by 1, so the output passes
        // through it without a jump.
        const auto interpolate = [p] (const double* h)
        { return ((p * h[0] + (1.0 - p) * h[1]) * p + ((p * h[1] + (1.0 - p) * h[2]) * (1.0 - p) + h[1])) * 0.5; };

        left = left * dry + interpolate (heldL) * wet;
        right = right * dry + interpolate (heldR) * wet;
    });
}

AudioEffect* createEffectInstance (audioMasterCallback master)
{
    return new DeRez3 (master);
}

} // namespace kestrun::airwindows::fx_DeRez3

namespace kestrun::airwindows::detail
{
void register_DeRez3()
{
    registerPort<fx_DeRez3::DeRez3>();
}
} // namespace kestrun::airwindows::detail

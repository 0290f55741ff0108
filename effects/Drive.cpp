/*
 * Overdrives a stereo signal after taking out its slow part. For each frame render subtracts a
 * running average from each channel, passes the rest through saturate, lowers the level and mixes
 * in the dry input. The averages are held in two sets used on alternate frames, and they and flip
 * carry over between calls.
 */
#include "effects/Drive.h"

#include "effects/FrameLoop.h"
#include "effects/HostedEffect.h"
#include "effects/UnitRange.h"

#include <cmath>

namespace kestrun::airwindows::fx_Drive
{

// The third name has 8 characters, the most that writeText passes on.
const AudioEffectX::ParameterText Drive::texts[numParams] = {
    { "Drive", "%" }, { "Highpass", " " }, { "Out Leve", " " }, { "Dry/Wet", " " }
};

Drive::Drive (audioMasterCallback master)
    : AudioEffectX (master, effectName, parameters, texts, numParams)
{
}

void Drive::processReplacing (float** inputs, float** outputs, int frames)
{
    render (inputs, outputs, frames);
}

void Drive::processDoubleReplacing (double** inputs, double** outputs, int frames)
{
    render (inputs, outputs, frames);
}

void Drive::getParameterDisplay (int index, char* text)
{
    if (index == 0)
        writeDisplay (parameters[0] * 100.0f, text);
    else
        AudioEffectX::getParameterDisplay (index, text);
}

namespace
{
// Clamp, the 0.6 stages, then the remainder.
double saturate (double x, double drive) noexcept
{
    x = x < -1.0 ? -1.0 : (x > 1.0 ? 1.0 : x);

    double out = drive;
    // Every 0.6 of drive adds a stage, so an unbounded drive would lengthen the loop. A drive of 1
    // runs one stage and leaves 0.4, and the top value of 4 runs six and leaves 0.4 as well. At 0
    // the final step returns the clamped x.
    while (out > 0.6)
    {
        out -= 0.6;
        const double t = std::fabs (x) * 0.6;
        // An input of 1 becomes (1 - 0.36) * 1.6 = 1.024, so later stages can receive slightly
        // more than 1.
        x = (x - x * (t * t)) * 1.6;
    }

    const double t = std::fabs (x) * out;
    return (x - x * (t * t)) * (1.0 + out);
}
} // namespace

template <typename Sample>
void Drive::render (Sample** inputs, Sample** outputs, int frames)
{
    // The drive amount fixes the number of stages, so it is kept within 0..1.
    const double amount = detail::unitRange (parameters[0]) * 2.0;
    const double drive = amount * amount;
    // Dividing by the scale keeps the filter's speed in time similar across sample rates: a
    // parameter of 0.5 gives 0.125 at 44.1 kHz and 0.0625 at 88.2 kHz.
    const double coefficient = std::pow (static_cast<double> (parameters[1]), 3.0) / overallScale();
    const double output = parameters[2];
    const double wet = parameters[3];
    const double dry = 1.0 - wet;

    detail::processFrames (inputs, outputs, frames, seeds, [&] (double& left, double& right)
    {
        const double dryL = left, dryR = right;
        // Each set of memories sees every second frame, and both channels choose theirs by the
        // same flip.
        double& memoryL = flip ? memoryAL : memoryBL;
        double& memoryR = flip ? memoryAR : memoryBR;
        memoryL = memoryL * (1.0 - coefficient) + left * coefficient;
        memoryR = memoryR * (1.0 - coefficient) + right * coefficient;
        left -= memoryL;
        right -= memoryR;
        flip = ! flip;

        left = saturate (left, drive);
        right = saturate (right, drive);

        // An output value of 1 or more skips the scaling, so this control does not boost.
        if (output < 1.0)
        {
            left *= output;
            right *= output;
        }
        if (wet < 1.0)
        {
            // The dry copies date from before the highpass, and the output level is already
            // applied, so it scales the wet part alone.
            left = left * wet + dryL * dry;
            right = right * wet + dryR * dry;
        }
    });
}

AudioEffect* createEffectInstance (audioMasterCallback master)
{
    // The caller owns the new port and ends its life with delete.
    return new Drive (master);
}

} // namespace kestrun::airwindows::fx_Drive

namespace kestrun::airwindows::detail
{
void register_Drive()
{
    registerPort<fx_Drive::Drive>();
}
} // namespace kestrun::airwindows::detail

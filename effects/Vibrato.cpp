/*
 * Delays both channels by a time that a sine sweeps, which bends their pitch, and mixes the result
 * with the input in either polarity. render() turns the parameters into per-sample rates and
 * depths once per block, then writes each frame and reads it back through one shared offset, so
 * the channels stay aligned. The write index moves downwards, so older samples lie above it.
 */
#include "effects/Vibrato.h"

#include "effects/FrameLoop.h"
#include "effects/HostedEffect.h"
#include "effects/UnitRange.h"

#include <cmath>

namespace kestrun::airwindows::fx_Vibrato
{

const AudioEffectX::ParameterText Vibrato::texts[numParams] = {
    { "Speed", "" }, { "Depth", "" }, { "FMSpeed", "" }, { "FMDepth", "" }, { "Inv/Wet", "" }
};

Vibrato::Vibrato (audioMasterCallback master)
    : AudioEffectX (master, effectName, parameters, texts, numParams)
{
}

void Vibrato::processReplacing (float** inputs, float** outputs, int frames)
{
    render (inputs, outputs, frames);
}

void Vibrato::processDoubleReplacing (double** inputs, double** outputs, int frames)
{
    render (inputs, outputs, frames);
}

void Vibrato::getParameterDisplay (int index, char* text)
{
    if (index == 4)
        writeDisplay (static_cast<double> (parameters[4]) * 2.0 - 1.0, text);
    else
        AudioEffectX::getParameterDisplay (index, text);
}

template <typename Sample>
void Vibrato::render (Sample** inputs, Sample** outputs, int frames)
{
    constexpr double twoPi = 6.283185307179586;

    // Rates and depths steer the read position: within 0..1 every read stays
    // inside the buffer.
    const double speed = std::pow (detail::unitRange (parameters[0]) + 0.1, 6.0);
    // Dividing by the root of the speed lets slow sweeps go deeper. The slowest, 0.1^6 = 0.000001,
    // allows a depth of 4 / 0.001 = 4000, so the offset peaks at 8000, inside the 8192 places of
    // the line.
    const double depth = std::pow (detail::unitRange (parameters[1]), 3.0) / std::sqrt (speed) * 4.0;
    const double rateSpeed = std::pow (detail::unitRange (parameters[2]) + 0.1, 6.0);
    const double rateDepth = std::pow (detail::unitRange (parameters[3]), 3.0) / std::sqrt (rateSpeed);
    // Runs from -1 (inverted tap only) through 0 (input only) to 1 (tap only).
    const double mix = static_cast<double> (parameters[4]) * 2.0 - 1.0;
    const double keep = 1.0 - std::fabs (mix);

    detail::processFrames (inputs, outputs, frames, seeds, [&] (double& left, double& right)
    {
        const double writeL = stageL.process (left, flip);
        const double writeR = stageR.process (right, flip);

        // The unsigned comparison catches 0 and negative indexes as well as those above span.
        if (static_cast<unsigned> (writeIndex - 1) > static_cast<unsigned> (span - 1))
            writeIndex = span;
        bufferL[writeIndex] = bufferL[writeIndex + span] = writeL;
        bufferR[writeIndex] = bufferR[writeIndex + span] = writeR;

        // Adding the depth keeps the offset within 0 to twice the depth, so a read never falls
        // below the write index.
        const double offset = std::sin (vibratoPhase) * depth + depth;
        const double whole = std::floor (offset);
        const int index = writeIndex + static_cast<int> (whole);
        const double f = offset - whole;
        auto tap = [index, f] (const double* buffer) {
            const double u = buffer[index], v = buffer[index + 1], w = buffer[index + 2];
            return ((u - v - (v - w)) / -50.0 + (f * w + ((1.0 - f) * u + v))) * 0.5;
        };
        const double tapL = tap (bufferL), tapR = tap (bufferR);

        vibratoPhase = vibratoPhase + std::sin (ratePhase) * rateSpeed * rateDepth + speed;
        // The second oscillator can make the step negative, hence the test at both ends. One
        // correction is enough: the step is at most about 1.77 + 1.33 = 3.1, less than a full
        // turn.
        if (vibratoPhase > twoPi)
            vibratoPhase -= twoPi;
        if (vibratoPhase < 0.0)
            vibratoPhase += twoPi;
        ratePhase += rateSpeed;
        if (ratePhase > twoPi)
            ratePhase -= twoPi;

        if (mix == 1.0)
        {
            left = tapL;
            right = tapR;
        }
        else
        {
            left = left * keep + mix * tapL;
            right = right * keep + mix * tapR;
        }

        flip = ! flip;
        --writeIndex;
    });
}

AudioEffect* createEffectInstance (audioMasterCallback master)
{
    return new Vibrato (master);
}

} // namespace kestrun::airwindows::fx_Vibrato

namespace kestrun::airwindows::detail
{
void register_Vibrato()
{
    registerPort<fx_Vibrato::Vibrato>();
}
} // namespace kestrun::airwindows::detail

/*
 * Thickens a stereo signal with delayed copies of itself whose delays drift. For each frame,
 * render writes the lifted input into both halves of a delay line, sums four interpolated taps,
 * mixes, and then moves the oscillator and the write position. The delay lines, position, phase
 * and alternate flag carry over between calls, and both channels share the last three.
 */
#include "effects/ChorusEnsemble.h"

#include "effects/FrameLoop.h"
#include "effects/HostedEffect.h"
#include "effects/UnitRange.h"

#include <cmath>

namespace kestrun::airwindows::fx_ChorusEnsemble
{

const AudioEffectX::ParameterText ChorusEnsemble::texts[numParams] = {
    { "Speed", "" }, { "Range", "" }, { "Dry/Wet", "" }
};

ChorusEnsemble::ChorusEnsemble (audioMasterCallback master)
    : AudioEffectX (master, effectName, parameters, texts, numParams)
{
}

void ChorusEnsemble::processReplacing (float** inputs, float** outputs, int frames)
{
    render (inputs, outputs, frames);
}

void ChorusEnsemble::processDoubleReplacing (double** inputs, double** outputs, int frames)
{
    render (inputs, outputs, frames);
}

template <typename Sample>
void ChorusEnsemble::render (Sample** inputs, Sample** outputs, int frames)
{
    constexpr double twoPi = 6.283185307179586;

    // All three values steer the tap positions: within 0..1 every read stays
    // inside the delay lines.
    const double wet = detail::unitRange (parameters[2]);
    const double speed = std::pow (detail::unitRange (parameters[0]), 3.0) * 0.001 * overallScale();
    const double base = std::pow (detail::unitRange (parameters[1]), 3.0) * span * 0.12;
    // Depth is at most base and the first tap is centred on base, so no offset falls below zero.
    // At full range base is 981.12 and the largest offset is 5 * 981.12 = 4905.6, well under span.
    const double depth = base * wet;
    const double dry = 1.0 - wet;
    const double spacing[4] = { base, base + base, base * 3.0, 4.0 * base };

    detail::processFrames (inputs, outputs, frames, seeds, [&] (double& left, double& right)
    {
        // The position counts down from span to 1. Its starting value of 0 is also turned into
        // span here.
        if (writePos < 1 || writePos > span)
            writePos = span;

        const float inL = static_cast<float> (stageL.lift (left, alternate) * wet + left);
        const float inR = static_cast<float> (stageR.lift (right, alternate) * wet + right);
        // The second copy lets a tap read upwards from writePos without wrapping. The highest
        // index read is 8176 + 4905 + 1 = 13082, inside the 16386 elements.
        bufferL[writePos] = bufferL[writePos + span] = inL;
        bufferR[writePos] = bufferR[writePos + span] = inR;

        double sumL = 0.0, sumR = 0.0;
        for (int k = 0; k < 4; ++k)
        {
            // The four voices share one oscillator, each one radian ahead of the voice before.
            const double offset = std::sin (lfoPhase + k) * depth + spacing[k];
            const double whole = std::floor (offset);
            const double frac = offset - whole;
            const int i = writePos + static_cast<int> (whole);
            auto tap = [i, frac] (const float* buffer, double sum) {
                const float a = buffer[i - 1], b = buffer[i], c = buffer[i + 1];
                // The weights 1 - frac, 1 and frac add up to 2, so four taps add up to 8 and the
                // factor 0.125 below brings the level back to 1. Subtracting a fiftieth of the
                // second difference raises a peak at b slightly.
                const double correction = static_cast<double> (((a - b) - (b - c)) / 50.0f);
                return (frac * c + (b + ((1.0 - frac) * a + sum))) - correction;
            };
            sumL = tap (bufferL, sumL);
            sumR = tap (bufferR, sumR);
        }

        if (wet == 1.0)
        {
            left = sumL * 0.125;
            right = sumR * 0.125;
        }
        else
        {
            left = left * dry + (sumL * 0.125) * wet;
            right = right * dry + (sumR * 0.125) * wet;
        }

        lfoPhase += speed;
        if (lfoPhase > twoPi)
            lfoPhase -= twoPi;
        --writePos;
        // Flipped once per frame, after both stages have used it, so left and right get the same
        // value.
        alternate = ! alternate;
    });
}

AudioEffect* createEffectInstance (audioMasterCallback master)
{
    return new ChorusEnsemble (master);
}

} // namespace kestrun::airwindows::fx_ChorusEnsemble

namespace kestrun::airwindows::detail
{
void register_ChorusEnsemble()
{
    registerPort<fx_ChorusEnsemble::ChorusEnsemble>();
}
} // namespace kestrun::airwindows::detail

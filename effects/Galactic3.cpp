/*
 * Renders the reverb on two clocks: render handles each frame, while tankStep moves the twelve
 * delay lines only when tankPhase passes 1. A frame goes through the vibrato line and the input
 * lowpass into acc; tankStep consumes acc, and render interpolates between the last three tank
 * outputs. Both channels share count, len, tankPhase and the vibrato position, so they step
 * together. render must set len before the frames run, because it starts at zero and bounds the
 * counts.
 */
#include "effects/Galactic3.h"

#include "effects/FrameLoop.h"
#include "effects/HostedEffect.h"
#include "effects/UnitRange.h"

#include <cmath>

namespace kestrun::airwindows::fx_Galactic3
{

namespace
{
// Scaled by 0.1 to 1.87 in render. The scaled length is itself a valid index, so each array in
// Channel needs one slot more: 3407 * 1.87 gives 6371, within the 6480 of line0. Raising a number
// here means checking its array.
constexpr int baseLengths[Galactic3::numLines] = { 3407, 1823, 859, 331, 4801, 2909, 1153, 461, 7607, 4217, 2269, 1597 };

// The four lines of one stage mixed so that each takes itself minus the other three.
void mix (const double (&x)[4], double (&out)[4]) noexcept
{
    out[0] = x[0] - ((x[1] + x[2]) + x[3]);
    out[1] = x[1] - ((x[0] + x[2]) + x[3]);
    out[2] = x[2] - ((x[0] + x[1]) + x[3]);
    out[3] = x[3] - ((x[0] + x[1]) + x[2]);
}
} // namespace

const AudioEffectX::ParameterText Galactic3::texts[numParams] = {
    { "Replace", "" }, { "Brightns", "" }, { "Detune", "" }, { "Derez", "" }, { "Bigness", "" }, { "Dry/Wet", "" }
};

Galactic3::Galactic3 (audioMasterCallback master)
    : AudioEffectX (master, effectName, parameters, texts, numParams)
{
}

void Galactic3::processReplacing (float** inputs, float** outputs, int frames)
{
    render (inputs, outputs, frames);
}

void Galactic3::processDoubleReplacing (double** inputs, double** outputs, int frames)
{
    render (inputs, outputs, frames);
}

double* Galactic3::Channel::line (int k) noexcept
{
    double* const lines[numLines] = { line0, line1, line2, line3, line4, line5,
                                      line6, line7, line8, line9, line10, line11 };
    return lines[k];
}

void Galactic3::tankStep (double regen) noexcept
{
    // The excess over 1 is dropped. At phase 0 the output formula in render weighs outPrev +
    // outOld, the same two values it weighed as outNew + outPrev at phase 1 before the shift
    // below, so the output doesn't jump.
    tankPhase = 0.0;

    double c[2][4];
    Channel* channels[2] = { &left, &right };
    for (int side = 0; side < 2; ++side)
    {
        Channel& ch = *channels[side];
        const double in = ch.acc + ch.accPrev;
        ch.accPrev = ch.acc;
        ch.acc = 0.0;
        // Written at the present counts, before they advance. The read then happens one slot
        // further on, so at a steady length a value comes out after len[k] tank steps.
        for (int k = 0; k < 4; ++k)
            ch.line (k)[count[k]] = ch.fb[k] * regen + in;
    }

    // Each stage advances its counts once for both channels, reads, and writes
    // the mixed values into the next stage at that stage's current counts.
    for (int stage = 0; stage < 3; ++stage)
    {
        const int first = stage * 4;
        for (int k = first; k < first + 4; ++k)
        {
            ++count[k];
            // Bigness may have shrunk len since the last block, and a count beyond it restarts at
            // 0. Index len[k] is used too, so the ring has len[k] + 1 slots.
            if (count[k] < 0 || count[k] > len[k])
                count[k] = 0;
        }
        for (int side = 0; side < 2; ++side)
        {
            Channel& ch = *channels[side];
            double read[4];
            for (int k = 0; k < 4; ++k)
                read[k] = ch.line (first + k)[count[first + k]];
            if (stage < 2)
            {
                double mixed[4];
                mix (read, mixed);
                for (int k = 0; k < 4; ++k)
                    ch.line (first + 4 + k)[count[first + 4 + k]] = mixed[k];
            }
            else
            {
                for (int k = 0; k < 4; ++k)
                    c[side][k] = read[k];
            }
        }
    }

    // Runs after both sides are read, because each side's feedback needs the other's stage 3
    // values in c.
    for (int side = 0; side < 2; ++side)
    {
        Channel& ch = *channels[side];
        const double* x = c[side];
        const double out = (x[3] + (x[2] + (x[0] + x[1]))) * 0.125;
        ch.outOld = ch.outPrev;
        ch.outPrev = ch.outNew;
        ch.outNew = out;

        // Crossed over: each channel's next input to stage 1 comes from the other one.
        const double* o = c[1 - side];
        ch.fb[0] = o[0] - (o[3] + (o[2] + o[1]));
        ch.fb[1] = o[1] - (o[3] + (o[2] + o[0]));
        ch.fb[2] = o[2] - (o[3] + (o[0] + o[1]));
        ch.fb[3] = o[3] - (o[2] + (o[0] + o[1]));
    }
}

template <typename Sample>
void Galactic3::render (Sample** inputs, Sample** outputs, int frames)
{
    constexpr double twoPi = 6.283185307179586;

    // All values are kept within 0..1: Bigness sets the line lengths, Derez the
    // tank's rate, the others the loop's gain and the vibrato's reach.
    const double replace = detail::unitRange (parameters[0]);
    const double brightness = detail::unitRange (parameters[1]);
    const double detune = detail::unitRange (parameters[2]);
    const double derezValue = detail::unitRange (parameters[3]);
    const double bigness = detail::unitRange (parameters[4]);
    const double dryWet = detail::unitRange (parameters[5]);
    const double scale = overallScale();

    const double size = bigness * 1.77 + 0.1;
    for (int k = 0; k < numLines; ++k)
        len[k] = static_cast<int> (baseLengths[k] * size);

    // Each of the three mixes in a round trip doubles the magnitude, so the loop gain is regen *
    // 8: 1 at Replace 0, 0.75 at 0.5 and 0.5 at 1. At Replace 0 inGain is 0, so the tank holds its
    // content and takes no new input.
    const double regen = (1.0 - replace) * 0.0625 + 0.0625;
    const double inGain = (regen * -8.0 + 1.0) * 1.333;
    const double vibStep = std::pow (detune, 3.0) * 0.001;
    const double bright = (brightness - 1.0) + 1.00001;
    const double lowpass = bright * bright / std::sqrt (scale);
    double d = derezValue / scale;
    d = d < 0.0005 ? 0.0005 : (d > 1.0 ? 1.0 : d);
    const double derez = 1.0 / static_cast<int> (1.0 / d);
    const double wet = 1.0 - std::pow (1.0 - dryWet, 3.0);

    detail::processFrames (inputs, outputs, frames, seeds, [&] (double& inL, double& inR)
    {
        vibPhase += vibRate * vibStep;
        // The phase restarts at 0 and a new rate is drawn from the dither seed. The large starting
        // rate brings this about on the first frame at the default Detune: 429496.7295 * 0.000125
        // is about 53.7.
        if (vibPhase > twoPi)
        {
            vibPhase = 0.0;
            vibRate = static_cast<double> (seeds.left) * 6.18e-11 + 0.4294967295;
        }

        left.vibLine[vibCount] = inL * inGain;
        right.vibLine[vibCount] = inR * inGain;
        if (++vibCount >= vibLength)
            vibCount = 0;

        auto vibratoRead = [this] (const double* line, double offset) {
            // vibCount has already advanced to the oldest slot, so offset 0 is the longest delay
            // and 254 the shortest. For p = 256, i0 is 256 and i1 wraps to 0.
            const int p = static_cast<int> (offset + vibCount);
            const int i0 = p >= vibLength ? p - vibLength : p;
            const int i1 = (p >= vibLength - 1 ? p - vibLength : p) + 1;
            const double frac = offset - std::floor (offset);
            return line[i1] * frac + line[i0] * (1.0 - frac);
        };
        const double vL = vibratoRead (left.vibLine, (std::sin (vibPhase) + 1.0) * 127.0);
        const double vR = vibratoRead (right.vibLine, (std::sin (vibPhase + 1.5707963267948966) + 1.0) * 127.0);

        left.lpIn = vL * lowpass + left.lpIn * (1.0 - lowpass);
        right.lpIn = vR * lowpass + right.lpIn * (1.0 - lowpass);

        tankPhase += derez;
        for (Channel* ch : { &left, &right })
        {
            ch->acc = (ch->inPrev + ch->lpIn) * derez + ch->acc;
            ch->inPrev = ch->lpIn;
        }

        // The test is strict: with derez at 1 the phase goes 0, 1, 2, so the tank steps on every
        // second frame.
        if (tankPhase > 1.0)
            tankStep (regen);

        const double t = tankPhase;
        auto output = [t, lowpass, wet] (Channel& ch, double x) {
            const double newer = ch.outPrev * (1.0 - t) + ch.outNew * t;
            const double older = ch.outOld * (1.0 - t) + ch.outPrev * t;
            const double y = ((newer * t) + ((older * (1.0 - t)) + ch.outPrev)) * 0.125;
            ch.lpOut = y * lowpass + ch.lpOut * (1.0 - lowpass);
            return wet < 1.0 ? ch.lpOut * wet + x * (1.0 - wet) : ch.lpOut;
        };
        inL = output (left, inL);
        inR = output (right, inR);
    });
}

AudioEffect* createEffectInstance (audioMasterCallback master)
{
    return new Galactic3 (master);
}

} // namespace kestrun::airwindows::fx_Galactic3

namespace kestrun::airwindows::detail
{
void register_Galactic3()
{
    registerPort<fx_Galactic3::Galactic3>();
}
} // namespace kestrun::airwindows::detail

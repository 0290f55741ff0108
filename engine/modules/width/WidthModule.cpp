/*
 * Passes the stereo signal through four stages in a fixed order: mid and side levels in the hosted
 * effect, the mono-bass split, the balance gains and the output level. Each stage works in place
 * on what the one before it left. Width, centre and the mono-bass settings glide in short steps
 * within a block, while the balance ramps sample by sample. A flag set by reset tells the
 * mono-bass stage whether it is starting with the signal or being switched on while it runs.
 */
#include "engine/modules/width/WidthModule.h"

#include <algorithm>
#include <cmath>

namespace trl
{
namespace
{
constexpr ModuleInfo record {
    ModuleId::width, "WIDTH", "wid", 2, "Stereo width and space",
    {
        { "Width", "Width", "WIDTH", kindContinuous, 0.0f, 200.0f, 140.0f, skewLinear, "%", "",
          "Level of the stereo sides: 100% leaves them as they are, less narrows towards mono, more widens." },
        { "Center", "Center", "CENTER", kindContinuous, 0.0f, 200.0f, 100.0f, skewLinear, "%", "",
          "Level of the centre: 100% leaves it as it is, less pushes the middle back." },
        { "BassMono", "Bass Mono", "BASSMONO", kindContinuous, 20.0f, 500.0f, 20.0f, skewLog, "Hz", "",
          "Makes everything below this frequency mono; fully left (20 Hz) is off." },
        { "Balance", "Balance", "BALANCE", kindContinuous, -100.0f, 100.0f, 0.0f, skewLinear, "%", "",
          "Left-right balance: plus turns the left side down, minus the right." },
        { "Output", "Output", "OUTPUT", kindContinuous, -12.0f, 12.0f, 0.0f, skewLinear, "dB", "",
          "Output level after the width stage." },
    }
};

static_assert (slotIs (record, WidthModule::Slot::width, "Width")
               && slotIs (record, WidthModule::Slot::center, "Center")
               && slotIs (record, WidthModule::Slot::bassMono, "BassMono")
               && slotIs (record, WidthModule::Slot::balance, "Balance")
               && slotIs (record, WidthModule::Slot::output, "Output"),
               "the slot names follow the record");

// Parameter numbers of the hosted effect, not slots of the record.
constexpr int effectWidth = 0, effectCenter = 1, effectDryWet = 2;
/** At its lowest setting the mono-bass stage is off. */
constexpr double bassMonoOff = 20.5;
} // namespace

const ModuleInfo& WidthModule::info()
{
    return record;
}

void WidthModule::prepare (const ProcessContext& context)
{
    sampleRate = context.sampleRate;
    const juce::dsp::ProcessSpec spec { sampleRate, static_cast<juce::uint32> (std::max (1, context.maxBlockSize)), 2 };
    bassLowPass.prepare (spec);
    bassHighPass.prepare (spec);
    bassLowPass.setType (juce::dsp::LinkwitzRileyFilterType::lowpass);
    bassHighPass.setType (juce::dsp::LinkwitzRileyFilterType::highpass);
    for (auto* glide : { &width, &center, &bassAmount })
        glide->prepare (sampleRate);
    bassCutoff.prepare (sampleRate);
    outputLevel.prepare (sampleRate);
    // The balance ramp lasts 20 ms, which is 960 samples at 48 kHz.
    const auto ramp = static_cast<int> (std::floor (0.02 * sampleRate));
    for (auto* gain : { &balanceLeft, &balanceRight })
    {
        // Both gains start at 1, the value for a centred balance, so a balance set from the start
        // ramps in from there.
        gain->setCurrentAndTargetValue (1.0f);
        gain->reset (ramp);
    }
    reset();
}

void WidthModule::reset()
{
    effect.prepare (sampleRate);
    // Sent after the effect is prepared and not again in process, since this value does not depend
    // on a parameter.
    effect.send (effectDryWet, 1.0f);
    width.reset();
    center.reset();
    bassLowPass.reset();
    bassHighPass.reset();
    bassCutoff.reset();
    bassAmount.reset();
    bassRunning = false;
    afterReset = true;
}

void WidthModule::process (float* left, float* right, int numSamples, const ProcessContext&)
{
    // 100 % sends 0.5, where the effect keeps the balance of mid and side.
    width.set (static_cast<float> (param (record, Slot::width) / 200.0));
    center.set (static_cast<float> (param (record, Slot::center) / 200.0));
    // Each step hands the effect one value per parameter and then processes just the n samples
    // that both glides were advanced by, so the values keep pace with the audio. A Width of 140 %
    // heads for 0.7.
    inGlideSteps (numSamples, [this, left, right] (int start, int n)
    {
        effect.send (effectWidth, width.skip (n));
        effect.send (effectCenter, center.skip (n));
        effect.process (left + start, right + start, n);
    }, width, center);

    monoBass (left, right, numSamples);

    const auto b = static_cast<float> (param (record, Slot::balance) * 0.01);
    // Balance only ever turns a side down: +30 % gives left 0.7 and right 1, and -30 % the
    // reverse.
    balanceLeft.setTargetValue (b > 0.0f ? 1.0f - b : 1.0f);
    balanceRight.setTargetValue (b < 0.0f ? 1.0f + b : 1.0f);
    // With the balance centred and both ramps finished the gains are 1, so the loop can be left
    // out. While a ramp back to the centre is running it still has to go on.
    if (balanceLeft.isSmoothing() || balanceRight.isSmoothing() || b != 0.0f)
        for (int i = 0; i < numSamples; ++i)
        {
            left[i] *= balanceLeft.getNextValue();
            right[i] *= balanceRight.getNextValue();
        }

    outputLevel.apply (left, right, numSamples, param (Slot::output));
}

// Replaces the low band of both channels by its average and keeps each channel's own high band.
// The stage has three states: off, running, and fading out with bassRunning still true. If it is
// switched on again during the fade-out, the filters keep their state and the fade turns round
// from where it is.
void WidthModule::monoBass (float* left, float* right, int numSamples) noexcept
{
    // At its lowest setting the stage is off; it fades in from there (from a clean start)
    // and out to there, with its cutoff gliding from and to that setting.
    const double f = param (record, Slot::bassMono);
    const bool on = f > bassMonoOff;
    if (on && ! bassRunning)
    {
        bassLowPass.reset();
        bassHighPass.reset();
        // Right after a reset the glides are left alone, so that a stage already on does not fade
        // in; otherwise it starts from 20 Hz and an amount of 0.
        if (! afterReset)
        {
            bassCutoff.jump (static_cast<float> (record.params[Slot::bassMono].min));
            bassAmount.jump (0.0f);
        }
        bassRunning = true;
    }
    afterReset = false;
    if (! bassRunning)
        return;
    // When the stage is switched off, the cutoff heads back to 20 Hz while the amount falls to 0.
    bassCutoff.set (static_cast<float> (on ? f : record.params[Slot::bassMono].min));
    bassAmount.set (on ? 1.0f : 0.0f);

    inGlideSteps (numSamples, [this, left, right] (int start, int n)
    {
        // Faded out within the block: the rest of it passes as it is.
        const bool fading = bassAmount.moving();
        // This leaves only the current step; it matters when the fade ends partway through a
        // block.
        if (! fading && bassAmount.target() <= 0.0f)
            return;
        // The cutoff holds one value for the step, so the filters are retuned once per step and
        // not per sample. Both get the same cutoff, as their bands are added together again below.
        const float cutoff = bassCutoff.skip (n);
        bassLowPass.setCutoffFrequency (cutoff);
        bassHighPass.setCutoffFrequency (cutoff);
        for (int i = start; i < start + n; ++i)
        {
            // Low bands of 0.4 on the left and 0 on the right both become 0.2. Both filters read
            // the input before either channel is overwritten.
            const float m = (bassLowPass.processSample (0, left[i]) + bassLowPass.processSample (1, right[i])) * 0.5f;
            const float l = bassHighPass.processSample (0, left[i]) + m;
            const float r = bassHighPass.processSample (1, right[i]) + m;
            if (fading)
            {
                // One amount serves both channels, so the fade cannot shift the stereo image; at 0
                // the input passes unchanged, at 1 the split is fully on.
                const float a = bassAmount.next();
                left[i] += (l - left[i]) * a;
                right[i] += (r - right[i]) * a;
            }
            else
            {
                left[i] = l;
                right[i] = r;
            }
        }
    }, bassCutoff, bassAmount);

    // Cleared only once the fade-out has ended, so that the tail is not cut and the next start
    // resets the filters.
    if (! on && ! bassAmount.moving())
        bassRunning = false;
}

// A fixed count, whatever the rate.
int WidthModule::getDrainSamples (double) const
{
    return 1024;
}
} // namespace trl

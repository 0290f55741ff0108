/*
 * Runs a stereo block through a low cut, a drive stage around a hosted effect, a tone low-pass and
 * an output level, then blends it with the dry copy taken at the start. The drive is split: up to
 * 12 dB goes through the effect's own input and is taken back at its output, and the rest is added
 * in front by a separate gain. Drive, tone and low cut glide to new settings across the block.
 * `prepare` must come before processing, as it gives the filters, levels and glides their rate and
 * ends in `reset`.
 */
#include "engine/modules/distort/DistortModule.h"

#include "engine/ChoiceIndex.h"
#include "engine/DspBasics.h"
#include "engine/DryWet.h"

#include <algorithm>
#include <cmath>

namespace trl
{
namespace
{
// The number of Mode names, the slot's maximum of 4, and the 4 and 5 used in `process` belong
// together: adding a mode means changing them all.
constexpr ModuleInfo record {
    ModuleId::distort, "DISTORT", "dst", 1, "Five analog-style drives",
    {
        { "Drive", "Drive", "DRIVE", kindContinuous, 0.0f, 36.0f, 12.0f, skewLinear, "dB", "",
          "How hard the voice hits the distortion." },
        { "Mode", "Mode", "MODE", kindChoice, 0.0f, 4.0f, 1.0f, skewLinear, "", "DENSITY|DRIVE|SPIRAL|MOJO|DYNO",
          "The character of the drive: DENSITY, DRIVE, SPIRAL, MOJO or DYNO." },
        { "Tone", "Tone", "TONE", kindContinuous, 400.0f, 20000.0f, 12000.0f, skewLog, "Hz", "",
          "Low-pass after the distortion: lower it to take off the fizz." },
        { "LowCut", "Low Cut", "LOW CUT", kindContinuous, 20.0f, 1000.0f, 80.0f, skewLog, "Hz", "",
          "High-pass ahead of the distortion, so the lows do not turn to mush." },
        { "Output", "Output", "OUTPUT", kindContinuous, -24.0f, 12.0f, 0.0f, skewLinear, "dB", "",
          "Output level after the distortion." },
        { "Mix", "Mix", "MIX", kindContinuous, 0.0f, 100.0f, 100.0f, skewLinear, "%", "",
          "Blend of the dry voice and the distortion." },
    }
};

static_assert (slotIs (record, DistortModule::Slot::drive, "Drive")
               && slotIs (record, DistortModule::Slot::mode, "Mode")
               && slotIs (record, DistortModule::Slot::tone, "Tone")
               && slotIs (record, DistortModule::Slot::lowCut, "LowCut")
               && slotIs (record, DistortModule::Slot::output, "Output")
               && slotIs (record, DistortModule::Slot::mix, "Mix"),
               "the slot names follow the record");

/** Effect Input and Output: the first 12 dB of drive go in at the effect's input
    and come back out at its output (its law is (value - 0.5) x 24 dB). */
constexpr int effectInput = 0, effectMode = 1, effectOutput = 2, effectDryWet = 3;
constexpr double effectStageDb = 12.0;
} // namespace

const ModuleInfo& DistortModule::info()
{
    return record;
}

void DistortModule::prepare (const ProcessContext& context)
{
    sampleRate = context.sampleRate;
    // A block size of 0 or less is raised to 1, so the filters get a usable spec.
    const juce::dsp::ProcessSpec spec { sampleRate, static_cast<juce::uint32> (std::max (1, context.maxBlockSize)), 2 };
    lowCut.prepare (spec);
    tone.prepare (spec);
    lowCut.setType (juce::dsp::StateVariableTPTFilterType::highpass);
    tone.setType (juce::dsp::StateVariableTPTFilterType::lowpass);
    preGain.prepare (sampleRate);
    outputLevel.prepare (sampleRate);
    driveGlide.prepare (sampleRate);
    toneGlide.prepare (sampleRate);
    lowCutGlide.prepare (sampleRate);
    prepareMixer (mixer, context);
    reset();
}

void DistortModule::reset()
{
    effect.prepare (sampleRate);
    // The effect runs fully wet, because the blend is made by the mixer here, around the filters
    // and levels as well.
    effect.send (effectDryWet, 1.0f);
    lowCut.reset();
    tone.reset();
    driveGlide.reset();
    toneGlide.reset();
    lowCutGlide.reset();
    mixer.setWetMixProportion (static_cast<float> (param (record, Slot::mix) * 0.01));
    mixer.reset();
}

void DistortModule::process (float* left, float* right, int numSamples, const ProcessContext&)
{
    using namespace kestrun::unit;

    const StereoBlock stereo (left, right, numSamples);
    // Taken before the low cut, so the dry side of the mix carries neither filter nor drive.
    mixer.pushDrySamples (stereo.block);

    const auto& drives = record.params[Slot::drive];
    driveGlide.set (applyToControl (character, entry::distortDrive, param (record, Slot::drive), drives.min, drives.max));

    // Halves round away from zero; the effect's curve m spans (m .. m + 1) / 5.
    const double m = choiceIndex (param (Slot::mode), 4);
    // The value sits in the middle of the mode's span, where rounding cannot tip it into a
    // neighbour: mode 1 sends 1.5 / 5 = 0.3, mode 4 sends 0.9.
    effect.send (effectMode, static_cast<float> (std::min ((m + 0.5) / 5.0, 1.0)));

    lowCutGlide.set (static_cast<float> (param (record, Slot::lowCut)));
    const double toneHz = param (Slot::tone);
    // The filter's corner has to stay below half the sample rate. At 44100 Hz the top setting of
    // 20000 Hz is held at 19845 Hz; at 48000 Hz it passes.
    toneGlide.set (static_cast<float> (limitTo (toneHz, (double) record.params[Slot::tone].min, 0.45 * sampleRate)));

    filterGliding (lowCut, lowCutGlide, left, right, numSamples);

    inGlideSteps (numSamples, [this, left, right] (int start, int n)
    {
        const double d = driveGlide.skip (n);
        // A drive of 6 dB gives x = 0.25, so input 0.75 and output 0.25, which is +6 and -6 dB.
        // From 12 dB on, x stays at 0.5 and the two sit at 1 and 0.
        const double x = std::min (d, effectStageDb) / (2.0 * effectStageDb);
        effect.send (effectInput, static_cast<float> (std::clamp (0.5 + x, 0.0, 1.0)));
        effect.send (effectOutput, static_cast<float> (std::clamp (0.5 - x, 0.0, 1.0)));
        // Only the drive above 12 dB: 24 dB adds 12 here, while 12 or less adds none. This part is
        // not taken back at the effect's output, so it also raises the level going into it.
        preGain.apply (left + start, right + start, n, static_cast<float> (std::max (d - effectStageDb, 0.0)));
        effect.process (left + start, right + start, n);
    }, driveGlide);

    // Runs after the whole block has been distorted, so it also filters the harmonics the effect
    // adds.
    filterGliding (tone, toneGlide, left, right, numSamples);

    outputLevel.apply (left, right, numSamples, param (Slot::output));

    // The mix is set after the wet path is done and just before the blend with the dry samples
    // pushed above.
    mixer.setWetMixProportion (static_cast<float> (param (record, Slot::mix) * 0.01));
    mixer.mixWetSamples (stereo.block);
}

int DistortModule::getDrainSamples (double) const
{
    return 1024;
}
} // namespace trl

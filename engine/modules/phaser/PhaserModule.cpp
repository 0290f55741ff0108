/*
 * Drives the JUCE phaser from five panel values and smooths the sweep's centre itself. process()
 * sets the glide's target, then works through the block in pieces, each with the centre the glide
 * has reached. prepare() must come before process(), since it gives the phaser and the glide the
 * sample rate, which also bounds the centre.
 */
#include "engine/modules/phaser/PhaserModule.h"

#include "engine/DspBasics.h"

#include <algorithm>

namespace trl
{
namespace
{
constexpr ModuleInfo record {
    ModuleId::phaser, "PHASER", "phs", 3, "Sweeping phaser",
    {
        { "Rate", "Rate", "RATE", kindContinuous, 0.02f, 10.0f, 0.4f, skewLog, "Hz", "",
          "Speed of the phaser sweep." },
        { "Depth", "Depth", "DEPTH", kindContinuous, 0.0f, 100.0f, 60.0f, skewLinear, "%", "",
          "How far the sweep travels." },
        { "Centre", "Centre", "CENTRE", kindContinuous, 200.0f, 5000.0f, 1000.0f, skewLog, "Hz", "",
          "The frequency the sweep moves around." },
        { "Feedback", "Feedback", "FEEDBACK", kindContinuous, -95.0f, 95.0f, 40.0f, skewLinear, "%", "",
          "Deepens the notches of the sweep; minus gives a hollower colour." },
        { "Mix", "Mix", "MIX", kindContinuous, 0.0f, 100.0f, 50.0f, skewLinear, "%", "",
          "Blend of the dry and the phased voice." },
    }
};

static_assert (slotIs (record, PhaserModule::rate, "Rate")
               && slotIs (record, PhaserModule::depth, "Depth")
               && slotIs (record, PhaserModule::centre, "Centre")
               && slotIs (record, PhaserModule::feedback, "Feedback")
               && slotIs (record, PhaserModule::mix, "Mix"),
               "the slot names follow the record");

float limit (double value, double lo, double hi) noexcept
{
    return static_cast<float> (limitTo (value, lo, hi));
}
} // namespace

const ModuleInfo& PhaserModule::info()
{
    return record;
}

void PhaserModule::prepare (const ProcessContext& context)
{
    sampleRate = context.sampleRate;
    // The phaser is set up for two channels, matching the stereo block built in process(), and for
    // at least one sample.
    phaser.prepare ({ sampleRate, static_cast<juce::uint32> (std::max (1, context.maxBlockSize)), 2 });
    centreGlide.prepare (sampleRate);
    reset();
}

void PhaserModule::reset()
{
    centreGlide.reset();
    // The settings go in before the phaser is reset, so that its own smoothed values start at the
    // panel's settings instead of ramping towards them.
    applySettings (panelCentre());
    phaser.reset();
}

// The upper limit drops under 5000 Hz only at rates below about 11.1 kHz: 8 kHz gives 3600 Hz,
// while 44.1 kHz leaves the full range.
float PhaserModule::panelCentre() const noexcept
{
    // The phaser needs its centre below half the rate; 0.45 of it leaves room at any host rate.
    return limit (param (Slot::centre), 200.0, std::min (5000.0, 0.45 * sampleRate));
}

void PhaserModule::applySettings (float centreHz) noexcept
{
    phaser.setRate (limit (param (rate), 0.02, 10.0));
    phaser.setDepth (limit (param (depth) * 0.01, 0.0, 1.0));
    phaser.setCentreFrequency (centreHz);
    // Percent becomes a factor that stays short of 1 in both directions, so the feedback path
    // never runs at full gain.
    phaser.setFeedback (limit (param (feedback) * 0.01, -0.95, 0.95));
    phaser.setMix (limit (param (mix) * 0.01, 0.0, 1.0));
}

void PhaserModule::process (float* left, float* right, int numSamples, const ProcessContext&)
{
    centreGlide.set (panelCentre());
    if (numSamples <= 0)
    {
        // An empty block still passes on the current settings, with the centre at its target, but
        // does not advance the glide.
        applySettings (centreGlide.target());
        return;
    }
    inGlideSteps (numSamples, [this, left, right] (int start, int n)
    {
        // The centre moves on by the length of the piece and is then held for all of it, so the
        // glide is heard as steps between pieces. The audio is processed in place.
        applySettings (centreGlide.skip (n));
        float* channels[2] = { left + start, right + start };
        juce::dsp::AudioBlock<float> block (channels, 2, static_cast<size_t> (n));
        phaser.process (juce::dsp::ProcessContextReplacing<float> (block));
    }, centreGlide);
}

int PhaserModule::getDrainSamples (double) const
{
    return 2048;
}
} // namespace trl

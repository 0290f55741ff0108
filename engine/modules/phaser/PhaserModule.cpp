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
    phaser.prepare ({ sampleRate, static_cast<juce::uint32> (std::max (1, context.maxBlockSize)), 2 });
    reset();
}

void PhaserModule::reset()
{
    applySettings();
    phaser.reset();
}

void PhaserModule::applySettings() noexcept
{
    phaser.setRate (limit (param (rate), 0.02, 10.0));
    phaser.setDepth (limit (param (depth) * 0.01, 0.0, 1.0));
    // The phaser needs its centre below half the rate; 0.45 of it leaves room at any host rate.
    phaser.setCentreFrequency (limit (param (centre), 200.0, std::min (5000.0, 0.45 * sampleRate)));
    phaser.setFeedback (limit (param (feedback) * 0.01, -0.95, 0.95));
    phaser.setMix (limit (param (mix) * 0.01, 0.0, 1.0));
}

void PhaserModule::process (float* left, float* right, int numSamples, const ProcessContext&)
{
    applySettings();
    if (numSamples <= 0)
        return;
    float* channels[2] = { left, right };
    juce::dsp::AudioBlock<float> block (channels, 2, static_cast<size_t> (numSamples));
    phaser.process (juce::dsp::ProcessContextReplacing<float> (block));
}

int PhaserModule::getDrainSamples (double) const
{
    return 2048;
}
} // namespace trl

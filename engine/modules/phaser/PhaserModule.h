#pragma once

#include "engine/Module.h"
#include "engine/ModuleRecord.h"

#include <juce_dsp/juce_dsp.h>

namespace trl
{
/** The PHASER rack module: sweeping phaser. */
class PhaserModule : public Module
{
public:
    /** Parameter slots, in the order of the record. */
    enum Slot : int
    {
        rate,
        depth,
        centre,
        feedback,
        mix,
    };

    static const ModuleInfo& info();

    void prepare (const ProcessContext& context) override;
    void reset() override;
    void process (float* left, float* right, int numSamples, const ProcessContext& context) override;
    int getDrainSamples (double sampleRate) const override;

private:
    /** Hands the five panel values to the phaser. */
    void applySettings() noexcept;

    double sampleRate = 44100.0;
    juce::dsp::Phaser<float> phaser;
};
} // namespace trl

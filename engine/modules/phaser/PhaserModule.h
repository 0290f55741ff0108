#pragma once

#include "engine/Glide.h"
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
    /** Hands the five panel values to the phaser, the centre as given. */
    void applySettings (float centreHz) noexcept;
    /** The centre frequency the panel asks for. */
    float panelCentre() const noexcept;

    double sampleRate = 44100.0;
    juce::dsp::Phaser<float> phaser;
    FrequencyGlide centreGlide; // the phaser takes its centre at once, so it glides here
};
} // namespace trl

#pragma once

#include "engine/ModuleRecord.h"
#include "engine/Module.h"

#include <juce_dsp/juce_dsp.h>

namespace trl
{
/** The EQ rack module: low cut, low shelf, bell and high shelf per channel. With
    the unit voicing unlinked, left and right are voiced differently. */
class EqModule : public Module
{
public:
    /** Parameter slots, in the order of the record. */
    struct Slot
    {
        enum : int
        {
            low,
            lowFreq,
            mid,
            midFreq,
            midQ,
            high,
            highFreq,
            lowCut,
        };
    };

    static const ModuleInfo& info();

    void prepare (const ProcessContext& context) override;
    void reset() override;
    void process (float* left, float* right, int numSamples, const ProcessContext& context) override;
    int getDrainSamples (double sampleRate) const override;

    static constexpr int numBands = 4; // low cut, low shelf, bell, high shelf

private:
    int voicingKey() const noexcept;
    bool voicesChannelsApart() const noexcept;
    void makeCoefficients (const float (&values)[moduleSlotCount]);

    double sampleRate = 44100.0;
    juce::dsp::IIR::Filter<float> bands[numBands][2];
    float lastValues[moduleSlotCount] {};
    int lastVoicing = -1;
};
} // namespace trl

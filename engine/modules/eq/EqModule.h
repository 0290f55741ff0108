#pragma once

#include "engine/Glide.h"
#include "engine/ModuleRecord.h"
#include "engine/Module.h"
#include "engine/modules/eq/EqBand.h"

namespace trl
{
/** The EQ rack module: low cut, low shelf, bell and high shelf per channel. With
    the unit voicing unlinked, left and right are voiced differently. Gains, frequencies
    and widths glide to new values, and the bands are state-variable filters,
    so automation of any speed keeps the output within the level the settings allow. */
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
    /** Whether a slot's value is a frequency or a width, which glides by a factor. */
    static bool isFrequencyOrWidth (int slot) noexcept;
    bool gliding() const noexcept;

    double sampleRate = 44100.0;
    EqBand bands[numBands][2];
    // Per slot, in panel units: gains glide in dB, frequencies and widths by a factor.
    Glide<> gainGlides[moduleSlotCount];
    FrequencyGlide frequencyGlides[moduleSlotCount];
    float current[moduleSlotCount] {}; // the values the coefficients were made from
    bool primed = false;
    int lastVoicing = -1;
};
} // namespace trl

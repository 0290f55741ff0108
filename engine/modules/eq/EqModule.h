#pragma once

#include "engine/ModuleRecord.h"
#include "engine/Module.h"
#include "engine/modules/eq/EqBand.h"

namespace trl
{
/** The EQ rack module: low cut, low shelf, bell and high shelf per channel. With
    the unit voicing unlinked, left and right are voiced differently. Gains, frequencies
    and widths glide to new values (about 10 ms), and the bands are state-variable filters,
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
    bool glide (const float (&targets)[moduleSlotCount]) noexcept;

    static constexpr int glideStep = 32; // samples between coefficient updates

    double sampleRate = 44100.0;
    double glideCoef = 0.0;
    EqBand bands[numBands][2];
    float current[moduleSlotCount] {};     // gliding values, in panel units
    bool primed = false;
    int lastVoicing = -1;
};
} // namespace trl

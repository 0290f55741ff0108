#pragma once

#include "engine/ModuleRecord.h"
#include "engine/modules/deess/DeEssEngine.h"
#include "engine/Module.h"

namespace trl
{
/** The DE-ESS rack module: tames harsh esses with a dynamic high shelf. */
class DeEssModule : public Module
{
public:
    /** Parameter slots, in the order of the record. */
    struct Slot
    {
        enum : int
        {
            thresh,
            release,
            soft,
            mix,
        };
    };

    static const ModuleInfo& info();

    void prepare (const ProcessContext& context) override;
    void reset() override;
    void process (float* left, float* right, int numSamples, const ProcessContext& context) override;
    int getDrainSamples (double sampleRate) const override;

private:
    double sampleRate = 44100.0;
    DeEssEngine engine;
};
} // namespace trl

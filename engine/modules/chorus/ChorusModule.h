#pragma once

#include "engine/AwEffect.h"
#include "engine/Glide.h"
#include "engine/Module.h"
#include "engine/ModuleRecord.h"

namespace trl
{
/** The CHORUS rack module: the hosted four-voice ensemble, whose own dry/wet mixes. */
class ChorusModule : public Module
{
public:
    /** Parameter slots, in the order of the record. */
    enum Slot : int
    {
        rate,
        depth,
        mix,
    };

    static const ModuleInfo& info();

    void prepare (const ProcessContext& context) override;
    void reset() override;
    void process (float* left, float* right, int numSamples, const ProcessContext& context) override;
    int getDrainSamples (double sampleRate) const override;

    /** The effect's Speed that sweeps at hz at the rate (1 for rates it cannot reach). */
    static double speedFor (double hz, double sampleRate) noexcept;

    /** The hosted effect, with the values last sent to it. */
    const AwEffect& hosted() const noexcept { return effect; }

private:
    double sampleRate = 44100.0;
    AwEffect effect { "ChorusEnsemble", "chorus" };
    Glide<> range, dryWet; // what the effect is given glides in steps: the cube of its range, and its mix
};
} // namespace trl

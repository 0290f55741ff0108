#pragma once

#include "core/Parameters.h"
#include "engine/DeEssEngine.h"
#include "engine/Module.h"

namespace trl
{
/** The DE-ESS rack module: tames harsh esses with a dynamic high shelf. */
class DeEssModule : public Module
{
public:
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

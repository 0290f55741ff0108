#pragma once

#include "engine/ModuleRecord.h"
#include "engine/modules/comp/CompEngine.h"
#include "engine/DoubleBuffers.h"
#include "engine/Module.h"

namespace trl
{
/** The COMP rack module: compressor with colour. */
class CompModule : public Module
{
public:
    /** Parameter slots, in the order of the record. */
    struct Slot
    {
        enum : int
        {
            thresh,
            ratio,
            makeup,
            scHpf,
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
    CompEngine engine;
    DoubleBuffers buffers;
};
} // namespace trl

#pragma once

#include "engine/ModuleRecord.h"
#include "engine/DoubleBuffers.h"
#include "engine/modules/gate/GateEngine.h"
#include "engine/Module.h"

namespace trl
{
/** The GATE rack module: silence between phrases. */
class GateModule : public Module
{
public:
    /** Parameter slots, in the order of the record. */
    struct Slot
    {
        enum : int
        {
            thresh,
            release,
            filter,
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
    GateEngine engine;
    DoubleBuffers buffers;
};
} // namespace trl

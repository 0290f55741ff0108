#pragma once

#include "ModuleRig.h"
#include "ProcessorHarness.h"

#include <memory>

namespace trltest
{
/** What the tests that run every module and pitch-engine stage drive: a rack module in its
    rig, or the pitch engine of a processor, called directly with the processor's parameters. */
struct DrivenRig
{
    /** Prepares the processor's pitch engine in low latency at a rate and largest block. */
    void prepareEngine (double rate, int block)
    {
        processor->engine.prepare (rate, block, true);
        context.sampleRate = rate;
        context.maxBlockSize = block;
    }

    void process (float* left, float* right, int n)
    {
        if (rig != nullptr)
            rig->module->process (left, right, n, rig->context);
        else
            processor->engine.process (left, right, n, midi, context);
    }

    std::unique_ptr<ModuleRig> rig;
    std::unique_ptr<TrillithAudioProcessor> processor;
    trl::ProcessContext context;
    juce::MidiBuffer midi;
};
} // namespace trltest

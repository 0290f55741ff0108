#pragma once

#include "engine/Module.h"

#include <algorithm>

namespace trltest
{
/** A rack module that inverts its input and reports the measures it is given.
    With a constant input of 1 the rack's output is 1 - 2 x its crossfade gain. */
struct ProbeModule : trl::Module
{
    ProbeModule (int latencySamples = 0, int drainSamples = 1024, double tailSeconds = 0.0)
        : latency (latencySamples), drain (drainSamples), tail (tailSeconds) {}

    void prepare (const trl::ProcessContext& context) override
    {
        ++prepares;
        preparedRate = context.sampleRate;
    }
    void reset() override { ++resets; }
    void process (float* left, float* right, int numSamples, const trl::ProcessContext&) override
    {
        ++calls;
        const auto isZero = [] (float x) { return x == 0.0f; };
        if (std::all_of (left, left + numSamples, isZero) && std::all_of (right, right + numSamples, isZero))
            ++silentCalls;
        for (int i = 0; i < numSamples; ++i)
        {
            left[i] = -left[i];
            right[i] = -right[i];
        }
    }
    int getLatencySamples() const override { return latency; }
    double getTailSeconds() const override { return tail; }
    int getDrainSamples (double) const override { return drain; }

    int latency, drain;
    double tail;
    int prepares = 0, resets = 0, calls = 0, silentCalls = 0;
    double preparedRate = 0.0;
};
} // namespace trltest

#pragma once

#include "engine/EqualPowerMix.h"
#include "engine/Glide.h"
#include "engine/Module.h"
#include "engine/ModuleRecord.h"
#include "engine/modules/granular/CloudsHost.h"

#include <juce_dsp/juce_dsp.h>

#include <vector>

namespace trl
{
/** The GRANULAR rack module: grain cloud and freeze. The granular engine runs at
    32 kHz on chunks of 32 frames; the module resamples around it and delivers the
    cloud through a fixed-latency queue, mixed with the equally delayed dry voice. */
class GranularModule : public Module
{
public:
    /** Parameter slots, in the order of the record. */
    enum Slot : int
    {
        size,
        density,
        pitch,
        position,
        texture,
        freeze,
        feedback,
        mix,
    };

    static constexpr double engineRate = 32000.0;
    static constexpr int maxLatency = 8192;

    static const ModuleInfo& info();

    void prepare (const ProcessContext& context) override;
    void reset() override;
    void process (float* left, float* right, int numSamples, const ProcessContext& context) override;
    int getLatencySamples() const override { return latency; }
    double getTailSeconds() const override { return 3.0; }

    /** Host samples per engine sample, and the resampler's steps and base fill. */
    double getRatio() const { return ratio; }
    int getDecimationStep() const { return decimationStep; }
    int getInterpolationStep() const { return interpolationStep; }
    int getBaseFill() const { return baseFill; }

    /** The engine parameters that the current slot values give. */
    CloudsHost::Params engineParams() const;

private:
    using Cascade = std::vector<juce::dsp::IIR::Filter<float>>;

    void processChunk (float* left, float* right, int n);
    void runChunk();

    CloudsHost host;
    double sampleRate = 44100.0;
    double ratio = 44100.0 / engineRate;
    int largestBlock = 1;
    int decimationStep = 1;
    int interpolationStep = 1;
    int baseFill = 0;
    int latency = 0;
    int outputCapacity = 0;
    juce::ReferenceCountedArray<juce::dsp::IIR::Coefficients<float>> design;
    Cascade antiAlias[2];
    Cascade antiImage[2];
    juce::LagrangeInterpolator down[2];
    juce::LagrangeInterpolator up[2];
    std::vector<float> downQueue[2];
    std::vector<float> upQueue[2];
    std::vector<float> outputQueue[2];
    float chunk[2][CloudsHost::blockSize] {};
    int downFill = 0;
    int chunkFill = 0;
    int upFill = 0;
    int outputFill = 0;
    EqualPowerMix mixer { maxLatency };
    // The engine takes its values per chunk: while density, texture, feedback, position or
    // pitch glide, each chunk is given them as they stand then (glides counted in engine
    // samples). Every grain keeps the position and pitch it starts with, so their glide
    // only spreads the grains that start meanwhile. Size does not glide.
    CloudsHost::Params asked;
    Glide<> densityGlide, textureGlide, feedbackGlide, positionGlide, pitchGlide;
    bool gliding() const noexcept;
};
} // namespace trl

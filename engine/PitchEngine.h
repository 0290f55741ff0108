#pragma once

#include "core/UnitCharacter.h"
#include "engine/ProcessContext.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <atomic>

namespace trl
{
/** First stage of the chain. Until the voice engine arrives it passes the voice
    through, delayed by a stand-in latency (0 unless set). */
class PitchEngine
{
public:
    void connect (juce::AudioProcessorValueTreeState& state, const kestrun::unit::UnitCharacter* unitCharacter);
    void prepare (double sampleRate, int maxBlockSize, bool lowLatencyMode);
    void reset();
    void process (float* left, float* right, int numSamples, const juce::MidiBuffer& midi, ProcessContext& context);

    /** Delay the pass-through adds from the next prepare on. */
    void setStandInLatency (int samples) { standInLatency = juce::jmax (0, samples); }

    /** What the pass-through was given, per call since the last prepare (first eight calls). */
    struct Calls
    {
        int count = 0;
        int samples[8] {};
        int midiEvents[8] {};
        int lastMidiPosition[8] {};
    } calls;

    int latencySamples = 0;
    bool lowLatency = false;
    std::atomic<float> displayInputNote { 0.0f };
    std::atomic<float> displayOutputNote { 0.0f };

private:
    const kestrun::unit::UnitCharacter* character = nullptr;
    double sampleRate = 44100.0;
    int maxBlock = 512;
    int standInLatency = 0;
    juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::None> delay;
};
} // namespace trl

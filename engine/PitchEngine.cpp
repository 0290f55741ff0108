#include "engine/PitchEngine.h"

namespace trl
{
void PitchEngine::connect (juce::AudioProcessorValueTreeState&, const kestrun::unit::UnitCharacter* unitCharacter)
{
    character = unitCharacter;
}

void PitchEngine::prepare (double newSampleRate, int maxBlockSize, bool lowLatencyMode)
{
    sampleRate = newSampleRate;
    maxBlock = juce::jmax (1, maxBlockSize);
    lowLatency = lowLatencyMode;
    latencySamples = standInLatency;
    delay.prepare ({ sampleRate, static_cast<juce::uint32> (maxBlock), 2 });
    // The maximum is raised before setDelay, whose value must stay within it.
    delay.setMaximumDelayInSamples (latencySamples + 8);
    delay.setDelay (static_cast<float> (latencySamples));
    reset();
}

void PitchEngine::reset()
{
    delay.reset();
    calls = {};
    displayInputNote.store (0.0f, std::memory_order_relaxed);
    displayOutputNote.store (0.0f, std::memory_order_relaxed);
}

void PitchEngine::process (float* left, float* right, int numSamples, const juce::MidiBuffer& midi, ProcessContext& context)
{
    if (calls.count < 8)
    {
        const int c = calls.count;
        calls.samples[c] = numSamples;
        calls.midiEvents[c] = midi.getNumEvents();
        calls.lastMidiPosition[c] = midi.getNumEvents() > 0 ? midi.getLastEventTime() : -1;
    }
    // Counts on past eight, though no further entries are stored.
    ++calls.count;

    context.pitchHz = 0.0f;
    context.clarity = 0.0f;
    if (latencySamples == 0)
        return;
    for (int i = 0; i < numSamples; ++i)
    {
        delay.pushSample (0, left[i]);
        delay.pushSample (1, right[i]);
        left[i] = delay.popSample (0);
        right[i] = delay.popSample (1);
    }
}
} // namespace trl

#include "core/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>

// What a host waits for when it sets the plug-in up, in milliseconds of wall time:
// the first prepare at a rate (the voices' delays measured), the next prepare of
// the same processor, a second instance at the same rate, and a switch of the
// quality (the rebuild on the message thread), off and back on; and the latency
// with the quality on and off beside the shifter's own start delay. Run it alone
// (--benchmark_filter=BM_Prepare) for the first figure to be a first prepare.
namespace
{
double millisecondsOf (const std::function<void()>& f)
{
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
}

void switchQuality (TrillithAudioProcessor& p, float quality, double& ms)
{
    auto* param = p.apvts.getParameter ("quality");
    param->setValueNotifyingHost (param->convertTo0to1 (quality));
    juce::AudioBuffer<float> buffer (2, 128);
    buffer.clear();
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi); // asks for the rebuild
    ms = millisecondsOf ([&] { p.handleUpdateNowIfNeeded(); });
}

void BM_Prepare (benchmark::State& state)
{
    const double rate = (double) state.range (0);
    const juce::ScopedJuceInitialiser_GUI messages; // the rebuild is an asynchronous message
    for (auto _ : state)
    {
        TrillithAudioProcessor first;
        const double firstMs = millisecondsOf ([&] { first.prepareToPlay (rate, 128); });
        const double againMs = millisecondsOf ([&] { first.prepareToPlay (rate, 128); });
        TrillithAudioProcessor second;
        const double secondMs = millisecondsOf ([&] { second.prepareToPlay (rate, 128); });
        const auto& e = first.engine;
        state.counters["latency_hq"] = e.latencySamples;
        state.counters["start_delay_hq"] = (double) e.mainVoice.shifter->getStartDelay();
        state.counters["tracker"] = e.trackerLatency;
        double offMs = 0.0, onMs = 0.0;
        switchQuality (first, 0.0f, offMs);
        state.counters["latency_low"] = e.latencySamples;
        state.counters["start_delay_low"] = (double) e.mainVoice.shifter->getStartDelay();
        const bool switched = first.engine.lowLatency;
        switchQuality (first, 1.0f, onMs);
        if (! switched || first.engine.lowLatency)
            state.SkipWithError ("the quality switch did not rebuild the engine");
        state.counters["first_ms"] = firstMs;
        state.counters["again_ms"] = againMs;
        state.counters["instance_ms"] = secondMs;
        state.counters["quality_off_ms"] = offMs;
        state.counters["quality_on_ms"] = onMs;
    }
}
} // namespace

BENCHMARK (BM_Prepare)->ArgName ("rate")->Arg (48000)->Arg (44100)->Arg (96000)->Iterations (1)->Unit (benchmark::kMillisecond);

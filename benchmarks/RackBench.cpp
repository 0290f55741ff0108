#include "core/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

// The module rack alone, 48 kHz, 128-sample blocks, with one of the dynamics and EQ
// modules switched on (0 COMP, 1 DE-ESS, 2 GATE, 3 EQ) or all four (4).
static void RackModules (benchmark::State& state)
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 128;
    static const char* const switches[] = { "cmpOn", "desOn", "gatOn", "eqOn" };

    TrillithAudioProcessor processor;
    const auto which = static_cast<int> (state.range (0));
    for (int m = 0; m < 4; ++m)
        if (which == 4 || which == m)
        {
            auto* on = processor.apvts.getParameter (switches[m]);
            on->setValueNotifyingHost (1.0f);
        }
    // Every EQ band active.
    for (const auto* id : { "eqLow", "eqMid", "eqHigh" })
        processor.apvts.getParameter (id)->setValueNotifyingHost (0.7f);

    processor.context.sampleRate = sampleRate;
    processor.context.maxBlockSize = blockSize;
    processor.rack.prepare (processor.context);

    std::vector<float> left (blockSize), right (blockSize);
    long long phase = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < blockSize; ++i)
        {
            const double t = static_cast<double> (phase + i) / sampleRate;
            left[(size_t) i] = 0.3f * (float) std::sin (2.0 * 3.14159265358979 * 220.0 * t);
            right[(size_t) i] = 0.3f * (float) std::sin (2.0 * 3.14159265358979 * 330.0 * t);
        }
        phase += blockSize;
        processor.rack.process (left.data(), right.data(), blockSize, processor.context);
        benchmark::DoNotOptimize (left.data());
    }

    // Seconds of audio per second of processing.
    state.counters["realtime_factor"] = benchmark::Counter (blockSize / sampleRate, benchmark::Counter::kIsIterationInvariantRate);
    state.SetLabel (which == 4 ? "all four" : switches[which]);
}

BENCHMARK (RackModules)->DenseRange (0, 4)->ArgName ("module");

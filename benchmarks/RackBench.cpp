#include "BlockTimes.h"

#include "core/PluginProcessor.h"
#include "engine/AtRate.h"
#include "engine/DspBasics.h"
#include "engine/rack/ModuleCatalogue.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{
/** The on switches of the built rack modules, in catalogue order. */
std::vector<juce::String> builtSwitches()
{
    std::vector<juce::String> ids;
    for (int m = 0; m < trl::moduleCount; ++m)
        if (trl::moduleCatalogue()[m].make != nullptr)
            ids.push_back (juce::String (trl::moduleCatalogue()[m].info().idPrefix) + "On");
    return ids;
}

/** The next block of a 220 Hz tone on the left and 330 Hz on the right. */
void fillTones (std::vector<float>& left, std::vector<float>& right, long long& phase, double sampleRate)
{
    for (size_t i = 0; i < left.size(); ++i)
    {
        const double t = static_cast<double> (phase + (long long) i) / sampleRate;
        left[i] = 0.3f * (float) std::sin (2.0 * trl::pi * 220.0 * t);
        right[i] = 0.3f * (float) std::sin (2.0 * trl::pi * 330.0 * t);
    }
    phase += (long long) left.size();
}
} // namespace

// The module rack alone, 48 kHz, 128-sample blocks, with one built module switched
// on (its index among the built modules in the catalogue) or all of them (-1).
static void RackModules (benchmark::State& state)
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 128;
    const auto switches = builtSwitches();

    TrillithAudioProcessor processor;
    const auto which = static_cast<int> (state.range (0));
    for (int m = 0; m < static_cast<int> (switches.size()); ++m)
        if (which < 0 || which == m)
            processor.apvts.getParameter (switches[(size_t) m])->setValueNotifyingHost (1.0f);
    // Every EQ band active.
    for (const auto* id : { "eqLow", "eqMid", "eqHigh" })
        processor.apvts.getParameter (id)->setValueNotifyingHost (0.7f);

    processor.context.sampleRate = sampleRate;
    processor.context.maxBlockSize = blockSize;
    processor.rack.prepare (processor.context);

    std::vector<float> left (blockSize), right (blockSize);
    long long phase = 0;
    BlockTimes::measure (state, blockSize / sampleRate, [&] { fillTones (left, right, phase, sampleRate); }, [&]
    {
        processor.rack.process (left.data(), right.data(), blockSize, processor.context);
        benchmark::DoNotOptimize (left.data());
    });

    // Seconds of audio per second of processing.
    state.counters["realtime_factor"] = benchmark::Counter (blockSize / sampleRate, benchmark::Counter::kIsIterationInvariantRate);
    state.SetLabel (which < 0 ? "all built" : switches[(size_t) which].toStdString());
}

// One row per built module and one with all of them.
static const auto rackModulesRows = []
{
    const auto built = static_cast<int> (builtSwitches().size());
    return benchmark::RegisterBenchmark ("RackModules", RackModules)->DenseRange (-1, built - 1)->ArgName ("module");
}();

// The resampling runner alone, 44.1 kHz host around a pass-through 48 kHz engine,
// 128-sample blocks: the conversion's cost per host second.
static void ResamplingRunner (benchmark::State& state)
{
    constexpr double hostRate = 44100.0;
    constexpr int blockSize = 128;
    kesdsp::AtRate runner;
    runner.prepare (hostRate, 48000.0, 1);

    std::vector<float> left (blockSize), right (blockSize);
    long long phase = 0;
    for (auto _ : state)
    {
        fillTones (left, right, phase, hostRate);
        runner.process (left.data(), right.data(), left.data(), right.data(), blockSize, [] (float*, float*, int) {});
        benchmark::DoNotOptimize (left.data());
    }

    state.counters["realtime_factor"] = benchmark::Counter (blockSize / hostRate, benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK (ResamplingRunner);

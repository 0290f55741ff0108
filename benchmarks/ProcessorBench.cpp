/*
 * Runs the whole plug-in on a continuous stereo 220 Hz sine and times the processBlock call by
 * itself with the steady clock, leaving the tone's generation out. Block times feed a running
 * total, a maximum and a BlockTimes list, and after the loop the counters set them against the
 * block's real-time length.
 */
#include "BlockTimes.h"
#include "core/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>

// processBlock of the whole processor: real-time factor (audio seconds per CPU
// second), the slowest block against its budget, and the block-time distribution
// as BlockTimes reports it (mean, slowest 0.1 %).
static void ProcessorBlock (benchmark::State& state)
{
    const double sampleRate = static_cast<double> (state.range (0));
    const int blockSize = static_cast<int> (state.range (1));

    TrillithAudioProcessor processor;
    processor.prepareToPlay (sampleRate, blockSize);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    long long phase = 0;
    double slowest = 0.0, total = 0.0;
    long blocks = 0;
    BlockTimes times;
    times.seconds.reserve (1 << 20);
    const double cpuStart = BlockTimes::processCpuNow();

    for (auto _ : state)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (ch, i, 0.3f * (float) std::sin (2.0 * trl::pi * 220.0 * double (phase + i) / sampleRate));
        phase += blockSize;

        const auto start = std::chrono::steady_clock::now();
        processor.processBlock (buffer, midi);
        const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        slowest = std::max (slowest, seconds);
        total += seconds;
        ++blocks;
        // Keeps push_back from reallocating in mid-run: once the reserved 1,048,576 or more
        // entries are used, later blocks count only in slowest, total and blocks.
        if (times.seconds.size() < times.seconds.capacity())
            times.seconds.push_back (seconds);
    }
    times.cpuSeconds = BlockTimes::processCpuNow() - cpuStart;

    // Real-time length of one block in seconds: 128 samples at 48 kHz give about 2.67 ms.
    const double budget = blockSize / sampleRate;
    times.report (state, budget);
    state.counters["realtime_factor"] = total > 0.0 ? (blocks * budget) / total : 0.0;
    // Reciprocal of realtime_factor: a total of 1 s for 10 s of audio gives 0.1 here and 10 there.
    state.counters["cpu_of_one_core"] = total / (blocks * budget);
    state.counters["slowest_block_us"] = slowest * 1e6;
    state.counters["budget_us"] = budget * 1e6;
}

BENCHMARK (ProcessorBlock)
    ->ArgsProduct ({ { 44100, 48000 }, { 64, 128, 512 } })
    ->ArgNames ({ "rate", "block" })
    ->UseRealTime();

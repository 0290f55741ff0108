/*
 * Runs the engine in place on one buffer, with a silent left channel and a continuous sine on the
 * right. Only the Process call sits between the two clock reads, so the counters leave out the
 * cost of making the signal, while the library's own timing includes it. Durations are gathered
 * during the loop and sorted afterwards to give the mean and the tail.
 */
#include "eurorack/warps/Modulator.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

// The cross-modulation engine alone at 96 kHz on 60-frame blocks: 0 ring modulation
// (six times oversampled), 1 vocoder with its internal saw, 2 frequency shifter.
// Counters: cpu_per_s = seconds of processing per second of audio (mean);
// p999_block_us = the slowest 0.1 % of blocks; budget_us = one block's real-time length.
static void WarpsEngine (benchmark::State& state)
{
    constexpr size_t block = 60;
    const auto use = state.range (0);
    auto engine = std::make_unique<warps::Modulator>();
    // Must come before Seed and Init, as it would wipe whatever they set.
    std::memset (static_cast<void*> (engine.get()), 0, sizeof (warps::Modulator));
    engine->random_.Seed (33);
    engine->Init (96000.0f);
    auto& p = engine->parameters_;
    p = {};
    p.shiftAmount = p.phaseShift = 0.5f;
    p.note = 48.0f;
    p.carrierShape = 1;
    p.channelDrive[1] = 0.6165f;
    if (use == 0)
    {
        p.modulationAlgorithm = 0.3125f;
        p.modulationParameter = 0.5f;
    }
    else if (use == 1)
    {
        p.modulationAlgorithm = 0.771782f;
        p.modulationParameter = 0.5f;
    }
    else
    {
        engine->easter_egg_ = true;
        p.channelDrive[1] = 1.0f;
        p.modulationParameter = 1.0f;
        p.shiftAmount = p.phaseShift = 0.854795f;
    }

    std::vector<warps::ShortFrame> frames (block);
    std::vector<double> times;
    times.reserve (1 << 20);
    long long n = 0;
    for (auto _ : state)
    {
        // Refilled on every pass because Process writes its output over the input. The running
        // offset n keeps the sine's phase unbroken between blocks; 0.0327 radians a frame is about
        // 500 Hz at 96 kHz.
        for (size_t k = 0; k < block; ++k)
        {
            frames[k].l = 0;
            frames[k].r = (int16_t) (9000.0 * std::sin (0.0327 * (double) (n + (long long) k)));
        }
        n += (long long) block;
        const auto start = std::chrono::steady_clock::now();
        engine->Process (frames.data(), frames.data(), block);
        const auto end = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize (frames.data());
        // Stops at the reserved capacity, so push_back never reallocates in mid-run; later blocks
        // still run but are not recorded.
        if (times.size() < times.capacity())
            times.push_back (std::chrono::duration<double> (end - start).count());
    }
    if (! times.empty())
    {
        double total = 0.0;
        for (double t : times)
            total += t;
        std::sort (times.begin(), times.end());
        // With 10000 sorted times this picks index 9990; the min keeps the index inside the list.
        const auto tail = times[std::min (times.size() - 1, (size_t) ((double) times.size() * 0.999))];
        state.counters["cpu_per_s"] = total / ((double) times.size() * block / 96000.0);
        state.counters["p999_block_us"] = tail * 1e6;
        state.counters["budget_us"] = block / 96000.0 * 1e6;
    }
    static const char* const labels[] = { "ring modulation", "vocoder", "frequency shifter" };
    state.SetLabel (labels[use]);
}

BENCHMARK (WarpsEngine)->DenseRange (0, 2)->ArgName ("use");

#include "BlockTimes.h"

#include <chrono>
#include <cmath>

// The machine's own block-time spread: the same fixed amount of arithmetic in
// every block (about the argument's microseconds), paced like a host's audio
// thread at 48 kHz with 128-sample blocks, at real-time priority where the
// system allows it. No plug-in code runs: whatever the slowest blocks add over
// the mean here is scheduling, interrupts and the hypervisor, and sets the floor
// under the pitch benchmark's ratio of slowest blocks to mean.
namespace
{
using Clock = std::chrono::steady_clock;

double work (long iterations, double seed)
{
    double a = 0.0;
    for (long i = 0; i < iterations; ++i)
        a += std::sqrt ((double) i + seed);
    return a;
}

void BM_SteadyLoadFloor (benchmark::State& state)
{
    const bool realtime = BlockTimes::runAsAudioThread();

    // Iterations per microsecond, from the quickest of a few tries.
    double best = 1.0e9;
    for (int i = 0; i < 20; ++i)
    {
        const auto start = Clock::now();
        benchmark::DoNotOptimize (work (100000, i));
        best = std::min (best, std::chrono::duration<double, std::micro> (Clock::now() - start).count());
    }
    const long iterations = std::max (1L, (long) ((double) state.range (0) * 100000.0 / best));

    BlockTimes times;
    times.seconds.reserve (8000);
    const double cpuStart = BlockTimes::processCpuNow();
    BlockPacer pacer (128.0 / 48000.0);
    double seed = 0.0;
    for (auto _ : state)
    {
        const auto start = pacer.next();
        seed = work (iterations, seed) * 1.0e-12;
        benchmark::DoNotOptimize (seed);
        const double seconds = std::chrono::duration<double> (Clock::now() - start).count();
        state.SetIterationTime (seconds);
        times.seconds.push_back (seconds);
    }
    times.cpuSeconds = BlockTimes::processCpuNow() - cpuStart;
    BlockTimes::runAsNormalThread();
    times.report (state, 128.0 / 48000.0);
    state.counters["rt"] = realtime ? 1 : 0;
}
} // namespace

BENCHMARK (BM_SteadyLoadFloor)
    ->ArgNames ({ "work_us" })
    ->Arg (35)
    ->Arg (50)
    ->Arg (150)
    ->Iterations (7500)
    ->UseManualTime()
    ->Unit (benchmark::kMicrosecond);

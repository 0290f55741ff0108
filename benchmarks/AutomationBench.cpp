/*
 * Measures how long a rack module takes per block, for the modules the catalogue can build, at two
 * sample rates and with fixed or changing parameters. A static initialiser registers the rows from
 * builtModules, and each run uses its first argument as an index into the same list. Only the
 * process call enters the block times; parameter changes and signal synthesis come before the
 * clock starts. BlockTimes then turns the collected times into counters.
 */
#include "BlockTimes.h"

#include "engine/rack/CreateModule.h"
#include "engine/rack/ModuleCatalogue.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <random>
#include <vector>

// One built rack module alone in 128-sample host blocks at 44.1 or 96 kHz, its
// parameters held at their defaults (automated 0) or set to random values before
// every block (automated 1), on a voice-like signal. Counters as BlockTimes reports
// them; cpu above 1 means the module runs slower than real time.
namespace
{
std::vector<trl::ModuleId> builtModules()
{
    std::vector<trl::ModuleId> ids;
    for (int m = 0; m < trl::moduleCount; ++m)
        if (trl::moduleCatalogue()[m].make != nullptr)
            ids.push_back (trl::moduleCatalogue()[m].id);
    return ids;
}

float randomValue (const trl::ParamSpec& spec, std::mt19937& random)
{
    const float x = std::uniform_real_distribution<float> (0.0f, 1.0f) (random);
    if (spec.kind == trl::kindSwitch)
        return x >= 0.5f ? 1.0f : 0.0f;
    // The 0.999 gives the top choice its own share without reaching past it: with min 0 and max 3,
    // x scales to at most 3.999, which floors to 3.
    if (spec.kind == trl::kindChoice)
        return std::floor (spec.min + x * (spec.max - spec.min + 0.999f));
    return spec.min + x * (spec.max - spec.min);
}

void ModuleAutomated (benchmark::State& state)
{
    constexpr int blockSize = 128;
    const auto id = builtModules()[(size_t) state.range (0)];
    const double rate = (double) state.range (1);
    const bool automated = state.range (2) != 0;
    const auto& info = trl::moduleInfo (id);

    juce::ScopedNoDenormals noDenormals;
    auto module = trl::createModule (id);
    std::atomic<float> values[trl::moduleSlotCount];
    // Slots without a parameter id hold 0 here and leave the module's own pointer untouched.
    for (int s = 0; s < trl::moduleSlotCount; ++s)
    {
        values[s].store (info.params[s].id != nullptr ? info.params[s].defaultValue : 0.0f);
        if (info.params[s].id != nullptr)
            module->params[s] = &values[s];
    }
    trl::ProcessContext context;
    context.sampleRate = rate;
    context.maxBlockSize = blockSize;
    module->prepare (context);
    module->reset();

    // The fixed seed repeats the same parameter sequence, so runs of one build stay comparable.
    std::mt19937 random (17);
    std::vector<float> left (blockSize), right (blockSize);
    uint32_t noise = 1;
    long long position = 0;
    BlockTimes times;
    times.seconds.reserve (1 << 20);
    const double cpuStart = BlockTimes::processCpuNow();
    for (auto _ : state)
    {
        if (automated)
            for (int s = 0; s < trl::moduleSlotCount; ++s)
                if (info.params[s].id != nullptr)
                    values[s].store (randomValue (info.params[s], random));
        for (int i = 0; i < blockSize; ++i)
        {
            const double t = (double) (position + i) / rate;
            double v = 0.0;
            for (int h = 1; h <= 8; ++h)
                v += std::sin (2.0 * juce::MathConstants<double>::pi * 180.0 * h * t) / h;
            // The generator wraps modulo 2^32. Its top 24 bits divided by 2^23, minus 1, give
            // noise from -1 to just under 1.
            noise = 1664525u * noise + 1013904223u;
            left[(size_t) i] = (float) (0.15 * v + 0.02 * ((double) (noise >> 8) / 8388608.0 - 1.0));
            right[(size_t) i] = 0.8f * left[(size_t) i];
        }
        position += blockSize;

        const auto start = std::chrono::steady_clock::now();
        module->process (left.data(), right.data(), blockSize, context);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        // Recording stops at the reserved size, so no reallocation falls between timed blocks.
        if (times.seconds.size() < times.seconds.capacity())
            times.seconds.push_back (took.count());
        benchmark::DoNotOptimize (left.data());
    }
    // This CPU time spans the whole loop, so the cores counter also includes making the signal and
    // the random values.
    times.cpuSeconds = BlockTimes::processCpuNow() - cpuStart;
    times.report (state, blockSize / rate);
    state.SetLabel (info.title);
}

// Runs before main, because the number of rows depends on the catalogue and is not a constant.
const auto moduleAutomatedRows = []
{
    std::vector<int64_t> modules;
    for (int m = 0; m < (int) builtModules().size(); ++m)
        modules.push_back (m);
    return benchmark::RegisterBenchmark ("ModuleAutomated", ModuleAutomated)
        ->ArgsProduct ({ modules, { 44100, 96000 }, { 0, 1 } })
        ->ArgNames ({ "module", "rate", "automated" })
        ->MinTime (2.0);
}();
} // namespace

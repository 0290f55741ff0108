/*
 * Builds one VOCODER module with default parameters, a chosen carrier and eight held notes, then
 * times its process call on blocks of a 220 Hz sine through BlockTimes::measure. The parameter
 * values live in local atomics that the module is given by pointer, so they must outlive its last
 * process call.
 */
#include "BlockTimes.h"

#include "engine/DspBasics.h"
#include "engine/rack/CreateModule.h"
#include "engine/rack/ModuleCatalogue.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <vector>

// VOCODER at 48 kHz, 128-sample blocks, per carrier (SAW .. CHORD) with eight held
// notes: the synth carriers' dearest case is SUPERSAW, forty oscillators.
static void VocoderCarriers (benchmark::State& state)
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 128;
    auto module = trl::createModule (trl::ModuleId::vocoder);
    const auto& info = trl::moduleInfo (trl::ModuleId::vocoder);
    std::atomic<float> values[trl::moduleSlotCount] {};
    for (int s = 0; s < trl::moduleSlotCount; ++s)
        if (info.params[s].id != nullptr)
        {
            values[s].store (info.params[s].defaultValue);
            module->params[s] = &values[s];
        }
    values[0].store (static_cast<float> (state.range (0)));

    trl::ProcessContext context;
    context.sampleRate = sampleRate;
    context.maxBlockSize = blockSize;
    // heldCount is both the write index and the final count, which relies on it starting at zero.
    for (const int note : { 48, 52, 55, 59, 62, 65, 69, 72 })
        context.heldNotes[context.heldCount++] = note;
    module->prepare (context);

    std::vector<float> left (blockSize), right (blockSize);
    long long phase = 0;
    BlockTimes::measure (state, blockSize / sampleRate, [&]
    {
        for (int i = 0; i < blockSize; ++i, ++phase)
            left[(size_t) i] = right[(size_t) i] = 0.3f * (float) std::sin (2.0 * trl::pi * 220.0 * (double) phase / sampleRate);
    }, [&]
    {
        module->process (left.data(), right.data(), blockSize, context);
        benchmark::DoNotOptimize (left.data());
    });
    // Google Benchmark multiplies this by the iterations and divides by the time: 2.67 ms of audio
    // per block at 26.7 us per block reads about 100.
    state.counters["realtime_factor"] = benchmark::Counter (blockSize / sampleRate, benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK (VocoderCarriers)->DenseRange (0, 4)->ArgName ("carrier");

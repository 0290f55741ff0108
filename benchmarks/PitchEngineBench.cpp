#include "core/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

// The pitch engine alone at 48 kHz in 128-sample blocks, in each mode, with
// the harmony and octaver stages off or on (two harmony voices and the three
// octave voices), high quality window. Counters: cpu = average share of one
// core; worst_us and budget_us = the slowest block and the block's real-time length.
namespace
{
constexpr double rate = 48000.0;
constexpr int block = 128;

void setParam (TrillithAudioProcessor& p, const char* id, float value)
{
    auto* param = p.apvts.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

void BM_PitchEngine (benchmark::State& state)
{
    const int mode = (int) state.range (0);
    const bool stages = state.range (1) != 0;

    TrillithAudioProcessor p;
    setParam (p, "mode", (float) mode);
    setParam (p, "pitch", mode == 0 ? 5.0f : -12.0f);
    if (stages)
    {
        setParam (p, "harmOn", 1.0f);
        setParam (p, "octOn", 1.0f);
        setParam (p, "octSub2", -6.0f);
        setParam (p, "octUp1", -6.0f);
    }
    auto& engine = p.engine;
    engine.prepare (rate, 512, false);
    trl::ProcessContext context;

    // A sung-like tone with a slow vibrato, so the tracker and TUNE keep working.
    const int length = (int) (4.0 * rate);
    std::vector<float> tone ((size_t) length);
    double phase = 0.0;
    for (int i = 0; i < length; ++i)
    {
        const double hz = 196.0 * std::exp2 (0.3 / 12.0 * std::sin (2.0 * trl::pi * 0.5 * i / rate));
        double v = 0.0;
        for (int k = 1; k <= 8; ++k)
            v += std::sin (phase * k) / k;
        tone[(size_t) i] = (float) (0.2 * v);
        phase += 2.0 * trl::pi * hz / rate;
    }

    std::vector<float> left (block), right (block);
    juce::MidiBuffer midi, noteOn;
    noteOn.addEvent (juce::MidiMessage::noteOn (1, 62, 0.8f), 0);
    bool first = true;
    long long position = 0;
    double slowest = 0.0, total = 0.0;
    long blocks = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < block; ++i)
            left[(size_t) i] = right[(size_t) i] = tone[(size_t) ((position + i) % length)];
        position += block;

        const auto start = std::chrono::steady_clock::now();
        engine.process (left.data(), right.data(), block, first ? noteOn : midi, context);
        const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize (left.data());
        first = false;
        // The first second settles the voices; it is not counted.
        if (position < (long long) rate)
            continue;
        slowest = std::max (slowest, seconds);
        total += seconds;
        ++blocks;
    }
    const double budget = block / rate;
    state.counters["cpu"] = blocks > 0 ? total / (blocks * budget) : 0.0;
    state.counters["worst_us"] = slowest * 1e6;
    state.counters["budget_us"] = budget * 1e6;
}
} // namespace

BENCHMARK (BM_PitchEngine)
    ->ArgsProduct ({ { 0, 1, 2, 3 }, { 0, 1 } })
    ->ArgNames ({ "mode", "harmOct" })
    ->Iterations (3000)
    ->UseRealTime()
    ->Unit (benchmark::kMicrosecond);

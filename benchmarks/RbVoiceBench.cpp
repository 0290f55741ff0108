#include "BlockTimes.h"
#include "engine/pitch/RbVoice.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

// Cost of the pitch voices in 128-sample host blocks: one stereo voice, or the
// pitch engine's full load of one stereo and seven mono voices.
// Arguments: sample rate, short window (1) or medium (0), full load (1) or one voice (0).
// Counters: cpu = average share of one core; worst_us and budget_us = the slowest
// host block and the block's real-time length; delays in samples.
namespace
{
constexpr int hostBlock = 128;

std::vector<float> voiceLikeTone (int length, double rate)
{
    std::vector<float> v ((size_t) length, 0.0f);
    uint32_t x = 12345u;
    for (int i = 0; i < length; ++i)
    {
        const double t = i / rate;
        double s = 0.0;
        for (int h = 1; h <= 30; ++h)
            s += std::sin (2.0 * juce::MathConstants<double>::pi * 190.0 * h * t) / (1.0 + std::abs (h * 190.0 - 700.0) / 150.0);
        x = 1664525u * x + 1013904223u;
        v[(size_t) i] = (float) (0.05 * s + 0.01 * ((double) (x >> 8) / 16777216.0 - 0.5));
    }
    return v;
}

void BM_RbVoiceLoad (benchmark::State& state)
{
    const double rate = (double) state.range (0);
    const bool lowLatency = state.range (1) != 0;
    const bool full = state.range (2) != 0;

    juce::ScopedNoDenormals noDenormals;
    trl::RbVoice main;
    std::vector<std::unique_ptr<trl::RbVoice>> mono;
    main.prepare (rate, 2, lowLatency);
    if (full)
        for (int i = 0; i < 7; ++i)
        {
            mono.push_back (std::make_unique<trl::RbVoice>());
            mono.back()->prepare (rate, 1, lowLatency);
        }

    // Harmony at +4, +7, -5, -8 semitones; octaves two down, one down, one up.
    const double monoScales[7] = { std::exp2 (4.0 / 12.0), std::exp2 (7.0 / 12.0), std::exp2 (-5.0 / 12.0),
                                   std::exp2 (-8.0 / 12.0), 0.25, 0.5, 2.0 };

    const auto input = voiceLikeTone ((int) rate, rate);
    std::vector<float> outL (hostBlock), outR (hostBlock), outMono (hostBlock);
    long position = 0;
    long blocks = 0;

    auto runBlock = [&]
    {
        const float* source = input.data() + position;
        const double seconds = (double) blocks * hostBlock / rate;
        main.pitchScale = trl::RbVoice::quantiseScale (std::exp2 ((3.0 + 0.4 * std::sin (2.0 * juce::MathConstants<double>::pi * 5.0 * seconds)) / 12.0));
        const float* in[2] = { source, source };
        float* out[2] = { outL.data(), outR.data() };
        main.process (in, out, hostBlock, true);
        for (size_t i = 0; i < mono.size(); ++i)
        {
            mono[i]->pitchScale = trl::RbVoice::quantiseScale (monoScales[i]);
            float* o[1] = { outMono.data() };
            mono[i]->process (in, o, hostBlock, true);
        }
        position = (position + hostBlock) % (long) (input.size() - hostBlock);
        ++blocks;
    };

    for (int i = 0; i < (int) (rate / hostBlock); ++i) // a second to settle
        runBlock();

    double total = 0.0, worst = 0.0;
    long measured = 0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        runBlock();
        const double elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime (elapsed);
        total += elapsed;
        worst = std::max (worst, elapsed);
        ++measured;
    }
    benchmark::DoNotOptimize (outL.data());
    benchmark::DoNotOptimize (outMono.data());

    const double budget = hostBlock / rate;
    state.counters["cpu"] = total / ((double) measured * budget);
    state.counters["worst_us"] = worst * 1.0e6;
    state.counters["budget_us"] = budget * 1.0e6;
    state.counters["worst_over_budget"] = worst / budget;
    state.counters["delay_stereo"] = main.measuredDelay;
    if (full)
        state.counters["delay_mono"] = mono.front()->measuredDelay;
    state.counters["underflows"] = main.underflows;
    state.counters["gaps"] = main.widestGap;
}
// One voice raised 15 semitones (as ROBOT raises a low voice), its output cut at its
// input's top, in 128-sample host blocks. Arguments: channels, sample rate. Counters as
// BlockTimes reports them (mean_us, p999_us = the slowest 0.1 %).
void BM_RbVoiceRaised (benchmark::State& state)
{
    const int channels = (int) state.range (0);
    const double rate = (double) state.range (1);
    juce::ScopedNoDenormals noDenormals;
    trl::RbVoice voice;
    voice.prepare (rate, channels, false);
    voice.pitchScale = trl::RbVoice::quantiseScale (std::exp2 (15.0 / 12.0));

    const auto input = voiceLikeTone ((int) rate, rate);
    std::vector<float> outL (hostBlock), outR (hostBlock);
    long position = 0;
    const auto runBlock = [&]
    {
        const float* in[2] = { input.data() + position, input.data() + position };
        float* out[2] = { outL.data(), outR.data() };
        voice.process (in, out, hostBlock, true);
        position = (position + hostBlock) % (long) (input.size() - hostBlock);
    };
    for (int i = 0; i < (int) (rate / hostBlock); ++i) // a second to settle
        runBlock();
    BlockTimes::measure (state, hostBlock / rate, [] {}, runBlock);
    benchmark::DoNotOptimize (outL.data());
}

// The formant filter alone on one 512-sample shifter block of a voice shifted a fifth up,
// its input ring a voice-like tone. Arguments: sample rate, channels. Time per block.
void BM_VoiceFormant (benchmark::State& state)
{
    const double rate = (double) state.range (0);
    const int channels = (int) state.range (1);
    constexpr int block = 512, ringSize = 1 << 16;
    juce::ScopedNoDenormals noDenormals;
    trl::VoiceFormant formant;
    formant.prepare (rate, channels, block);
    const auto tone = voiceLikeTone (ringSize, rate);
    const std::array<std::vector<float>, 2> ring { tone, tone };
    std::vector<float> left (block), right (block);
    int at = 4 * block;
    for (auto _ : state)
    {
        for (int i = 0; i < block; ++i)
            left[(size_t) i] = right[(size_t) i] = tone[(size_t) ((at + i) & (ringSize - 1))];
        float* io[2] = { left.data(), right.data() };
        formant.process (io, ring, ringSize - 1, at + block / 2, at + block, std::exp2 (7.0 / 12.0), 1.0);
        at += block;
    }
    benchmark::DoNotOptimize (left.data());
}
} // namespace

BENCHMARK (BM_RbVoiceRaised)
    ->ArgNames ({ "channels", "rate" })
    ->ArgsProduct ({ { 1, 2 }, { 48000, 96000 } })
    ->Iterations (20000)
    ->Unit (benchmark::kMicrosecond);

BENCHMARK (BM_VoiceFormant)
    ->ArgNames ({ "rate", "channels" })
    ->ArgsProduct ({ { 48000, 96000 }, { 1, 2 } })
    ->Unit (benchmark::kMicrosecond);

BENCHMARK (BM_RbVoiceLoad)
    ->ArgNames ({ "rate", "short", "full" })
    ->ArgsProduct ({ { 44100, 48000, 96000 }, { 1, 0 }, { 0, 1 } })
    ->UseManualTime()
    ->Iterations (3000)
    ->Unit (benchmark::kMicrosecond);

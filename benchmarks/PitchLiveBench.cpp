#include "BlockTimes.h"
#include "core/PluginProcessor.h"

#include <chrono>
#include <cmath>
#include <vector>

// The pitch engine as a live host runs it: 48 kHz, blocks of the given size, 20 s
// (BM_PitchLiveTenMinutes: 600 s) counted after a second to settle, on a sung-like
// tone, paced in real time throughout on a thread at real-time priority where the
// system allows it. "concealed" counts the shifter's short blocks the voices
// patched, "shortfalls" everything else that came short.
// Set-ups (each run is labelled with its name): 0 defaults (quality on, main voice),
// 1 defaults with quality off, 2 four harmony and three octave voices with quality off,
// 3 the same with quality on, 4 harmony and octaver on with every voice of theirs off,
// 5 TUNE with the four harmony and three octave voices, quality on, 6 defaults in TUNE
// (quality on, main voice: its correction crosses 1 with the vibrato), 7 the same as 5
// with quality off.
namespace
{
constexpr double rate = 48000.0;

const char* const setupNames[] = { "defaults", "defaults, quality off", "all voices, quality off", "all voices",
                                   "harmony and octaver, voices off", "TUNE, all voices", "TUNE",
                                   "TUNE, all voices, quality off" };

void setParam (TrillithAudioProcessor& p, const char* id, float value)
{
    auto* param = p.apvts.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

std::vector<float> sungTone (int length)
{
    std::vector<float> tone ((size_t) length);
    double phase = 0.0;
    for (int i = 0; i < length; ++i)
    {
        const double hz = 196.0 * std::exp2 (0.3 / 12.0 * std::sin (2.0 * 3.14159265358979 * 5.0 * i / rate));
        double v = 0.0;
        for (int k = 1; k <= 8; ++k)
            v += std::sin (phase * k) / k;
        tone[(size_t) i] = (float) (0.2 * v);
        phase += 2.0 * 3.14159265358979 * hz / rate;
    }
    return tone;
}

void runLive (benchmark::State& state, int setup, int block, double seconds)
{
    const bool highQuality = setup != 1 && setup != 2 && setup != 7;
    state.SetLabel (setupNames[setup]);

    TrillithAudioProcessor p;
    if (setup >= 5)
        setParam (p, "mode", 1.0f);
    if ((setup >= 2 && setup <= 5) || setup == 7)
    {
        setParam (p, "harmOn", 1.0f);
        setParam (p, "octOn", 1.0f);
        const float voices[4] = { 10.0f, 12.0f, 5.0f, 15.0f }; // +3RD, +5TH, -4TH, +OCT
        const char* harm[4] = { "harmVoice1", "harmVoice2", "harmVoice3", "harmVoice4" };
        for (int j = 0; j < 4; ++j)
            setParam (p, harm[j], setup == 4 ? 0.0f : voices[j]);
        for (const char* id : { "octSub2", "octSub1", "octUp1" })
            setParam (p, id, setup == 4 ? -60.0f : -6.0f);
    }
    auto& engine = p.engine;
    engine.prepare (rate, std::max (512, block), ! highQuality);
    trl::ProcessContext context;

    const int length = (int) (4.0 * rate);
    const auto tone = sungTone (length);
    std::vector<float> left ((size_t) block), right ((size_t) block);
    juce::MidiBuffer midi;
    long long position = 0;

    const auto runBlock = [&] {
        for (int i = 0; i < block; ++i)
            left[(size_t) i] = right[(size_t) i] = tone[(size_t) ((position + i) % length)];
        position += block;
        engine.process (left.data(), right.data(), block, midi, context);
        benchmark::DoNotOptimize (left.data());
    };
    // Paced like a host from the first block.
    const bool realtime = BlockTimes::runAsAudioThread();
    BlockPacer pacer (block / rate);
    for (int i = 0; i < (int) (rate / block); ++i)
    {
        pacer.next();
        runBlock();
    }

    BlockTimes times;
    const int blocks = (int) (seconds * rate) / block;
    times.seconds.reserve ((size_t) blocks);
    const double cpuStart = BlockTimes::processCpuNow();
    for (auto _ : state)
    {
        double total = 0.0;
        for (int b = 0; b < blocks; ++b)
        {
            const auto start = pacer.next();
            runBlock();
            const double took = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
            total += took;
            times.seconds.push_back (took);
        }
        state.SetIterationTime (total);
    }
    times.cpuSeconds = BlockTimes::processCpuNow() - cpuStart;
    BlockTimes::runAsNormalThread();
    state.counters["rt_audio"] = realtime ? 1 : 0;
    times.report (state, block / rate);
    state.counters["latency"] = engine.latencySamples;
    state.counters["shortfalls"] = engine.getUnderflows();
    state.counters["concealed"] = engine.getConcealed();
}

void BM_PitchLive (benchmark::State& state) { runLive (state, (int) state.range (0), (int) state.range (1), 20.0); }
void BM_PitchLiveTenMinutes (benchmark::State& state) { runLive (state, 3, 128, 600.0); }
} // namespace

BENCHMARK (BM_PitchLive)
    ->ArgNames ({ "setup", "block" })
    ->ArgsProduct ({ { 0, 1, 2, 3, 4, 5, 6, 7 }, { 32, 64, 128, 512, 1024 } })
    ->Iterations (1)
    ->UseManualTime()
    ->Unit (benchmark::kMicrosecond);

BENCHMARK (BM_PitchLiveTenMinutes)->Iterations (1)->UseManualTime()->Unit (benchmark::kMicrosecond);

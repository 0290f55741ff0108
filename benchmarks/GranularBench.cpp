/*
 * Times granular processing at three levels: the engine through its host class, the rack module at
 * host sample rates, and the engine's other playback modes through its own interface. Each
 * benchmark sets its parameters once, then per iteration makes a fresh stretch of test tone with
 * voice, runs one block inside BlockTimer::time and reports after the loop. Making the input stays
 * outside the timed call.
 */
#include "core/PluginProcessor.h"
#include "engine/DspBasics.h"
#include "engine/modules/granular/CloudsHost.h"
#include "engine/modules/granular/GranularModule.h"
#include "eurorack/clouds/GranularProcessor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

namespace
{
/** Times each block of a run and reports, per second of audio, the mean processing
    time (cpu_per_s), the slowest 0.1 % of blocks and one block's real-time budget. */
struct BlockTimer
{
    // Room for about a million times is reserved up front; time() stops recording when it is full,
    // so the vector never reallocates during a run.
    explicit BlockTimer (double blockSeconds) : budget (blockSeconds) { times.reserve (1 << 20); }

    template <typename Fn>
    void time (Fn&& fn)
    {
        const auto start = std::chrono::steady_clock::now();
        fn();
        const auto end = std::chrono::steady_clock::now();
        if (times.size() < times.capacity())
            times.push_back (std::chrono::duration<double> (end - start).count());
    }

    // Sorts the times in place, so their order in the run is lost afterwards. A run with no blocks
    // sets no counters.
    void report (benchmark::State& state)
    {
        if (times.empty())
            return;
        double total = 0.0;
        for (const double t : times)
            total += t;
        std::sort (times.begin(), times.end());
        // Processing time over audio time: 1000 blocks with a 1 ms budget that take 50 ms in total
        // give 0.05.
        state.counters["cpu_per_s"] = total / ((double) times.size() * budget);
        // A single order statistic, not a mean over the tail: with 10000 blocks it is index 9990,
        // the tenth slowest. With 1000 blocks or fewer it is the slowest block.
        state.counters["p999_block_us"] = times[std::min (times.size() - 1, (size_t) ((double) times.size() * 0.999))] * 1e6;
        state.counters["budget_us"] = budget * 1e6;
    }

    double budget;
    std::vector<double> times;
};

// Writes 220 Hz left and 330 Hz right. phase counts samples, not radians, and carries over between
// calls so the tone has no jump at block edges. right must be at least as long as left.
void voice (std::vector<float>& left, std::vector<float>& right, long long& phase, double rate)
{
    for (size_t i = 0; i < left.size(); ++i)
    {
        const double t = (double) (phase + (long long) i) / rate;
        left[i] = 0.3f * (float) std::sin (2.0 * trl::pi * 220.0 * t);
        right[i] = 0.3f * (float) std::sin (2.0 * trl::pi * 330.0 * t);
    }
    phase += (long long) left.size();
}
} // namespace

// The granular engine alone through its host: 32-frame blocks at 32 kHz, dense
// random grains (density 0.9), with feedback and reverb.
static void GranularEngine (benchmark::State& state)
{
    trl::CloudsHost host;
    trl::CloudsHost::Params p;
    p.density = 0.9f;
    p.texture = 0.9f;
    p.feedback = 0.3f;
    p.reverb = 0.4f;
    host.setParams (p);
    std::vector<float> left (32), right (32);
    long long phase = 0;
    // 32 frames at 32 kHz last 1 ms, which is the budget.
    BlockTimer timer (32.0 / 32000.0);
    for (auto _ : state)
    {
        // The input is made anew every time because process gets the same buffers for input and
        // output; otherwise the engine would be fed its own result.
        voice (left, right, phase, 32000.0);
        timer.time ([&] { host.process (left.data(), right.data(), left.data(), right.data()); });
        benchmark::DoNotOptimize (left.data());
    }
    timer.report (state);
}
BENCHMARK (GranularEngine);

// The GRANULAR module with its resampling at a host rate, 128-sample blocks,
// density 80 % and mix 50 %.
static void GranularModuleBlocks (benchmark::State& state)
{
    const double rate = (double) state.range (0);
    constexpr int block = 128;
    TrillithAudioProcessor processor; // the parameter store the module reads
    // getValueForText turns the displayed text into the normalised 0 to 1 value that
    // setValueNotifyingHost expects. Parameters not listed here keep the processor's defaults.
    for (const auto& [id, text] : { std::pair { "grnDensity", "80" }, std::pair { "grnFeedback", "30" } })
    {
        auto* parameter = processor.apvts.getParameter (id);
        parameter->setValueNotifyingHost (parameter->getValueForText (text));
    }
    // Declared after the processor, so it is destroyed first and its parameter pointers never
    // outlive the store they point into.
    trl::GranularModule module;
    for (int s = 0; s < trl::moduleSlotCount; ++s)
        module.params[s] = processor.apvts.getRawParameterValue (trl::moduleParamId (trl::ModuleId::granular, s));
    trl::ProcessContext context;
    context.sampleRate = rate;
    context.maxBlockSize = block;
    module.prepare (context);

    std::vector<float> left (block), right (block);
    long long phase = 0;
    // The budget shrinks as the rate rises: 128 samples last about 2.67 ms at 48 kHz and 1.33 ms
    // at 96 kHz.
    BlockTimer timer (block / rate);
    for (auto _ : state)
    {
        voice (left, right, phase, rate);
        timer.time ([&] { module.process (left.data(), right.data(), block, context); });
        benchmark::DoNotOptimize (left.data());
    }
    timer.report (state);
}
BENCHMARK (GranularModuleBlocks)->Arg (44100)->Arg (48000)->Arg (96000)->ArgName ("rate");

// The engine's other paths, driven through its own interface (Prepare every block,
// as the stretch and spectral paths need): 0 stretch, 1 looping delay, 2 spectral,
// 3 granular mono at low fidelity; 32-frame blocks at 32 kHz.
static void GranularEnginePaths (benchmark::State& state)
{
    const auto path = state.range (0);
    constexpr size_t large = trl::CloudsHost::largeBufferBytes, small = trl::CloudsHost::smallBufferBytes;
    // Zeroed 64-bit words give the engine 8-byte aligned memory, with one extra word to cover a
    // size that is not a multiple of 8. No constructor runs, so the zeroes, the seed and Init make
    // up its starting state.
    std::vector<uint64_t> storage (sizeof (clouds::GranularProcessor) / 8 + 1, 0);
    std::vector<uint8_t> a (large, 0), b (small, 0);
    auto& p = *reinterpret_cast<clouds::GranularProcessor*> (storage.data());
    p.random().Seed (33);
    p.Init (a.data(), large, b.data(), small);
    static const clouds::PlaybackMode modes[] = { clouds::PLAYBACK_MODE_STRETCH, clouds::PLAYBACK_MODE_LOOPING_DELAY,
                                                  clouds::PLAYBACK_MODE_SPECTRAL, clouds::PLAYBACK_MODE_GRANULAR };
    p.SetPlaybackMode (modes[path]);
    p.SetNumChannels (path == 3 ? 1 : 2);
    p.SetLowFidelity (path == 3);
    auto& q = p.mutable_parameters();
    // Clears every parameter first, so those not set below, such as feedback and reverb, stay at
    // zero.
    q = {};
    q.size = q.density = q.texture = 0.5f;
    q.density = path == 3 ? 0.9f : 0.6f;
    q.dryWet = 1.0f;
    q.pitch = 3.0f;
    // The first Prepare after choosing mode, channels and fidelity runs outside the timer, so it
    // is not counted as part of a block.
    p.Prepare();

    std::vector<float> left (32), right (32);
    std::vector<clouds::ShortFrame> in (32), out (32);
    long long phase = 0;
    BlockTimer timer (32.0 / 32000.0);
    for (auto _ : state)
    {
        voice (left, right, phase, 32000.0);
        // The tone peaks at 0.3, so samples reach about 9830 and stay well inside the 16-bit
        // range.
        for (size_t i = 0; i < 32; ++i)
            in[i] = { (int16_t) (left[i] * 32767.0f), (int16_t) (right[i] * 32767.0f) };
        // Prepare is timed together with Process, so the work it does for a mode counts towards
        // that block.
        timer.time ([&] {
            p.Prepare();
            p.Process (in.data(), out.data(), 32);
        });
        benchmark::DoNotOptimize (out.data());
    }
    timer.report (state);
    static const char* const labels[] = { "stretch", "looping delay", "spectral", "mono low fidelity" };
    state.SetLabel (labels[path]);
}
// The argument indexes both modes and labels without a bounds check, so a new path needs an entry
// in each array and a wider range here.
BENCHMARK (GranularEnginePaths)->DenseRange (0, 3)->ArgName ("path");

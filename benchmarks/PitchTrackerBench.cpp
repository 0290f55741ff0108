#include "engine/DspBasics.h"
#include "engine/pitch/PitchTracker.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int chunk = 128;

// One second of a harmonic-rich 220 Hz tone with a slow vibrato, or of
// band-limited noise: the tracker's work per frame depends on how many
// pulses it finds.
std::vector<float> oneSecond (bool noise)
{
    std::vector<float> out (static_cast<size_t> (rate));
    std::mt19937 random (7);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
    double phase = 0.0, low = 0.0;
    for (size_t i = 0; i < out.size(); ++i)
    {
        if (noise)
        {
            low += 0.2 * (uniform (random) - low);
            out[i] = float (0.5 * low);
            continue;
        }
        const double t = double (i) / rate;
        phase += 220.0 * std::pow (2.0, 0.04 * std::sin (2.0 * trl::pi * 5.5 * t)) / rate;
        phase -= std::floor (phase);
        double x = 0.0;
        for (int k = 1; k <= 12; ++k)
            x += std::sin (2.0 * trl::pi * k * phase) / k;
        out[i] = float (0.3 * x);
    }
    return out;
}

// Cost of tracking one second of 48 kHz audio, pushed in chunks of 128
// samples as the pitch engine does: the time per iteration is the time per
// second of audio, so 10 ms is 1 % of one core.
void trackOneSecond (benchmark::State& state)
{
    const auto signal = oneSecond (state.range (0) != 0);
    trl::PitchTracker tracker;
    tracker.prepare (rate);

    for (auto _ : state)
    {
        for (size_t i = 0; i + chunk <= signal.size(); i += chunk)
            tracker.push (signal.data() + i, chunk);
        benchmark::DoNotOptimize (tracker.getHz());
    }
    state.SetItemsProcessed (int64_t (state.iterations()) * int64_t (signal.size()));
    state.SetLabel (state.range (0) != 0 ? "noise" : "voice");
}
} // namespace

BENCHMARK (trackOneSecond)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);

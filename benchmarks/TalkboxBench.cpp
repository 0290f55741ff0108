/*
 * Runs the TALKBOX module outside the plug-in, with a small fixture that owns the module, its
 * parameter values and its process context. One benchmark times fixed settings through
 * BlockTimes::measure; the other draws new settings for every block and scans the output for
 * non-finite samples and its peak. Both change settings after prepare, by storing into the
 * fixture's atomics and context before a process call.
 */
#include "BlockTimes.h"

#include "engine/DspBasics.h"
#include "engine/rack/CreateModule.h"
#include "engine/rack/ModuleCatalogue.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <random>
#include <vector>

namespace
{
/** The TALKBOX module with its own parameter values, at their defaults. */
struct Talkbox
{
    // The module gets pointers into values, so a later store there needs no further call, and this
    // object must stay at one address while the module is in use. Slots without an id are not
    // bound. The rate and largest block size are set before the context goes to prepare.
    Talkbox (double sampleRate, int block) : module (trl::createModule (trl::ModuleId::talkbox))
    {
        for (int s = 0; s < trl::moduleSlotCount; ++s)
            if (info().params[s].id != nullptr)
            {
                values[s].store (info().params[s].defaultValue);
                module->params[s] = &values[s];
            }
        context.sampleRate = sampleRate;
        context.maxBlockSize = block;
        module->prepare (context);
    }

    static const trl::ModuleInfo& info() { return trl::moduleInfo (trl::ModuleId::talkbox); }

    std::unique_ptr<trl::Module> module;
    std::atomic<float> values[trl::moduleSlotCount] {};
    trl::ProcessContext context;
};

/** A voice-like block: 180 Hz with falling harmonics. */
void fillVoice (std::vector<float>& left, std::vector<float>& right, long long& phase, double sampleRate)
{
    for (size_t i = 0; i < left.size(); ++i)
    {
        const double t = static_cast<double> (phase + (long long) i) / sampleRate;
        // Harmonics 1 to 8, 180 to 1440 Hz, each at 1/h of the fundamental's amplitude.
        double v = 0.0;
        for (int h = 1; h <= 8; ++h)
            v += std::sin (2.0 * trl::pi * 180.0 * h * t) / h;
        left[i] = right[i] = 0.2f * (float) v;
    }
    // Carries the sample position on, so the waveform continues without a jump even when block
    // lengths vary.
    phase += (long long) left.size();
}
} // namespace

// The module alone at its most costly: 48 kHz, 128-sample blocks, quality HIGH, four
// held notes as a supersaw.
static void TalkboxModule (benchmark::State& state)
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 128;
    Talkbox t (sampleRate, blockSize);
    t.values[0].store (2.0f); // SUPERSAW
    t.values[1].store (2.0f); // HIGH
    t.values[3].store (20.0f);
    t.context.heldCount = 4;
    for (int k = 0; k < 4; ++k)
        t.context.heldNotes[k] = 48 + 4 * k;

    std::vector<float> left (blockSize), right (blockSize);
    long long phase = 0;
    BlockTimes::measure (state, blockSize / sampleRate, [&] { fillVoice (left, right, phase, sampleRate); }, [&]
    {
        t.module->process (left.data(), right.data(), blockSize, t.context);
        benchmark::DoNotOptimize (left.data());
    });
}
BENCHMARK (TalkboxModule);

// Ten minutes at 48 kHz with new random values for every parameter, held notes and
// pitch on every block of random length: reports whether all stayed finite, and the peak.
static void TalkboxTenMinutesOfAutomation (benchmark::State& state)
{
    juce::ScopedNoDenormals noDenormals;
    constexpr double sampleRate = 48000.0;
    constexpr int maxBlock = 512;
    for (auto _ : state)
    {
        Talkbox t (sampleRate, maxBlock);
        // The fixed seed repeats the same settings and block lengths on each run with the same
        // standard library.
        std::mt19937 random (7);
        std::vector<float> left (maxBlock), right (maxBlock);
        long long phase = 0;
        const auto total = static_cast<long long> (600.0 * sampleRate);
        bool finite = true;
        float peak = 0.0f;
        for (long long done = 0; done < total;)
        {
            for (int s = 0; s < trl::moduleSlotCount; ++s)
            {
                const auto& spec = Talkbox::info().params[s];
                if (spec.id != nullptr)
                    t.values[s].store (std::uniform_real_distribution<float> (spec.min, spec.max) (random));
            }
            // 0 to 5 notes. Note k falls between 30 + 7k and 41 + 7k, so neighbouring ranges
            // overlap and two held notes can coincide.
            t.context.heldCount = static_cast<int> (random() % 6);
            for (int k = 0; k < t.context.heldCount; ++k)
                t.context.heldNotes[k] = 30 + 7 * k + static_cast<int> (random() % 12);
            t.context.pitchHz = static_cast<float> (random() % 400);
            // 1 to 512 samples, within the size the vectors were built with, so the resizes never
            // reallocate.
            const int n = 1 + static_cast<int> (random() % maxBlock);
            left.resize ((size_t) n);
            right.resize ((size_t) n);
            fillVoice (left, right, phase, sampleRate);
            t.module->process (left.data(), right.data(), n, t.context);
            for (int i = 0; i < n; ++i)
            {
                // Once false, this stays false. A NaN compares false in the max below and never
                // becomes the peak, so only this flag reports it.
                finite = finite && std::isfinite (left[(size_t) i]) && std::isfinite (right[(size_t) i]);
                peak = std::max ({ peak, std::abs (left[(size_t) i]), std::abs (right[(size_t) i]) });
            }
            done += n;
        }
        state.counters["finite"] = finite ? 1.0 : 0.0;
        // The floor of 1.0e-12 makes silence read -240 dB instead of minus infinity.
        state.counters["peak_dB"] = 20.0 * std::log10 (std::max (peak, 1.0e-12f));
    }
}
BENCHMARK (TalkboxTenMinutesOfAutomation)->Iterations (1)->Unit (benchmark::kSecond);

/*
 * Compares the CPU cost of eight trl::RbVoice objects with that of eight bare
 * RubberBandLiveShifters, and separately checks long runs of one voice for missed output. In the
 * comparison, a step function runs both sets on the same input and reads the thread's CPU clock
 * between them. The long check gives each pair of rate and window its own thread and voice, then
 * sums the voices' underflow and error counts once all threads have joined.
 */
#include "BlockTimes.h"
#include "engine/pitch/RbVoice.h"

#include <rubberband/RubberBandLiveShifter.h>

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

// The voice path against the shifter calls it makes, side by side in one run:
// eight voices (one stereo, seven mono) at fixed scales through trl::RbVoice,
// fed 128-sample blocks, and eight bare shifters with the same options given
// the same audio a whole shifter block at a time, each in the host block its
// voice would take it, alternating block by block on one thread. Counters: the
// CPU time of each per block and their ratio.
//
// BM_TenMinutesNoShortfall: ten minutes of moving pitch through one stereo voice
// at 44.1, 48 and 96 kHz, both windows (run in parallel); counts shortfalls.
namespace
{
constexpr int hostBlock = 128;

// Counts the calling thread's CPU time only, so waiting and other threads' work are left out. Only
// the difference between two readings has a meaning.
double threadCpuNow()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
}

std::vector<float> voiceLikeTone (int length, double rate)
{
    std::vector<float> v ((size_t) length, 0.0f);
    for (int i = 0; i < length; ++i)
    {
        double s = 0.0;
        for (int h = 1; h <= 12; ++h)
            s += std::sin (2.0 * juce::MathConstants<double>::pi * 190.0 * h * i / rate) / h;
        v[(size_t) i] = (float) (0.1 * s);
    }
    return v;
}

void BM_VoicePathAgainstBareShifter (benchmark::State& state)
{
    const double rate = 48000.0;
    const bool lowLatency = state.range (0) != 0;
    juce::ScopedNoDenormals noDenormals;

    const double scales[8] = { std::exp2 (0.3 / 12.0), std::exp2 (4.0 / 12.0), std::exp2 (7.0 / 12.0), std::exp2 (-5.0 / 12.0),
                               std::exp2 (12.0 / 12.0), 0.25, 0.5, 2.0 };
    std::vector<std::unique_ptr<trl::RbVoice>> voices;
    std::vector<std::unique_ptr<RubberBand::RubberBandLiveShifter>> bare;
    using S = RubberBand::RubberBandLiveShifter;
    const S::Options options = S::OptionChannelsTogether | S::OptionFormantPreserved | (lowLatency ? 0 : S::OptionWindowMedium);
    for (int v = 0; v < 8; ++v)
    {
        voices.push_back (std::make_unique<trl::RbVoice>());
        // Offsets the voices by 64 samples each. It is set before prepare, and step uses the same
        // v * 64 to time the bare shifters.
        voices.back()->stagger = v * 64;
        voices.back()->prepare (rate, v == 0 ? 2 : 1, lowLatency);
        voices.back()->pitchScale = trl::RbVoice::quantiseScale (scales[v]);
        bare.push_back (std::make_unique<S> ((size_t) rate, (size_t) (v == 0 ? 2 : 1), options));
        bare.back()->setPitchScale (trl::RbVoice::quantiseScale (scales[v]));
    }

    const auto input = voiceLikeTone ((int) rate, rate);
    // Scratch output that every voice and shifter overwrites in turn. A voice is asked for 128
    // samples, but a bare shift writes a whole shifter block, which must fit in here.
    std::vector<float> outL (8192), outR (8192);
    const int shifterBlock = (int) bare.front()->getBlockSize();
    long position = 0, fed = 0;
    double voiceCpu = 0.0, bareCpu = 0.0;
    long blocks = 0;
    const auto step = [&] (bool measure) {
        const float* in[2] = { input.data() + position, input.data() + position };
        float* out[2] = { outL.data(), outR.data() };
        const double t0 = threadCpuNow();
        for (auto& v : voices)
            v->process (in, out, hostBlock, true);
        const double t1 = threadCpuNow();
        fed += hostBlock;
        // True when this host block carries the offset sample count over a multiple of the shifter
        // block. If that block were 512, voice 2 (offset 128) would first shift at fed = 384 and
        // voice 0 at 512.
        for (int v = 0; v < 8; ++v)
            if ((fed + v * 64) / shifterBlock != (fed - hostBlock + v * 64) / shifterBlock)
                bare[(size_t) v]->shift (in, out);
        const double t2 = threadCpuNow();
        if (measure)
        {
            voiceCpu += t1 - t0;
            bareCpu += t2 - t1;
            ++blocks;
        }
        // Wraps early enough that a bare shift, which reads a whole shifter block from position,
        // stays inside the input.
        position = (position + hostBlock) % ((long) input.size() - shifterBlock);
    };
    // 375 unmeasured steps, one second of audio, so that start-up work stays out of the totals.
    for (int i = 0; i < (int) (rate / hostBlock); ++i)
        step (false);
    // The library's own time per iteration covers both sets together; the counters below separate
    // them.
    for (auto _ : state)
        step (true);

    const double budget = hostBlock / rate;
    state.counters["voices_cpu"] = voiceCpu / (blocks * budget);
    state.counters["bare_cpu"] = bareCpu / (blocks * budget);
    // A value of 1.1 would mean that the voices cost 10 % more than the bare shifters.
    state.counters["voices_per_bare"] = voiceCpu / bareCpu;
}

struct TenMinuteResult
{
    double rate;
    bool lowLatency;
    int underflows, concealed, widestGap, errors, minHeadroom;
};

TenMinuteResult tenMinutes (double rate, bool lowLatency)
{
    // Denormal handling is a per-thread processor state, so each run sets it on its own thread.
    juce::ScopedNoDenormals noDenormals;
    trl::RbVoice voice;
    voice.prepare (rate, 2, lowLatency);
    const auto input = voiceLikeTone ((int) rate, rate);
    std::vector<float> outL (hostBlock), outR (hostBlock);
    const long chunks = (long) (600.0 * rate) / hostBlock;
    for (long k = 0; k < chunks; ++k)
    {
        // Octave leaps, slow sweeps over six octaves, then vibrato with small steps of correction.
        const double seconds = k * (double) hostBlock / rate;
        // Twenty 30-second cycles in ten minutes. The leaps change sides every half second, the
        // sweep makes one full period of 36 semitones up and down in its ten seconds, and the
        // correction steps through 0, 0.3 and 0.6 semitones, 40 blocks each.
        const double phase = std::fmod (seconds, 30.0);
        double semitones;
        if (phase < 10.0)
            semitones = (((int) (seconds * 2.0) % 2) != 0 ? 24.0 : -24.0);
        else if (phase < 20.0)
            semitones = 36.0 * std::sin (2.0 * juce::MathConstants<double>::pi * 0.1 * seconds);
        else
            semitones = 1.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 5.5 * seconds) + 0.3 * (double) (k / 40 % 3);
        // Semitones become a frequency ratio before quantising: -24 gives 0.25, +24 gives 4.
        voice.pitchScale = trl::RbVoice::quantiseScale (std::exp2 (semitones / 12.0));
        const long at = (k * hostBlock) % ((long) input.size() - hostBlock);
        const float* in[2] = { input.data() + at, input.data() + at };
        float* out[2] = { outL.data(), outR.data() };
        voice.process (in, out, hostBlock, true);
    }
    return { rate, lowLatency, voice.underflows, voice.concealed, voice.widestGap, voice.logger->errors.load(), voice.minHeadroom };
}

void BM_TenMinutesNoShortfall (benchmark::State& state)
{
    for (auto _ : state)
    {
        // Sized up front for three rates times two windows, so no element moves while the threads
        // run. Each thread writes its own element without a lock, and the results are read only
        // after the joins.
        std::vector<TenMinuteResult> results (6);
        std::vector<std::thread> runs;
        int i = 0;
        for (double rate : { 44100.0, 48000.0, 96000.0 })
            for (bool lowLatency : { true, false })
            {
                // i is captured by value because the loop goes on changing it while the thread
                // runs.
                runs.emplace_back ([&results, i, rate, lowLatency] { results[(size_t) i] = tenMinutes (rate, lowLatency); });
                ++i;
            }
        for (auto& t : runs)
            t.join();
        int shortfalls = 0;
        for (const auto& r : results)
        {
            std::printf ("%6.0f Hz %s window: underflows %d, short blocks %d (patched %d), widest gap %d, least headroom %d\n",
                         r.rate, r.lowLatency ? "short" : "medium", r.underflows, r.errors, r.concealed, r.widestGap,
                         r.minHeadroom);
            // Concealed blocks are taken off the errors: 0 underflows, 3 errors and 2 concealed
            // add 1.
            shortfalls += r.underflows + r.errors - r.concealed;
        }
        state.counters["shortfalls"] = shortfalls;
    }
}
} // namespace

BENCHMARK (BM_VoicePathAgainstBareShifter)
    ->ArgNames ({ "short" })
    ->DenseRange (0, 1)
    ->Iterations (3000)
    ->Unit (benchmark::kMicrosecond);

BENCHMARK (BM_TenMinutesNoShortfall)->Iterations (1)->Unit (benchmark::kSecond);

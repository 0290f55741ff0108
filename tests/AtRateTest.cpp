/*
 * Tests kesdsp::AtRate, which runs an engine at its own inner rate inside a host at another rate.
 * The first test checks what prepare works out for pairs of rates. The others send signals through
 * the run helper, which feeds the runner block by block around a one-sample delay, and check
 * latency, gain, independence from block sizes and filtering. The runner keeps its state between
 * calls to run while the engine is new each time, so a test that uses a runner twice resets it in
 * between.
 */
#include "engine/AtRate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{
/** An engine that delays each channel by one internal sample (the hall's pairing delay). */
struct OneSampleDelay
{
    // Holds the last sample of each channel between calls; without it the delay would break at
    // each chunk border. The tests that use this engine pass 1 as the engine latency to prepare.
    float held[2] {};
    void operator() (float* left, float* right, int n)
    {
        for (int i = 0; i < n; ++i)
        {
            std::swap (left[i], held[0]);
            std::swap (right[i], held[1]);
        }
    }
};

struct Signal
{
    std::vector<float> left, right;
};

/** Runs the input through a prepared runner and a one-sample engine in blocks of the given sizes (cycled). */
Signal run (kesdsp::AtRate& runner, const std::vector<float>& input, const std::vector<int>& blocks)
{
    // The output starts as a copy of the input and is processed in place. The right channel is
    // scaled by -0.5, so swapped or mixed channels would show.
    Signal out { input, input };
    for (auto& v : out.right)
        v *= -0.5f;
    OneSampleDelay engine;
    size_t next = 0;
    // The block sizes must be positive and the list non-empty, or the loop could not advance. The
    // last block is cut to what is left: 4096 samples in blocks of 333 end with one of 100.
    for (int start = 0; start < (int) input.size();)
    {
        const int n = std::min (blocks[next++ % blocks.size()], (int) input.size() - start);
        runner.process (out.left.data() + start, out.right.data() + start, out.left.data() + start, out.right.data() + start, n, engine);
        start += n;
    }
    return out;
}

// Compares magnitudes, since the right channel's peak is negative. The first of equal peaks wins,
// and an empty or silent signal gives 0.
int peakIndex (const std::vector<float>& x)
{
    int best = 0;
    for (int i = 1; i < (int) x.size(); ++i)
        if (std::abs (x[(size_t) i]) > std::abs (x[(size_t) best]))
            best = i;
    return best;
}
} // namespace

TEST (AtRate, SizesFiltersAndReservesForEachPairOfRates)
{
    struct Case
    {
        double host, inner;
        int engineLatency;
        bool active, inputFilter, outputFilter;
        int inputReserve, outputReserve, maxInner, latency; // latency -1: not checked here
    };
    // Equal rates, and a host rate of 0, leave the runner inactive with just the engine's own
    // latency. A host well below the inner rate needs the output filter and one well above it the
    // input filter, while 44.1 and 48 kHz lie close enough to need neither.
    const Case cases[] = {
        { 96000.0, 96000.0, 60, false, false, false, 1, 1, 0, 60 },
        { 48000.0, 48000.0, 1, false, false, false, 1, 1, 0, 1 },
        { 44100.0, 96000.0, 60, true, false, true, 1, 3, 568, -1 },
        { 48000.0, 96000.0, 60, true, false, true, 1, 2, -1, -1 },
        { 44100.0, 48000.0, 1, true, false, false, 1, 2, -1, 194 },
        { 192000.0, 96000.0, 60, true, true, false, 2, 1, -1, -1 },
        { 22050.0, 48000.0, 1, true, false, true, 1, 3, -1, -1 },
        { 0.0, 48000.0, 1, false, false, false, 1, 1, 0, 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.host) + " -> " + juce::String (c.inner));
        kesdsp::AtRate runner;
        runner.prepare (c.host, c.inner, c.engineLatency);
        EXPECT_EQ (runner.active, c.active);
        EXPECT_EQ (runner.hasInputFilter, c.inputFilter);
        EXPECT_EQ (runner.hasOutputFilter, c.outputFilter);
        // Inactive rows are not checked for reserves, so the 1, 1 in them has no effect.
        if (c.active)
        {
            EXPECT_EQ (runner.inputReserve, c.inputReserve);
            EXPECT_EQ (runner.outputReserve, c.outputReserve);
            EXPECT_EQ (runner.inputCapacity, c.inputReserve + 264);
        }
        if (c.maxInner >= 0)
        {
            EXPECT_EQ (runner.maxInnerPerChunk, c.maxInner);
        }
        if (c.latency >= 0)
        {
            EXPECT_EQ (runner.latency, c.latency);
        }
    }
}

TEST (AtRate, ReportedLatencyIsTheMeasuredDelayOfAnImpulseAndDcPassesAtUnity)
{
    for (const double inner : { 48000.0, 96000.0 })
        for (const double host : { 22050.0, 44100.0, 88200.0, 96000.0, 192000.0 })
        {
            // With equal rates the runner is inactive, and the assertion below would fail.
            if (host == inner)
                continue;
            SCOPED_TRACE (juce::String (host) + " -> " + juce::String (inner));
            kesdsp::AtRate runner;
            runner.prepare (host, inner, 1);
            ASSERT_TRUE (runner.active);

            // An impulse in the middle of a band-limited run: its peak lands exactly at the latency.
            std::vector<float> impulse (4096, 0.0f);
            impulse[1000] = 1.0f;
            const auto out = run (runner, impulse, { 333 });
            EXPECT_EQ (peakIndex (out.left), 1000 + runner.latency);
            EXPECT_EQ (peakIndex (out.right), 1000 + runner.latency);
            // Band-limited to the lower rate, the peak keeps its share of the impulse.
            EXPECT_GT (out.left[1000 + (size_t) runner.latency], 0.9f * (float) (std::min (host, inner) / host));

            // A constant comes through at exactly unit gain once the path has filled.
            runner.reset();
            const std::vector<float> ones (8192, 1.0f);
            const auto dc = run (runner, ones, { 256 });
            double mean = 0.0, worst = 0.0;
            for (size_t i = 4096; i < dc.left.size(); ++i)
            {
                mean += dc.left[i];
                worst = std::max (worst, std::abs (dc.left[i] - 1.0));
            }
            mean /= (double) (dc.left.size() - 4096);
            // The mean is held a hundred times tighter than single samples, which may ripple
            // slightly around 1.
            EXPECT_NEAR (mean, 1.0, 1e-5);
            EXPECT_LT (worst, 1e-3);
            EXPECT_NEAR (dc.right[6000], -0.5, 1e-3);
        }
}

TEST (AtRate, OutputIsBitIdenticalWhateverTheChunking)
{
    // The fixed seed gives the same noise on each run, so a failure can be repeated.
    std::mt19937 random (5);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    std::vector<float> input (20000);
    for (auto& v : input)
        v = noise (random);

    // One host below the inner rate and one above it, so conversion is covered in both directions.
    for (const double host : { 44100.0, 192000.0 })
    {
        SCOPED_TRACE (host);
        kesdsp::AtRate runner;
        runner.prepare (host, 48000.0, 1);
        const auto whole = run (runner, input, { 1000 }); // chunks of 256, 256, 256 and 232
        runner.reset();
        // The seven sizes add up to 971, so the pattern shifts against the 1000-sample blocks of
        // the first run, and 511 exceeds one chunk.
        const auto odd = run (runner, input, { 1, 7, 256, 3, 511, 64, 129 });
        ASSERT_EQ (whole.left.size(), odd.left.size());
        for (size_t i = 0; i < whole.left.size(); ++i)
        {
            // Exact equality is meant, with no tolerance; ASSERT stops at the first differing
            // sample instead of reporting thousands.
            ASSERT_EQ (whole.left[i], odd.left[i]) << i;
            ASSERT_EQ (whole.right[i], odd.right[i]) << i;
        }
    }
}

TEST (AtRate, PassesTheAudioBandAndRemovesWhatTheInnerRateCannotCarry)
{
    // 96 kHz host into a 48 kHz engine: 1 kHz passes, 30 kHz (above 24 kHz) is filtered out.
    const auto level = [] (double hz)
    {
        kesdsp::AtRate runner;
        runner.prepare (96000.0, 48000.0, 1);
        std::vector<float> input (32768);
        for (size_t i = 0; i < input.size(); ++i)
            input[i] = (float) (0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * hz * (double) i / 96000.0));
        const auto out = run (runner, input, { 512 });
        double sum = 0.0;
        for (size_t i = 8192; i < out.left.size(); ++i)
            sum += (double) out.left[i] * out.left[i];
        // RMS relative to the input sine, so 1 is unit gain. It takes in whatever comes out, not
        // just the input frequency: 30 kHz folded to 18 kHz by the 48 kHz rate would count as
        // well.
        return std::sqrt (sum / (double) (out.left.size() - 8192)) / (0.5 / std::sqrt (2.0));
    };
    EXPECT_NEAR (level (1000.0), 1.0, 1e-3);
    EXPECT_NEAR (level (19000.0), 1.0, 1e-2);
    EXPECT_LT (20.0 * std::log10 (level (30000.0)), -80.0);
}

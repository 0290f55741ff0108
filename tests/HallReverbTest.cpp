/*
 * Sends noise bursts through the hall reverb and checks its delay geometry, decay gains, measured
 * decay time, tail brightness, block independence and input delay. The Hall fixture prepares a
 * reverb, then sets shape and sustain, and its run method processes a copy of the input in place.
 * The level helpers turn stretches of the output into dB, and the tests compare differences of
 * those levels or single samples. Geometry and decay gains are read straight from a ConcertHall
 * without rendering audio.
 */
#include "engine/modules/reverb/HallReverb.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

namespace
{
struct Stereo
{
    // Both channels must have the same length, as run takes its sample count from the left one.
    std::vector<float> left, right;
};

/** A prepared hall at the host rate with the module's default shape. */
struct Hall
{
    explicit Hall (double rate = 48000.0, float sustain = 0.42f, float brightness = 0.0f)
    {
        reverb.prepare (rate);
        // The last two arguments map a value into 0 to 1: 8000 on a scale from 100 to 20000, bent
        // by the exponent, gives about 0.59, and 120 on a scale from 10 to 1500 gives about 0.074.
        reverb.setShape (0.6f, brightness, std::pow ((8000.0f - 100.0f) / 19900.0f, 0.5701469779f), (120.0f - 10.0f) / 1490.0f);
        reverb.setSustain (sustain);
    }

    /** Runs the input in blocks of the given sizes, cycled. */
    Stereo run (const Stereo& input, const std::vector<int>& blocks = { 512 })
    {
        // A decaying tail sinks into denormal floats, which can slow processing badly; they are
        // flushed to zero until run returns.
        juce::ScopedNoDenormals noDenormals;
        Stereo out = input;
        size_t next = 0;
        for (int start = 0; start < (int) out.left.size();)
        {
            // The last block is cut to what is left: 12000 samples in blocks of 63, 64 and 65 end
            // with 63 and then 33. Sizes must be positive, or the loop would not advance.
            const int n = std::min (blocks[next++ % blocks.size()], (int) out.left.size() - start);
            // Input and output are the same buffers, so this also relies on process working in
            // place.
            reverb.process (out.left.data() + start, out.right.data() + start, out.left.data() + start, out.right.data() + start, n);
            start += n;
        }
        return out;
    }

    kesdsp::HallReverb reverb;
};

Stereo noiseBurst (int burst, int total, unsigned seed = 3)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
    // The vectors start out as zeros, so everything after the burst is silence and only the tail
    // sounds there. The burst must not be longer than the total.
    Stereo s { std::vector<float> ((size_t) total), std::vector<float> ((size_t) total) };
    for (int i = 0; i < burst; ++i)
    {
        s.left[(size_t) i] = noise (random);
        s.right[(size_t) i] = noise (random);
    }
    return s;
}

double rmsDb (const std::vector<float>& x, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += (double) x[i] * x[i];
    // The small constant keeps the logarithm finite: pure silence reads -300 dB. The range must
    // not be empty.
    return 10.0 * std::log10 (sum / (double) (to - from) + 1e-30);
}

/** Mean power in dB over +-10 % around hz in x[from..to). */
double bandDb (const std::vector<float>& x, size_t from, size_t to, double hz)
{
    double power = 0.0;
    int bins = 0;
    // Steps of 4 % run from 0.9 to 1.1 times hz. Rounding decides whether the last one is taken,
    // so the mean divides by the bins counted.
    for (double f = 0.9 * hz; f <= 1.1 * hz; f += 0.04 * hz, ++bins)
    {
        std::complex<double> sum;
        // The rate is fixed here, so the helper fits 48 kHz renders only.
        const double w = 2.0 * juce::MathConstants<double>::pi * f / 48000.0;
        for (size_t i = from; i < to; ++i)
            sum += (double) x[i] * std::polar (1.0, -w * (double) i);
        // The power is not scaled by the window length, so only readings over equally long ranges
        // can be compared.
        power += std::norm (sum);
    }
    return 10.0 * std::log10 (power / bins + 1e-30);
}

/** Seconds for the level to fall by 60 dB, from the slope between 0.5 s and 1.5 s after the burst. */
double decaySeconds (const std::vector<float>& x, double rate, int burstEnd)
{
    const auto window = (size_t) (0.1 * rate);
    const auto at = [&] (double seconds) { const auto from = (size_t) burstEnd + (size_t) (seconds * rate); return rmsDb (x, from, from + window); };
    // The two 100 ms windows start 1 s apart, so their difference is the fall in dB per second: 15
    // dB gives 60 / 15 = 4 s. The signal must reach at least 1.6 s past the burst.
    return 60.0 / ((at (0.5) - at (1.5)) / 1.0);
}
} // namespace

TEST (HallReverb, GeometryFollowsTheSize)
{
    kesverb::ConcertHall hall;
    hall.setSize (1.0f);
    const auto& full = hall.mode();
    const auto& ref = kesverb::kMode0;
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (full.inputStart[i], ref.inputStart[i]) << i;
        EXPECT_EQ (full.inputEnd[i], ref.inputEnd[i]) << i;
        EXPECT_EQ (full.leftTap[i], ref.leftTap[i]) << i;
        EXPECT_EQ (full.rightTap[i], ref.rightTap[i]) << i;
    }
    for (int i = 0; i < 10; ++i)
    {
        EXPECT_EQ (full.loopStart[i], ref.loopStart[i]) << i;
        EXPECT_EQ (full.loopEnd[i], ref.loopEnd[i]) << i;
    }
    EXPECT_EQ (full.leftRead, 13464);
    EXPECT_EQ (full.rightRead, 7200);
    EXPECT_EQ (full.rightWrite, 7224);

    // Size 0.6 shortens the loop and read positions to 0.68 of full size, cut to whole samples:
    // 7200 becomes 4896 and 13464 becomes 9155.
    hall.setSize (0.6f);
    const auto& m = hall.mode();
    const std::vector<int> inputs { m.inputStart[0], m.inputEnd[0], m.inputStart[1], m.inputEnd[1], m.inputStart[2], m.inputEnd[2], m.inputStart[3], m.inputEnd[3] };
    EXPECT_EQ (inputs, (std::vector<int> { 2, 170, 171, 459, 4914, 5058, 5059, 5299 }));
    EXPECT_EQ (std::vector<int> (m.loopStart, m.loopStart + 10), (std::vector<int> { 816, 905, 2284, 2366, 2448, 5728, 5809, 7197, 7278, 7360 }));
    EXPECT_EQ (std::vector<int> (m.loopEnd, m.loopEnd + 10), (std::vector<int> { 2119, 1827, 4145, 3512, 3149, 6957, 6782, 9147, 8507, 8177 }));
    EXPECT_EQ (std::vector<int> (m.leftTap, m.leftTap + 4), (std::vector<int> { 641, 2137, 7050, 4406 }));
    EXPECT_EQ (std::vector<int> (m.rightTap, m.rightTap + 4), (std::vector<int> { 5395, 7180, 2268, 9151 }));
    EXPECT_EQ ((std::vector<int> { m.leftRead, m.leftWrite, m.rightRead, m.rightWrite }), (std::vector<int> { 9155, 0, 4896, 4912 }));

    // The early part shrinks from just under 1.44 to 1.2 at half size.
    hall.setSize (0.49f);
    const int below = hall.mode().inputEnd[0] - hall.mode().inputStart[0];
    hall.setSize (0.5f);
    const int at = hall.mode().inputEnd[0] - hall.mode().inputStart[0];
    // 140 x 1.4208 = 198.9 is cut to 198 samples, while from half size on the factor 1.2 gives
    // 168, the same length as the pair 2 to 170 at size 0.6.
    EXPECT_EQ (below, (int) (140.0f * 1.4208f));
    EXPECT_EQ (at, 168);
}

TEST (HallReverb, SustainSetsTheDecayGainsAndTheMeasuredDecayTime)
{
    kesverb::ConcertHall hall;
    hall.setSize (1.0f);
    hall.setSustain (0.42f);
    EXPECT_NEAR (hall.highDecay(), 0.6152, 1e-4);
    // The low band decays 1.5 times as long, so its gain is the 1.5th root of the high one:
    // 0.6152^(1 / 1.5) = 0.723.
    EXPECT_NEAR (hall.lowDecay(), 0.7234, 1e-4);
    // Shorter loops are passed more often, so the gain per pass must rise to keep the decay time.
    // With lengths at 0.68, 0.6152^0.68 = 0.7187 and 0.7234^0.68 = 0.8024.
    hall.setSize (0.6f);
    EXPECT_NEAR (hall.highDecay(), 0.7187, 1e-4);
    EXPECT_NEAR (hall.lowDecay(), 0.8024, 1e-4);

    // Undamped, a long sustain falls by 60 dB in between the high band's time and
    // the low band's 1.5 times that.
    for (const float sustain : { 0.42f, 0.5f })
    {
        SCOPED_TRACE (sustain);
        // This gives about 4.0 s for a sustain of 0.42 and 7.0 s for 0.5. Two seconds of tail are
        // enough because the decay time is extrapolated from the slope.
        const double t60 = 69.8 * std::pow ((double) sustain, 1.0 / 0.2976526618) + 0.2;
        Hall hall48 (48000.0, sustain, 1.0f);
        const auto out = hall48.run (noiseBurst (9600, 9600 + 48000 * 2));
        const double measured = decaySeconds (out.left, 48000.0, 9600);
        EXPECT_GT (measured, 0.9 * t60);
        EXPECT_LT (measured, 1.5 * t60);
    }

    // No sustain leaves only the diffusion's own ringing: 60 dB down within a second.
    Hall dry (48000.0, 0.0f, 1.0f);
    const auto out = dry.run (noiseBurst (4800, 4800 + 48000 * 2));
    // Compares 100 ms of tail, starting one second after the burst, with the second half of the
    // burst itself.
    EXPECT_LT (rmsDb (out.left, 4800 + 48000, 4800 + 52800) - rmsDb (out.left, 2400, 4800), -60.0);
}

TEST (HallReverb, BrightnessDarkensTheTail)
{
    // Level of the tail around 7 kHz against 1 kHz, half a second after the burst.
    const auto tilt = [] (float brightness)
    {
        Hall hall (48000.0, 0.42f, brightness);
        const auto out = hall.run (noiseBurst (4800, 72000));
        // Taking the difference of two bands cancels the overall level, so only the colour of the
        // tail counts; a more negative figure is darker.
        return bandDb (out.left, 24000, 72000, 7000.0) - bandDb (out.left, 24000, 72000, 1000.0);
    };
    EXPECT_LT (tilt (0.0f), tilt (1.0f) - 10.0);
}

TEST (HallReverb, At48kTheRunnerIsBypassedAndAnyBlockPatternGivesTheSameOutput)
{
    Hall reference;
    EXPECT_FALSE (reference.reverb.atRate().active);
    EXPECT_EQ (reference.reverb.latency(), 1);
    const auto input = noiseBurst (3000, 12000, 9);
    const auto whole = reference.run (input, { 12000 });

    // Single samples, sizes around 64 and an uneven mix move the block edges about. The match must
    // be exact, so no state may depend on where a block ends.
    for (const auto& blocks : { std::vector<int> { 1 }, std::vector<int> { 63, 64, 65 }, std::vector<int> { 7, 1, 2, 129, 3 } })
    {
        Hall chunked;
        const auto out = chunked.run (input, blocks);
        for (size_t i = 0; i < whole.left.size(); ++i)
        {
            ASSERT_EQ (out.left[i], whole.left[i]) << i;
            ASSERT_EQ (out.right[i], whole.right[i]) << i;
        }
    }

    // Prepare clears the tail: the same input gives the same output again.
    reference.reverb.prepare (48000.0);
    // Shape and sustain are set again in the fixture's order, so the second render starts from the
    // same settings as the first.
    reference.reverb.setShape (0.6f, 0.0f, std::pow ((8000.0f - 100.0f) / 19900.0f, 0.5701469779f), (120.0f - 10.0f) / 1490.0f);
    reference.reverb.setSustain (0.42f);
    const auto again = reference.run (input, { 12000 });
    EXPECT_EQ (again.left, whole.left);
}

TEST (HallReverb, TheInputDelaySettingDelaysTheWholeTail)
{
    // An input delay of 2401 samples (one more than the plain hall's single sample, so the
    // pairs line up again) gives the plain tail 2400 samples later.
    Hall plain;
    kesdsp::HallReverb delayed;
    // The setting is in milliseconds: 2401 / 48 = 50.02 ms, which comes to 2401 samples at 48 kHz.
    delayed.setInputDelay (2401.0f / 48.0f);
    delayed.prepare (48000.0);
    delayed.setShape (0.6f, 0.0f, std::pow ((8000.0f - 100.0f) / 19900.0f, 0.5701469779f), (120.0f - 10.0f) / 1490.0f);
    delayed.setSustain (0.42f);
    auto input = noiseBurst (2000, 20000, 4);
    const auto a = plain.run (input);
    // process overwrites its buffers, so the delayed hall gets a copy. It takes all 20000 samples
    // in one block where the plain one ran in blocks of 512.
    auto b = input;
    delayed.process (b.left.data(), b.right.data(), b.left.data(), b.right.data(), (int) b.left.size());
    EXPECT_EQ (plain.reverb.concertHall().inputDelaySamples(), 1);
    EXPECT_EQ (delayed.concertHall().inputDelaySamples(), 2401);
    for (size_t i = 0; i < 2400; ++i)
        ASSERT_NEAR (b.left[i], 0.0f, 1e-7f) << i; // only the hall's faint dry leak
    // The first 17600 samples of the plain output are compared, as the rest would fall past the
    // end of the delayed one.
    for (size_t i = 2400; i < b.left.size(); ++i)
        ASSERT_NEAR (b.left[i], a.left[i - 2400], 1e-6f) << i;
}

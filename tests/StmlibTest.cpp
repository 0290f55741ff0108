/*
 * Checks the ported DSP helpers against closed formulas, hand-worked values and their behaviour at
 * the ends of their ranges. Exact comparisons are used where a result must match to the bit, such
 * as the random sequence and table products, and tolerances where a function only approximates.
 * The helpers below supply the two recurring tools: a generator state worked out backwards from
 * the word it should produce, and a comparison of a whole table with the rule behind it. The
 * lookup tests lean on the same tables that the last test verifies.
 */
#include "eurorack/clouds/Resources.h"
#include "eurorack/stmlib/Dsp.h"
#include "eurorack/stmlib/Random.h"
#include "eurorack/stmlib/Resources.h"
#include "eurorack/stmlib/SlowSineOscillator.h"
#include "eurorack/stmlib/StateVariableFilter.h"
#include "eurorack/stmlib/Units.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace
{
const double pi = 3.14159265358979323846;

/** The state whose next word is the given value. */
uint32_t stateBefore (uint32_t word)
{
    // An odd number is its own inverse modulo 8, so the starting guess has 3 correct bits. Each
    // pass doubles them (6, 12, 24, 48), which covers 32 bits after four passes; the fifth changes
    // nothing. The unsigned arithmetic wraps modulo 2^32, as the method needs.
    uint32_t inverse = 1664525u; // Newton's iteration for the inverse modulo 2^32
    for (int i = 0; i < 5; ++i)
        inverse *= 2u - 1664525u * inverse;
    // Undoes word = state * 1664525 + 1013904223. Forwards, a state of 33 gives 54929325 +
    // 1013904223 = 1068833548, the first word expected in the test below.
    return (word - 1013904223u) * inverse;
}

// The tolerance is about one float rounding step: relative for values above 1, absolute below. A
// failed assertion leaves only this helper, so the caller still goes on to its next table.
template <size_t N>
void expectRule (const char* name, const float (&table)[N], size_t count, const std::function<double (int)>& rule)
{
    ASSERT_LE (count, N) << name;
    for (size_t i = 0; i < count; ++i)
    {
        const double expected = rule (static_cast<int> (i));
        ASSERT_NEAR (table[i], expected, 1.2e-7 * std::max (1.0, std::abs (expected))) << name << "[" << i << "]";
    }
}
} // namespace

TEST (Stmlib, RandomFollowsItsRecurrence)
{
    stmlib::Random a, b;
    a.Seed (33);
    b.Seed (33);
    EXPECT_EQ (a.NextWord(), 1068833548u);
    // Draws the word that a has already drawn, so both generators stand at the same place before
    // the comparison.
    b.NextWord();
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ (a.NextWord(), b.NextWord());

    stmlib::Random twice = a;
    a.NextWord();
    EXPECT_EQ (twice.NextWordTwice(), a.NextWord());

    // Floats just below 2^32 are 256 apart. 4294967168 is 2^32 - 128, halfway, and rounds up to
    // 2^32, hence exactly 1.0; one less rounds down and stays below 1. Callers therefore have to
    // expect 1.0 itself as a result.
    for (uint32_t word : { 4294967168u, 4294967200u, 4294967295u })
    {
        a.Seed (stateBefore (word));
        EXPECT_EQ (a.NextFloat(), 1.0f) << word;
    }
    a.Seed (stateBefore (4294967167u));
    EXPECT_LT (a.NextFloat(), 1.0f);
    a.Seed (stateBefore (0u));
    EXPECT_EQ (a.NextFloat(), 0.0f);
}

TEST (Stmlib, RatioFromSemitones)
{
    EXPECT_EQ (stmlib::RatioFromSemitones (0.0f), 1.0f);
    EXPECT_EQ (stmlib::RatioFromSemitones (12.0f), 2.0f);
    // -12.5 + 128 is 115.5: entry 115 for the whole semitone and 0.5 * 256 = 128 for the fraction.
    EXPECT_EQ (stmlib::RatioFromSemitones (-12.5f), stmlib::lut_pitch_ratio_high[115] * stmlib::lut_pitch_ratio_low[128]);
    EXPECT_NEAR (stmlib::RatioFromSemitones (-12.5f), std::pow (2.0, -12.5 / 12.0), 1e-6);
    // Truncated to 1/256 semitone, not rounded.
    EXPECT_EQ (stmlib::RatioFromSemitones (0.003f), 1.0f);
    EXPECT_EQ (stmlib::RatioFromSemitones (7.0f + 255.9f / 256.0f), stmlib::RatioFromSemitones (7.0f + 255.0f / 256.0f));
    // Dropping up to 1/256 semitone costs at most a factor of 2^(1/3072), about 2.3e-4, which the
    // tolerance has to cover.
    for (float s = -127.0f; s < 127.0f; s += 3.37f)
        ASSERT_NEAR (stmlib::RatioFromSemitones (s) / std::pow (2.0, s / 12.0), 1.0, 3e-4) << s;
}

TEST (Stmlib, RatioFromSemitonesHoldsWhatLiesOutsideItsTableToItsEnds)
{
    const float lowest = stmlib::lut_pitch_ratio_high[0] * stmlib::lut_pitch_ratio_low[0];
    const float highest = stmlib::RatioFromSemitones (127.999f);
    // Converting NaN or an oversized float to an integer is undefined in C++, so such input must
    // be limited before it becomes a table index. NaN is expected at the low end.
    const struct { float semitones, ratio; } cases[] = {
        { std::nanf (""), lowest },
        { -std::numeric_limits<float>::infinity(), lowest },
        { -1.0e30f, lowest },
        { -300.0f, lowest },
        { 128.0f, highest },
        { 1.0e30f, highest },
        { std::numeric_limits<float>::infinity(), highest },
    };
    for (const auto& c : cases)
        EXPECT_EQ (stmlib::RatioFromSemitones (c.semitones), c.ratio) << c.semitones;
}

TEST (Stmlib, LookupLinearInterpolatesAndStopsAtTheLastEntry)
{
    // The position is index times size: 0.25 * 4 lands on entry 1, and 0.625 * 4 = 2.5 lies
    // halfway between 20 and 40. An index of 1 reaches entry 4, the last, which has no right-hand
    // neighbour to interpolate with.
    const float table[5] = { 0.0f, 10.0f, 20.0f, 40.0f, 80.0f };
    EXPECT_FLOAT_EQ (stmlib::LookupLinear (table, 0.25f, 4.0f), 10.0f);
    EXPECT_FLOAT_EQ (stmlib::LookupLinear (table, 0.625f, 4.0f), 30.0f);
    EXPECT_EQ (stmlib::LookupLinear (table, 1.0f, 4.0f), 80.0f);
    EXPECT_EQ (stmlib::LookupLinear (table, 2.0f, 4.0f), 80.0f);
    // The cross-fade table at the wet end.
    EXPECT_NEAR (stmlib::LookupLinear (clouds::lut_xfade_in, 1.0f, 16.0f), 0.7071068f, 1e-7);
    EXPECT_NEAR (stmlib::LookupLinear (clouds::lut_xfade_out, 1.0f, 16.0f), 0.0f, 1e-7);
}

TEST (Stmlib, SaturationAndConversions)
{
    EXPECT_EQ (stmlib::SoftSaturateToShort (0.0f), 0);
    EXPECT_EQ (stmlib::SoftSaturateToShort (1e6f), 32767);
    EXPECT_EQ (stmlib::SoftSaturateToShort (-1e6f), -32768);
    EXPECT_EQ (stmlib::SaturateToShort (40000), 32767);
    EXPECT_EQ (stmlib::SaturateToShort (-40000), -32768);
    EXPECT_EQ (stmlib::SaturateToShort (-123), -123);
    // Truncation goes towards zero, so -1.9 becomes -1 and not -2.
    EXPECT_EQ (stmlib::TruncateToShort (-1.9f), -1);
    EXPECT_EQ (stmlib::TruncateToShort (std::nanf ("")), 0);
    EXPECT_EQ (stmlib::TruncateToShort (INFINITY), 32767);
    EXPECT_FLOAT_EQ (stmlib::SoftSaturate (3.0f), 1.0f);
    EXPECT_FLOAT_EQ (stmlib::SoftClip (7.0f), 1.0f);
    EXPECT_FLOAT_EQ (stmlib::SoftClip (-7.0f), -1.0f);
}

TEST (Stmlib, ApproximationsAreClose)
{
    for (float f = 0.001f; f < 0.2f; f *= 1.3f)
        ASSERT_NEAR (stmlib::TanFast (f) / std::tan (pi * f), 1.0, 2e-3) << f;
    for (float x = 1e-4f; x < 1e6f; x *= 3.1f)
        ASSERT_NEAR (stmlib::FastInverseSqrt (x) * std::sqrt (x), 1.0, 2e-3) << x;
    // The fraction runs between the two middle points, and the outer ones only shape the curve. At
    // 0 and 1 the 3 and the 7 must therefore have no influence, and points on a straight line must
    // give its midpoint.
    EXPECT_FLOAT_EQ (stmlib::InterpolateHermite4 (3.0f, 1.0f, 2.0f, 7.0f, 0.0f), 1.0f);
    EXPECT_FLOAT_EQ (stmlib::InterpolateHermite4 (3.0f, 1.0f, 2.0f, 7.0f, 1.0f), 2.0f);
    EXPECT_FLOAT_EQ (stmlib::InterpolateHermite4 (0.0f, 1.0f, 2.0f, 3.0f, 0.5f), 1.5f);
}

TEST (Stmlib, FollowersAndRamp)
{
    float v = 0.0f;
    stmlib::OnePoleFollow (v, 1.0f, 0.25f);
    EXPECT_FLOAT_EQ (v, 0.25f);
    // v carries over from step to step. Rising uses the first coefficient: 0.25 + 0.5 * 0.75 =
    // 0.625. Falling uses the second: 0.625 - 0.1 * 0.625 = 0.5625.
    stmlib::AsymmetricFollow (v, 1.0f, 0.5f, 0.1f);
    EXPECT_FLOAT_EQ (v, 0.625f);
    stmlib::AsymmetricFollow (v, 0.0f, 0.5f, 0.1f);
    EXPECT_FLOAT_EQ (v, 0.5625f);

    // The step is (2 - 1) / 4 and is added before the value is returned, so the first call gives
    // 1.25 and the fourth lands on the target.
    stmlib::BlockRamp ramp (1.0f, 2.0f, 4);
    EXPECT_FLOAT_EQ (ramp.Next(), 1.25f);
    ramp.Next();
    ramp.Next();
    EXPECT_FLOAT_EQ (ramp.Next(), 2.0f);
    EXPECT_FLOAT_EQ (ramp.value, 2.0f);
}

TEST (Stmlib, StateVariableFilterSplitsLowsFromHighs)
{
    stmlib::StateVariableFilter f {};
    f.Init();
    // The three values belong together: h = 1 / (1 + r * g + g * g), here 1 / 1.001302.
    EXPECT_EQ (f.g, 0.0314275101f);
    EXPECT_EQ (f.r, 0.01f);
    EXPECT_EQ (f.h, 0.998699784f);

    const auto rms = [] (const std::vector<float>& x, size_t from) {
        double s = 0.0;
        for (size_t i = from; i < x.size(); ++i)
            s += double (x[i]) * x[i];
        return std::sqrt (s / double (x.size() - from));
    };
    const size_t n = 8000;
    for (bool high : { false, true })
    {
        std::vector<float> level;
        for (double freq : { 0.0025, 0.1 }) // well below and well above a cutoff of 0.02
        {
            stmlib::StateVariableFilter svf {};
            svf.Init();
            svf.SetCutoffAndQ (0.02f, 0.7071f);
            std::vector<float> x (n);
            for (size_t i = 0; i < n; ++i)
                x[i] = float (std::sin (2.0 * pi * freq * double (i)));
            if (high)
                svf.ProcessHighPass (x.data(), x.data(), n, 1);
            else
                svf.ProcessLowPass (x.data(), x.data(), n, 1);
            // Only the second half is measured, after the filter has settled. Its 4000 samples
            // hold whole periods of both tones (10 and 400), so the root mean square times the
            // square root of 2 is the amplitude.
            level.push_back (float (rms (x, n / 2) * std::sqrt (2.0)));
        }
        // A second-order filter falls with the square of the distance from the cutoff. The low
        // tone is 8 times below it, leaving about 1/64 = 0.016; the high tone is 5 times above,
        // leaving about 1/25 = 0.04. The limits sit a little over these.
        if (high)
        {
            EXPECT_LT (level[0], 0.03f);
            EXPECT_NEAR (level[1], 1.0f, 0.02f);
        }
        else
        {
            EXPECT_NEAR (level[0], 1.0f, 0.02f);
            EXPECT_LT (level[1], 0.06f);
        }
    }
}

TEST (Stmlib, SlowSineOscillatorCycles)
{
    stmlib::SlowSineOscillator osc {};
    osc.Init (0.499998003f, 0.5f, 1.99999201f);
    float lo = 1.0f, hi = 0.0f;
    int rises = 0;
    float previous = osc.Next();
    bool rising = false;
    for (int i = 0; i < 22000; ++i)
    {
        const float v = osc.Next();
        lo = std::min (lo, v);
        hi = std::max (hi, v);
        // Counts each turn from falling to rising, once a cycle. A start on a rising stretch
        // counts too, which is one reason for the margin of 1 below.
        if (! rising && v > previous)
            ++rises;
        rising = v > previous;
        previous = v;
    }
    EXPECT_GT (lo, -0.01f);
    EXPECT_LT (hi, 1.01f);
    EXPECT_NEAR (rises, 10, 1); // one cycle in about 2,200 steps
}

TEST (Stmlib, TablesFollowTheirRules)
{
    // The factor 1.04 overshoots slightly, so the clamp acts at both ends: entry 0 would be -0.02
    // and entry 16 would be 1.02. Entry 1 is already inside the range at 0.045.
    const auto xfadeT = [] (int i) { return std::clamp (0.5 + 1.04 * (i / 16.0 - 0.5), 0.0, 1.0); };
    expectRule ("lut_pitch_ratio_high", stmlib::lut_pitch_ratio_high, 256, [] (int i) { return std::pow (2.0, (i - 128) / 12.0); });
    expectRule ("lut_pitch_ratio_low", stmlib::lut_pitch_ratio_low, 256, [] (int i) { return std::pow (2.0, i / 3072.0); });
    // The table runs a quarter turn past the full cycle of 1024, so entry i + 256 holds the cosine
    // for entry i.
    expectRule ("clouds::lut_sin", clouds::lut_sin, 1281, [] (int i) { return std::sin (2.0 * pi * i / 1024.0); });
    expectRule ("clouds::lut_window", clouds::lut_window, 4097, [] (int i) { return 0.5 - 0.5 * std::cos (pi * i / 4096.0); });
    expectRule ("clouds::lut_xfade_in", clouds::lut_xfade_in, 17, [&] (int i) { return std::sqrt (0.5) * std::sin (pi / 2 * xfadeT (i)); });
    expectRule ("clouds::lut_xfade_out", clouds::lut_xfade_out, 17, [&] (int i) { return std::sqrt (0.5) * std::cos (pi / 2 * xfadeT (i)); });
    expectRule ("clouds::lut_grain_size", clouds::lut_grain_size, 257, [] (int i) { return std::floor (1024.0 * std::pow (2.0, i / 64.0)); });

    EXPECT_EQ (clouds::lut_grain_size[0], 1024.0f);
    EXPECT_EQ (clouds::lut_grain_size[256], 16384.0f);
    for (int i = 0; i <= 16; ++i)
    {
        // The two fades mirror each other, and their squares add up to 0.5 at every entry, which
        // keeps the summed power of unrelated signals constant across the fade.
        EXPECT_NEAR (clouds::lut_xfade_in[i], clouds::lut_xfade_out[16 - i], 1e-7);
        EXPECT_NEAR (clouds::lut_xfade_in[i] * clouds::lut_xfade_in[i] + clouds::lut_xfade_out[i] * clouds::lut_xfade_out[i], 0.5f, 1e-6);
    }
    EXPECT_NEAR (clouds::lut_xfade_in[8], 0.5f, 1e-7);
}

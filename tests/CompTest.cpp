#include "ModuleRig.h"

#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>

using namespace trltest;

namespace
{
constexpr double sr = 48000.0;

/** Output level (dB RMS) of a settled 1 kHz tone of the given RMS level. */
double outputLevel (float thresh, float ratio, double inDb, float makeup = 0.0f)
{
    juce::ScopedNoDenormals noDenormals;
    ModuleRig rig (trl::ModuleId::comp, sr);
    rig.set ("Thresh", thresh);
    rig.set ("Ratio", ratio);
    rig.set ("Makeup", makeup);
    const auto o = rig.run (48000, tone (1000.0, std::pow (10.0, inDb / 20.0) * std::sqrt (2.0)));
    return toDb (rms (o.left, 24000));
}

/** Input/output curve in 1 dB steps from lo to hi (dB RMS). */
std::vector<double> curve (float thresh, float ratio, int lo, int hi)
{
    std::vector<double> out;
    for (int db = lo; db <= hi; ++db)
        out.push_back (outputLevel (thresh, ratio, db));
    return out;
}
} // namespace

TEST (Comp, RatioSetsTheSlopeOfTheLevelCurveAboveTheKnee)
{
    // Threshold -20 dB, knee -22.5 to -17.5 dB. Above the knee each dB more input
    // gives 1 - 1/ratio dB more reduction (measured against ratio 1, which keeps the
    // saturation).
    const double flatLo = outputLevel (-20.0f, 1.0f, -10.0), flatHi = outputLevel (-20.0f, 1.0f, -4.0);
    EXPECT_NEAR (flatHi - flatLo, 6.0, 0.15);
    for (const float ratio : { 1.0f, 2.0f, 4.0f, 20.0f })
    {
        SCOPED_TRACE (ratio);
        const auto low = curve (-20.0f, ratio, -40, -30);
        for (size_t i = 0; i < low.size(); ++i)
            EXPECT_NEAR (low[i], -40.0 + (double) i, 0.01); // below the knee: untouched

        const double reductionLo = flatLo - outputLevel (-20.0f, ratio, -10.0);
        const double reductionHi = flatHi - outputLevel (-20.0f, ratio, -4.0);
        EXPECT_NEAR ((reductionHi - reductionLo) / 6.0, 1.0 - 1.0 / ratio, 0.06);
        EXPECT_GE (reductionLo, 0.0);
    }
}

TEST (Comp, TheKneeIsAQuarterOfTheThresholdWideAndSoft)
{
    // Reduction against a ratio-1 run (which keeps the saturation), in 1 dB steps.
    const auto flat = curve (-20.0f, 1.0f, -32, -8);
    const auto squeezed = curve (-20.0f, 4.0f, -32, -8);
    std::vector<double> reduction;
    for (size_t i = 0; i < flat.size(); ++i)
        reduction.push_back (flat[i] - squeezed[i]);

    // Onset: first level with a measurable reduction; full slope: the per-dB
    // reduction reaches 90 % of 1 - 1/4.
    int onset = -1, full = -1;
    for (size_t i = 1; i < reduction.size(); ++i)
    {
        if (onset < 0 && reduction[i] > 0.05)
            onset = (int) i;
        if (full < 0 && reduction[i] - reduction[i - 1] > 0.9 * 0.75)
            full = (int) i;
    }
    ASSERT_GE (onset, 0);
    ASSERT_GE (full, 0);
    EXPECT_GE (full - onset, 3); // a 5 dB knee, not a hard one
    EXPECT_LE (full - onset, 8);
    // The knee sits on the threshold.
    EXPECT_NEAR (-32 + 0.5 * (onset + full), -20.0, 2.0);
}

// The threshold is where a steady tone of that RMS level meets the knee's
// centre: the input level at which the reduction reaches the knee's mid value,
// found by bisection on a 1 kHz tone at ratio 8. Below about -25 dB the
// detector curve reads small signals softly, so low thresholds act a little
// above their value.
TEST (Comp, ThresholdIsTheRmsLevelAtTheKneeCentre)
{
    const struct
    {
        float threshold;
        double within; // dB above the threshold at most
        double below;  // dB below the threshold at most
    } cases[] = { { -60.0f, 16.0, 0.0 }, { -50.0f, 11.5, 0.0 }, { -40.0f, 6.5, 0.0 }, { -30.0f, 3.0, 0.0 },
                  { -20.0f, 1.0, 1.0 },  { -10.0f, 1.0, 1.0 },  { -3.0f, 1.0, 1.0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.threshold);
        const double slope = 1.0 - 1.0 / 8.0, width = 0.25 * std::abs (c.threshold);
        const double kneeCentreReduction = slope * width / 8.0;
        auto reduction = [&] (double inDb) { return outputLevel (c.threshold, 1.0f, inDb) - outputLevel (c.threshold, 8.0f, inDb); };

        double lo = c.threshold - 20.0, hi = c.threshold + 25.0;
        for (int k = 0; k < 14; ++k)
        {
            const double mid = 0.5 * (lo + hi);
            (reduction (mid) < kneeCentreReduction ? lo : hi) = mid;
        }
        const double centre = 0.5 * (lo + hi);
        EXPECT_LE (centre - c.threshold, c.within);
        EXPECT_GE (centre - c.threshold, -c.below - 0.05);
    }
}

TEST (Comp, MakeupMixAndSidechainFilter)
{
    // Makeup is a plain gain after the compressor.
    EXPECT_NEAR (outputLevel (-40.0f, 1.0f, -30.0, 6.0f), -24.0, 0.01);
    EXPECT_NEAR (outputLevel (-40.0f, 1.0f, -30.0, -20.0f), -50.0, 0.01);

    // Mix 0: the input comes back (the alternating offset cancels in float).
    {
        ModuleRig rig (trl::ModuleId::comp, sr);
        rig.set ("Thresh", -60.0f);
        rig.set ("Ratio", 20.0f);
        rig.set ("Mix", 0.0f);
        const auto input = tone (440.0, 0.8);
        const auto o = rig.run (4800, input);
        for (int i = 0; i < 4800; ++i)
        {
            if (std::abs (input (i)) > 1e-6f)
            {
                ASSERT_EQ (o.left[(size_t) i], input (i)) << i;
            }
        }
    }

    // The side-chain high-pass keeps the lows from pumping the detector.
    const auto lowTone = [] (float hpf)
    {
        ModuleRig rig (trl::ModuleId::comp, sr);
        rig.set ("Thresh", -40.0f);
        rig.set ("Ratio", 8.0f);
        rig.set ("ScHpf", hpf);
        const auto o = rig.run (96000, tone (60.0, 0.5));
        return toDb (rms (o.left, 48000) / (0.5 / std::sqrt (2.0)));
    };
    EXPECT_LT (lowTone (20.0f), -4.0);
    EXPECT_GT (lowTone (500.0f), lowTone (20.0f) + 3.0);
}

TEST (Comp, RatioOneNeverTurnsSilenceIntoNaN)
{
    // Long silence lets the envelope decay to exactly 0 (with denormals flushed, as on
    // the audio thread, and without); its level is then minus infinity.
    for (const bool flush : { true, false })
    {
        SCOPED_TRACE (flush);
        std::unique_ptr<juce::ScopedNoDenormals> noDenormals;
        if (flush)
            noDenormals = std::make_unique<juce::ScopedNoDenormals>();
        ModuleRig rig (trl::ModuleId::comp, sr, 4096);
        rig.set ("Ratio", 1.0f);
        for (int second = 0; second < 12; ++second)
        {
            const auto o = rig.run (48000, [] (int) { return 0.0f; });
            for (size_t i = 0; i < o.left.size(); ++i)
            {
                ASSERT_TRUE (std::abs (o.left[i]) <= 1e-14f && std::abs (o.right[i]) <= 1e-14f) << second << " " << i;
            }
        }
        const auto o = rig.run (4800, tone (1000.0, 0.1));
        EXPECT_NEAR (rms (o.left, 2400), 0.1 / std::sqrt (2.0), 1e-3);
    }
}

TEST (Comp, HotInputsStayBoundedAndTheColourNeverFoldsBack)
{
    // Tones from full scale to +40 dBFS, with the makeup at either end: the positive and
    // the negative peaks grow with the input (the colour curve never turns back), and
    // neither passes the colour's ceiling of +8.5 dBFS times the makeup.
    for (const float makeup : { 0.0f, 20.0f })
    {
        double lastHigh = 0.0, lastLow = 0.0;
        for (const double inDb : { 0.0, 3.0, 6.0, 12.0, 20.0, 40.0 })
        {
            SCOPED_TRACE (testing::Message() << "makeup " << makeup << " dB, input " << inDb << " dBFS");
            ModuleRig rig (trl::ModuleId::comp, sr);
            rig.set ("Ratio", 20.0f);
            rig.set ("Makeup", makeup);
            const auto o = rig.run (24000, tone (1000.0, std::pow (10.0, inDb / 20.0)));
            const auto [low, high] = std::minmax_element (o.left.begin(), o.left.end());
            ASSERT_TRUE (std::isfinite (*low) && std::isfinite (*high));
            EXPECT_LE (toDb (*high), 8.5 + makeup);
            EXPECT_LE (toDb (-*low), 8.5 + makeup);
            EXPECT_GE (*high, lastHigh * 0.999);
            EXPECT_GE (-*low, lastLow * 0.999);
            lastHigh = *high;
            lastLow = -*low;
        }
    }
}

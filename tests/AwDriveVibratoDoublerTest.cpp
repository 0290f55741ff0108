#include "EffectRig.h"
#include "SwitchBand.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace aw = kestrun::airwindows;

using namespace effecttest;

namespace
{

// Settings like those the pitch engine sends, and the doubler's interpolating rates.
const std::vector<Case> engineCases = {
    { "Drive", { { 0, 0.5f }, { 1, 0.0f }, { 2, 0.546153f }, { 3, 1.0f } }, 44100.0 },
    { "Drive", { { 0, 1.0f }, { 1, 0.0f }, { 2, 0.0938f }, { 3, 0.7f } }, 48000.0 },
    { "Vibrato", { { 0, 0.3f }, { 1, 0.6f }, { 2, 0.4f }, { 3, 0.3f }, { 4, 1.0f } }, 44100.0 },
    { "Vibrato", { { 0, 0.1f }, { 1, 1.0f }, { 2, 0.0f }, { 3, 1.0f }, { 4, 0.8f } }, 96000.0 },
    { "StereoDoubler", { { 0, 0.6f }, { 1, 1.0f } }, 44100.0 },
    { "StereoDoubler", { { 0, 0.9f }, { 1, 0.7f } }, 96000.0 },
    { "StereoDoubler", { { 0, 0.2f }, { 1, 1.0f } }, 132300.0 },
    { "StereoDoubler", { { 0, 1.0f }, { 1, 1.0f } }, 192000.0 },
};

} // namespace

// ---------------------------------------------------------------------------
// Shared behaviour of the three effects

TEST (AwEffects, RegisteredWithTheirParameterTexts)
{
    struct Text { const char* effect; int index; float value; const char* name; const char* display; };
    const Text texts[] = {
        { "Drive", 0, 0.5f, "Drive", "50.00" },       { "Drive", 1, 0.25f, "Highpass", "0.25" },
        { "Drive", 2, 0.546153f, "Out Leve", "0.55" }, { "Drive", 3, 1.0f, "Dry/Wet", "1.00" },
        { "StereoDoubler", 0, 0.6f, "Detune", "0.20" }, { "StereoDoubler", 1, 0.6f, "Dry/Wet", "0.60" },
        { "Vibrato", 0, 0.3f, "Speed", "0.30" },       { "Vibrato", 1, 0.0f, "Depth", "0.00" },
        { "Vibrato", 2, 0.4f, "FMSpeed", "0.40" },     { "Vibrato", 3, 0.0f, "FMDepth", "0.00" },
        { "Vibrato", 4, 0.25f, "Inv/Wet", "-0.50" },
    };
    for (const auto& t : texts)
    {
        const auto effect = make (t.effect);
        ASSERT_NE (effect, nullptr) << t.effect;
        EXPECT_STREQ (effect->name(), t.effect);
        EXPECT_EQ (effect->parameterName (t.index), t.name);
        effect->setParameter (t.index, t.value);
        EXPECT_EQ (effect->parameterDisplay (t.index), t.display) << t.effect << " " << t.index;
    }

    // Counts and defaults.
    const std::pair<const char*, std::vector<float>> defaults[] = {
        { "Drive", { 0.0f, 0.0f, 1.0f, 1.0f } },
        { "StereoDoubler", { 0.6f, 0.6f } },
        { "Vibrato", { 0.3f, 0.0f, 0.4f, 0.0f, 1.0f } },
    };
    for (const auto& [name, values] : defaults)
    {
        const auto effect = make (name);
        ASSERT_EQ (effect->numParameters(), static_cast<int> (values.size())) << name;
        for (size_t i = 0; i < values.size(); ++i)
            EXPECT_EQ (effect->getParameter (static_cast<int> (i)), values[i]) << name << " " << i;
    }
}

TEST (AwEffects, DeterministicPerSeedKeyAndAfterReset)
{
    checkDeterministic (engineCases);
}

TEST (AwEffects, FloatAndDoublePathsAgree)
{
    checkPathsAgree (engineCases);
}

TEST (AwEffects, SilenceGivesSilence)
{
    // Silence enters as the guard's values below 5.1e-8. Drive scales them by
    // its small-signal gain; in the delay-line effects the input stage's
    // accumulators add a little of their own. The float dither stays far below.
    struct Bound { Case c; double limit; };
    const Bound bounds[] = {
        { { "Drive", {}, 44100.0 }, 5.1e-8 },
        { engineCases[0], 5.1e-8 * 1.6 * 1.4 * 0.546153 },
        { engineCases[1], 5.1e-8 * (std::pow (1.6, 6) * 1.4 * 0.0938 * 0.7 + 0.3) },
        { { "Vibrato", {}, 44100.0 }, 3.0e-7 },
        { engineCases[2], 3.0e-7 },
        { engineCases[3], 3.0e-7 },
        { { "StereoDoubler", {}, 44100.0 }, 3.0e-7 },
        { engineCases[4], 3.0e-7 },
        { engineCases[5], 3.0e-7 },
        { engineCases[7], 3.0e-7 },
    };
    for (const auto& [c, limit] : bounds)
    {
        SCOPED_TRACE (describe (c));
        const auto effect = make (c.name, c.settings, c.rate);
        const Stereo<float> out = run (*effect, Stereo<float> { std::vector<float> (40000), std::vector<float> (40000) });
        EXPECT_LT (peak (out.left), limit);
        EXPECT_LT (peak (out.right), limit);
        EXPECT_GT (peak (out.left), 0.0); // never exactly silent: the frame's noise
    }
}

TEST (AwEffects, NonFiniteOrOutOfRangeSteeringValuesActAsTheNearestEnd)
{
    checkSteeringClamped ({
        { "Drive", { { 0, 0.5f }, { 2, 0.8f } }, { 0 } },
        { "Vibrato", { { 0, 0.5f }, { 1, 0.5f }, { 2, 0.5f }, { 3, 0.5f } }, { 0, 1, 2, 3 } },
        { "StereoDoubler", { { 0, 0.7f }, { 1, 0.9f } }, { 0 } },
    });
}

// ---------------------------------------------------------------------------
// Drive

TEST (AwDrive, DefaultsPassTheInputClampedToUnity)
{
    const auto effect = make ("Drive");
    const Stereo<double> input = generate (4000, [] (double n) {
        return std::pair { 1.6 * std::sin (0.01 * n + 0.1), 0.3 * std::sin (0.05 * n + 0.1) - (n == 7 ? 4.0 : 0.0) };
    });
    const Stereo<double> out = run (*effect, input);
    for (size_t i = 0; i < input.left.size(); ++i)
    {
        ASSERT_EQ (out.left[i], std::clamp (input.left[i], -1.0, 1.0)) << i;
        ASSERT_EQ (out.right[i], std::clamp (input.right[i], -1.0, 1.0)) << i;
    }
}

TEST (AwDrive, SmallSignalGainFollowsTheSaturationStages)
{
    // Each 0.6 stage multiplies small signals by 1.6 and the remainder r by
    // 1 + r: Drive 0.5 is one stage and 1.4, Drive 1 six stages and 1.4.
    struct Row { float drive, outLevel; double gain; };
    const Row rows[] = {
        { 0.0f, 1.0f, 1.0 },
        { 0.25f, 1.0f, 1.25 },
        { 0.5f, 1.0f, 1.6 * 1.4 },
        { 0.5f, 0.546153f, 1.6 * 1.4 * 0.546153 },
        { 1.0f, 1.0f, std::pow (1.6, 6) * 1.4 },
    };
    for (const auto& row : rows)
    {
        const auto effect = make ("Drive", { { 0, row.drive }, { 2, row.outLevel } });
        const Stereo<double> input = sine (2000, 440.0, 44100.0, 1.0e-5);
        const Stereo<double> out = run (*effect, input);
        for (size_t i = 0; i < input.left.size(); i += 37)
            ASSERT_NEAR (out.left[i], input.left[i] * row.gain, 1.0e-5 * row.gain * 1.0e-7) << "Drive " << row.drive;
    }

    // Full drive flattens a full-scale tone to a peak near 1.2, far below what
    // the small-signal gain would give, alike in both polarities.
    const auto hard = make ("Drive", { { 0, 1.0f } });
    const Stereo<double> loud = run (*hard, sine (2000, 441.0, 44100.0, 1.0));
    const auto [lo, hi] = std::minmax_element (loud.left.begin(), loud.left.end());
    EXPECT_NEAR (*hi, -*lo, 1.0e-9);
    EXPECT_GT (*hi, 1.1);
    EXPECT_LT (*hi, 1.3);
}

TEST (AwDrive, HighpassCoefficientFollowsTheRateAndTheDryPartIsTheInput)
{
    // A DC step of 0.5: each of the two alternating memories closes in by the
    // coefficient per update, so frame 40 has seen 21 updates of its memory.
    struct Row { float highpass; double rate; double coefficient; };
    const Row rows[] = { { 0.4641589f, 44100.0, 0.1 }, { 0.4641589f, 88200.0, 0.05 }, { 0.2f, 44100.0, 0.008 } };
    for (const auto& row : rows)
    {
        const auto effect = make ("Drive", { { 1, row.highpass } }, row.rate);
        const Stereo<double> out = run (*effect, Stereo<double> { std::vector<double> (64, 0.5), std::vector<double> (64, 0.5) });
        const double measured = 1.0 - std::pow (out.left[40] / 0.5, 1.0 / 21.0);
        EXPECT_NEAR (measured, row.coefficient, row.coefficient * 1.0e-5) << row.rate;
        EXPECT_EQ (out.left[40], out.left[41]); // the other memory, after as many updates
    }

    // Highpass 1 at 44.1 kHz takes the whole input: only the dry part remains.
    const Stereo<double> input = sine (1000, 300.0, 44100.0, 0.8);
    for (const float wet : { 1.0f, 0.25f, 0.0f })
    {
        const auto effect = make ("Drive", { { 0, 0.7f }, { 1, 1.0f }, { 3, wet } });
        const Stereo<double> out = run (*effect, input);
        for (size_t i = 0; i < input.left.size(); ++i)
            ASSERT_NEAR (out.left[i], input.left[i] * (1.0 - wet), 1.0e-15) << "wet " << wet << " frame " << i;
    }
}

// ---------------------------------------------------------------------------
// Vibrato

TEST (AwVibrato, DelaySweepsBetweenZeroAndTwiceTheDepth)
{
    // Speed 0.3 advances 0.004096 radians per frame; Depth 1 is a depth of
    // 62.5, so the delay of a slow ramp swings from 0 to 125 frames (plus the
    // read's half frame), starting at the top.
    const double slope = 1.0e-5;
    const auto effect = make ("Vibrato", { { 0, 0.3f }, { 1, 1.0f } });
    const Stereo<double> out = run (*effect, ramp (3200, slope));
    EXPECT_EQ (out.left[0], 0.0); // the first read lies in the empty buffer

    const std::vector<double> d = rampDelay (out.left, slope);
    const double rate = 0.004096;
    const struct { size_t frame; double delay; } points[] = {
        { 200, 63.0 + 62.5 * std::cos (rate * 200) },
        { static_cast<size_t> (std::lround (pi / rate)), 0.5 },
        { static_cast<size_t> (std::lround (1.5 * pi / rate)), 63.0 },
        { static_cast<size_t> (std::lround (2.0 * pi / rate)), 125.5 },
        { 2500, 63.0 + 62.5 * std::cos (rate * 2500) },
    };
    for (const auto& p : points)
        EXPECT_NEAR (d[p.frame], p.delay, 0.6) << "frame " << p.frame;

    const auto [lo, hi] = std::minmax_element (d.begin() + 200, d.end());
    EXPECT_NEAR (*lo, 0.5, 0.6);
    EXPECT_NEAR (*hi, 125.5, 0.6);
    EXPECT_EQ (out.left, out.right);
}

TEST (AwVibrato, DepthZeroIsASmoothedCopyHalfAFrameLate)
{
    const double slope = 1.0e-5;
    const auto effect = make ("Vibrato", { { 1, 0.0f } });
    const Stereo<double> input = ramp (3000, slope);
    const Stereo<double> out = run (*effect, input);
    const std::vector<double> d = rampDelay (out.left, slope);
    for (size_t n = 10; n < d.size(); ++n)
        ASSERT_NEAR (d[n], 0.5, 0.6) << n;
    EXPECT_NE (out.left[100], input.left[100]);
}

TEST (AwVibrato, InvWetBlendsTheDelayedSignalWithTheInput)
{
    const Settings sweep = { { 0, 0.5f }, { 1, 0.4f }, { 3, 0.2f } };
    const Stereo<double> input = music<double> (5000);
    auto with = [&] (float invWet) {
        Settings s = sweep;
        s.emplace_back (4, invWet);
        return run (*make ("Vibrato", s), input);
    };

    const Stereo<double> wet = with (1.0f), inverted = with (0.0f), dry = with (0.5f), half = with (0.75f);
    for (size_t i = 0; i < input.left.size(); ++i)
    {
        ASSERT_EQ (inverted.left[i], -wet.left[i]) << i;
        ASSERT_EQ (dry.left[i], input.left[i]) << i;
        ASSERT_NEAR (half.left[i], 0.5 * input.left[i] + 0.5 * wet.left[i], 1.0e-15) << i;
    }
    EXPECT_FALSE (wet == input);
}

TEST (AwVibrato, RatesArePerFrameAndFMNeedsDepth)
{
    // The port ignores the sample rate: the same frames come out at 88.2 kHz.
    const Settings s = { { 0, 0.6f }, { 1, 0.7f }, { 2, 0.5f }, { 3, 0.4f } };
    const Stereo<float> input = music (6000);
    EXPECT_EQ (run (*make ("Vibrato", s, 44100.0), input), run (*make ("Vibrato", s, 88200.0), input));

    // FMDepth 0 keeps the vibrato rate whatever FMSpeed is.
    auto fm = [&] (float speed, float depth) {
        return run (*make ("Vibrato", { { 0, 0.6f }, { 1, 0.7f }, { 2, speed }, { 3, depth } }), input);
    };
    EXPECT_EQ (fm (0.1f, 0.0f), fm (0.9f, 0.0f));
    EXPECT_FALSE (fm (0.1f, 0.5f) == fm (0.9f, 0.5f));
    EXPECT_FALSE (fm (0.1f, 0.0f) == fm (0.1f, 0.5f));
}

// ---------------------------------------------------------------------------
// StereoDoubler

TEST (AwDoubler, DetuneSetsThePitchOfEachSide)
{
    // Left speed 1 + c, right 1 - c, with c = |2D - 1| (2D - 1) / 40.
    struct Row { float detune; double left, right; };
    const Row rows[] = { { 0.5f, 1.0, 1.0 }, { 0.6f, 1.001, 0.999 }, { 1.0f, 1.025, 0.975 }, { 0.0f, 0.975, 1.025 } };
    const double hz = 500.0;
    for (const auto& row : rows)
    {
        const auto effect = make ("StereoDoubler", { { 0, row.detune }, { 1, 1.0f } });
        const Stereo<double> out = run (*effect, sine (46000, hz, 44100.0, 0.5));
        EXPECT_NEAR (zeroCrossingFrequency (out.left, 5000, 45000, 44100.0) / hz, row.left, 2.0e-5) << row.detune;
        EXPECT_NEAR (zeroCrossingFrequency (out.right, 5000, 45000, 44100.0) / hz, row.right, 2.0e-5) << row.detune;
    }

    // Dry/Wet 0 passes the input.
    const Stereo<double> input = music<double> (3000);
    EXPECT_EQ (run (*make ("StereoDoubler", { { 1, 0.0f } }), input), input);
}

TEST (AwDoubler, WithoutDetuneTheDelayNeverMoves)
{
    const double slope = 1.0e-5;
    const auto effect = make ("StereoDoubler", { { 0, 0.5f }, { 1, 1.0f } });
    const Stereo<double> out = run (*effect, ramp (300000, slope), 4096);
    for (const auto* channel : { &out.left, &out.right })
    {
        const std::vector<double> d = rampDelay (*channel, slope);
        for (size_t n = 3000; n < d.size(); n += 7)
            ASSERT_NEAR (d[n], d[3000], 0.01) << n;
    }
}

TEST (AwDoubler, SplicesFadeBetweenTapsClearOfTheWritePoint)
{
    // At full detune either way the heard tap drifts 0.025 places a frame. A fast one starts
    // to splice when its delay has come down to 1100, a slow one when it has grown to 1200,
    // the first time after about 48,000 frames, and is heard fading a few places later. A
    // splice fades the ramp's delay over to another tap's: it never jumps, and neither tap
    // reads across the write point.
    const double slope = 1.0e-5;
    for (const float detune : { 1.0f, 0.0f })
    {
        SCOPED_TRACE (detune);
        const auto effect = make ("StereoDoubler", { { 0, detune }, { 1, 1.0f } });
        const Stereo<double> out = run (*effect, ramp (400000, slope), 1000);
        for (const bool left : { true, false })
        {
            SCOPED_TRACE (left ? "left" : "right");
            const bool fast = left == (detune > 0.5f);
            const double drift = fast ? -0.025 : 0.025; // places a frame, of the delay
            const std::vector<double> d = rampDelay (left ? out.left : out.right, slope);

            size_t firstSplice = 0;
            int splices = 0;
            bool splicing = false;
            double biggestStep = 0.0;
            for (size_t n = 3001; n < d.size(); ++n)
            {
                ASSERT_GT (d[n], 2.0) << n;
                ASSERT_LT (d[n], 2298.0) << n;
                biggestStep = std::max (biggestStep, std::fabs (d[n] - d[n - 1]));
                const bool off = std::fabs (d[n] - d[n - 1] - drift) > 1.0e-3;
                if (off && ! splicing && ++splices == 1)
                    firstSplice = n;
                splicing = off;
            }
            EXPECT_NEAR (static_cast<double> (firstSplice), 48000.0, 500.0);
            EXPECT_NEAR (d[firstSplice - 1], fast ? 1094.0 : 1206.0, 6.0);
            EXPECT_GE (splices, 4);
            EXPECT_LT (biggestStep, 1.5);
        }
    }
}

TEST (AwDoubler, HeldVowelStaysAtItsFloorAtEveryDetune)
{
    // A sung vowel held for 10 s: what the taps and their splices add above 8 kHz stays
    // within 6 dB of the band's usual level, window by window.
    struct Row { double cents; double rate; };
    const Row rows[] = { { 1.0, 48000.0 }, { 9.0, 48000.0 }, { 12.0, 48000.0 }, { 18.0, 48000.0 }, { 30.0, 48000.0 },
                         { 42.0, 48000.0 }, { 48.0, 48000.0 }, { -48.0, 48000.0 }, { 42.0, 96000.0 } };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (std::to_string (row.cents) + " cents at " + std::to_string (row.rate));
        // The engine's mapping of cents to Detune; 48 cents stands for the ends of the range.
        const double magnitude = std::fabs (row.cents) >= 48.0 ? 0.5
                               : 0.5 * std::sqrt (40.0 * (std::exp2 (std::fabs (row.cents) / 1200.0) - 1.0));
        const auto effect = make ("StereoDoubler", { { 0, static_cast<float> (0.5 + std::copysign (magnitude, row.cents)) }, { 1, 1.0f } }, row.rate);

        const std::vector<float> vowel = trltest::band::heldVowel (row.rate, static_cast<int> (10.0 * row.rate));
        const Stereo<float> out = run (*effect, Stereo<float> { vowel, vowel }, 512);
        std::vector<double> db = trltest::band::highBandDb (out.left, out.right, row.rate);
        db.erase (db.begin(), db.begin() + static_cast<long> (0.1 * row.rate) / 64); // the vowel's start
        std::vector<double> sorted = db;
        std::sort (sorted.begin(), sorted.end());
        const double usual = sorted[sorted.size() / 2];
        const auto loudest = std::max_element (db.begin(), db.end());
        EXPECT_LT (*loudest - usual, 6.0) << "at " << (static_cast<double> (loudest - db.begin()) * 64.0 / row.rate + 0.1)
                                          << " s, the band usually at " << usual << " dBFS";
    }
}

TEST (AwDoubler, HighRatesHoldAndInterpolateBetweenProcessingFrames)
{
    // Dry/Wet 0, so each processing frame's y is its input: above one frame a
    // period, the output runs one period behind and steps toward the new y by
    // these fractions.
    struct Row { double rate; int period; std::vector<double> fractions; };
    const Row rows[] = {
        { 44100.0, 1, {} },
        { 96000.0, 2, { 0.5 } },
        { 132300.0, 3, { 2.0 / 3.0, 1.0 / 3.0 } },
        { 176400.0, 4, { 0.25, 0.5, 0.75 } },
        { 384000.0, 4, { 0.25, 0.5, 0.75 } },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.rate);
        const auto effect = make ("StereoDoubler", { { 1, 0.0f } }, row.rate);
        const Stereo<double> input = generate (400, [] (double n) { return std::pair { 1.0 + n * n, -n }; });
        const Stereo<double> out = run (*effect, input, 29);

        const size_t p = static_cast<size_t> (row.period);
        for (size_t m = 2; m * p + p - 1 < input.left.size(); ++m)
        {
            const double y = input.left[m * p - 1], previous = p == 1 ? y : input.left[(m - 1) * p - 1];
            EXPECT_EQ (out.left[m * p - 1], previous);
            for (size_t j = 1; j < p; ++j)
                EXPECT_NEAR (out.left[m * p - 1 + j], previous + (y - previous) * row.fractions[j - 1], 1.0e-9 * y);
        }

        // The inputs of the frames between processing frames are never read.
        Stereo<double> altered = input;
        for (size_t n = 0; n < altered.left.size(); ++n)
            if (n % p != p - 1)
                altered.left[n] = altered.right[n] = 0.123;
        EXPECT_EQ (run (*make ("StereoDoubler", { { 1, 0.0f } }, row.rate), altered, 29), out);
    }

    // A rate change that shortens the period starts processing at once.
    const auto effect = make ("StereoDoubler", { { 1, 0.0f } }, 176400.0);
    run (*effect, Stereo<double> { { 1, 2, 3 }, { 1, 2, 3 } });
    effect->setSampleRate (44100.0);
    const Stereo<double> next = run (*effect, Stereo<double> { { 0.5, 0.25 }, { 0.5, 0.25 } });
    EXPECT_EQ (next.left, (std::vector<double> { 0.5, 0.25 }));
}

TEST (AwDoubler, SteadyToneGivesNoClickTrain)
{
    // A read through the buffer's wrap once every 2300 processing steps would
    // put lines at multiples of rate / 2300 and around the tone.
    for (const double rate : { 44100.0, 48000.0 })
    {
        SCOPED_TRACE (rate);
        const auto effect = make ("StereoDoubler", { { 0, 0.6f }, { 1, 1.0f } }, rate);
        const double hz = 1000.0;
        const Stereo<double> out = run (*effect, sine (3 * 65536, hz, rate, 0.5));

        const size_t start = 65536, length = 2 * 65536;
        const double line = rate / 2300.0;
        for (const auto& [channel, speed] : { std::pair { &out.left, 1.001 }, std::pair { &out.right, 0.999 } })
        {
            const double tone = toneAmplitude (*channel, start, length, hz * speed, rate);
            EXPECT_NEAR (tone, 0.5, 0.01);
            double worst = 0.0;
            for (int k = 1; k <= 12; ++k)
                for (const double f : { k * line, hz * speed + k * line, hz * speed - k * line })
                    worst = std::max (worst, toneAmplitude (*channel, start, length, f, rate));
            EXPECT_LT (20.0 * std::log10 (worst / tone), -110.0);
        }
    }
}

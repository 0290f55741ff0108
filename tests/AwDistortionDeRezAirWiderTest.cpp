#include "EffectRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

using namespace effecttest;

namespace
{
// Settings like those the rack modules send, at the rates they meet.
const std::vector<Case> rackCases = {
    { "Distortion", { { 0, 0.75f }, { 1, 0.3f }, { 2, 0.25f }, { 3, 1.0f } }, 44100.0 },
    { "Distortion", { { 0, 1.0f }, { 1, 0.9f }, { 2, 0.0f }, { 3, 0.6f } }, 192000.0 },
    { "DeRez3", { { 0, 0.6f }, { 1, 0.5f }, { 2, 1.0f } }, 48000.0 },
    { "DeRez3", { { 0, 0.2f }, { 1, 0.1f }, { 2, 0.5f } }, 96000.0 },
    { "Air3", { { 0, 0.8f }, { 1, 0.3f } }, 44100.0 },
    { "Air3", { { 0, 0.2f }, { 1, 0.9f } }, 96000.0 },
    { "Wider", { { 0, 0.9f }, { 1, 0.3f }, { 2, 1.0f } }, 48000.0 },
    { "Wider", { { 0, 0.0f }, { 1, 1.0f }, { 2, 0.7f } }, 192000.0 },
};

/** Phase (radians) of the component at hz of x[start, start + length). */
double tonePhase (const std::vector<double>& x, size_t start, size_t length, double hz, double rate)
{
    std::complex<double> sum;
    for (size_t i = 0; i < length; ++i)
        sum += x[start + i] * std::polar (1.0, -2.0 * pi * hz * (double) (start + i) / rate);
    return std::arg (sum);
}

Stereo<double> stereoSine (size_t frames, double hzLeft, double hzRight, double rate, double amplitude)
{
    return generate (frames, [=] (double n) {
        return std::pair { amplitude * std::sin (2.0 * pi * hzLeft * n / rate + 0.1),
                           amplitude * std::sin (2.0 * pi * hzRight * n / rate + 0.3) };
    });
}
} // namespace

TEST (AwRackEffects, RegisteredWithTheirParameterTexts)
{
    struct Text { const char* effect; int index; float value; const char* name; const char* display; };
    const Text texts[] = {
        { "Distortion", 0, 0.75f, "Input", "6.00" },     { "Distortion", 2, 0.25f, "Output", "-6.00" },
        { "Distortion", 1, 0.5f, "Mode", "Spiral" },     { "Distortion", 1, 0.2f, "Mode", "Density" },
        { "Distortion", 1, 0.2001f, "Mode", "Drive" },   { "Distortion", 1, 0.7f, "Mode", "Mojo" },
        { "Distortion", 1, 1.0002f, "Mode", "Dyno" },    { "Distortion", 1, 1.5f, "Mode", "" },
        { "Distortion", 1, -0.1f, "Mode", "" },          { "Distortion", 3, 1.0f, "Dry/Wet", "1.00" },
        { "DeRez3", 0, 0.5f, "Rate", "0.50" },           { "DeRez3", 1, 0.25f, "Rez", "0.25" },
        { "DeRez3", 2, 1.0f, "Dry/Wet", "1.00" },
        { "Air3", 0, 0.65f, "Air", "0.65" },             { "Air3", 1, 0.5f, "Gnd", "0.50" },
        { "Wider", 0, 1.0f, "Width", "1.00" },           { "Wider", 1, 0.25f, "Center", "-0.50" },
        { "Wider", 2, 1.0f, "Dry/Wet", "1.00" },
    };
    for (const auto& t : texts)
    {
        const auto effect = make (t.effect);
        ASSERT_NE (effect, nullptr) << t.effect;
        EXPECT_STREQ (effect->name(), t.effect);
        EXPECT_EQ (effect->parameterName (t.index), t.name);
        effect->setParameter (t.index, t.value);
        EXPECT_EQ (effect->parameterDisplay (t.index), t.display) << t.effect << " " << t.index << " " << t.value;
    }

    const std::pair<const char*, std::vector<float>> defaults[] = {
        { "Distortion", { 0.5f, 0.5f, 0.5f, 1.0f } },
        { "DeRez3", { 1.0f, 1.0f, 1.0f } },
        { "Air3", { 0.5f, 0.5f } },
        { "Wider", { 0.5f, 0.5f, 1.0f } },
    };
    for (const auto& [name, values] : defaults)
    {
        const auto effect = make (name);
        ASSERT_EQ (effect->numParameters(), static_cast<int> (values.size())) << name;
        for (size_t i = 0; i < values.size(); ++i)
            EXPECT_EQ (effect->getParameter (static_cast<int> (i)), values[i]) << name << " " << i;
    }
}

TEST (AwRackEffects, DeterministicPerSeedKeyAndAfterReset)
{
    checkDeterministic (rackCases);
}

TEST (AwRackEffects, FloatAndDoublePathsAgree)
{
    // DeRez3 glides across each block, so both paths run the same blocks.
    checkPathsAgree (rackCases, 128, 128);
}

TEST (AwRackEffects, NonFiniteOrOutOfRangeSteeringValuesActAsTheNearestEnd)
{
    checkSteeringClamped ({
        { "Distortion", { { 0, 0.7f }, { 2, 0.4f } }, { 1 } },
        { "DeRez3", { { 0, 0.5f }, { 1, 0.5f }, { 2, 1.0f } }, { 0, 1 } },
        { "Wider", { { 0, 0.8f }, { 1, 0.3f } }, { 0, 1 } },
    });
}

// ---------------------------------------------------------------------------
// Distortion

TEST (AwDistortion, CurvesLimitLoudInputs)
{
    // A steady level far beyond full scale: where each limiting curve settles.
    struct Curve { float mode; double level; };
    for (const auto& c : { Curve { 0.1f, 1.0 }, Curve { 0.3f, 0.96 }, Curve { 0.5f, 1.0 / 1.2533141373155 } })
        for (const double sign : { 1.0, -1.0 })
        {
            const auto effect = make ("Distortion", { { 1, c.mode } });
            const Stereo<double> out = run (*effect, generate (64, [=] (double) { return std::pair { 3.0 * sign, 2.0 * sign }; }));
            EXPECT_NEAR (out.left.back(), sign * c.level, 1e-9) << c.mode;
            EXPECT_NEAR (out.right.back(), sign * c.level, 1e-9) << c.mode;
        }
}

TEST (AwDistortion, GainsAndAveragingStagesFollowTheRate)
{
    // Small signals pass the Density curve almost linearly. Each averaging stage
    // scales a tone at a quarter of the rate by cos(pi / 4).
    struct Stages { double rate; int total; };
    for (const auto& s : { Stages { 44100.0, 1 }, Stages { 96000.0, 3 }, Stages { 192000.0, 9 }, Stages { 400000.0, 11 } })
    {
        const auto effect = make ("Distortion", { { 1, 0.0f } }, s.rate);
        const Stereo<double> out = run (*effect, sine (8000, s.rate / 4.0, s.rate, 0.001));
        EXPECT_NEAR (toneAmplitude (out.left, 2000, 4096, s.rate / 4.0, s.rate) / 0.001, std::pow (std::sqrt (0.5), s.total), 1e-3)
            << s.rate;
    }

    // Input +12 dB, output -12 dB and their product at a low frequency.
    struct Gain { float input, output; double gain; };
    for (const auto& g : { Gain { 1.0f, 0.5f, 3.98107 }, Gain { 0.5f, 0.0f, 0.251189 }, Gain { 0.75f, 0.25f, 1.0 } })
    {
        const auto effect = make ("Distortion", { { 0, g.input }, { 1, 0.0f }, { 2, g.output } });
        const Stereo<double> out = run (*effect, sine (8000, 100.0, 44100.0, 0.001));
        EXPECT_NEAR (toneAmplitude (out.left, 2000, 4096, 100.0, 44100.0) / 0.001, g.gain, g.gain * 1e-3);
    }
}

TEST (AwDistortion, DryWetZeroPassesTheInput)
{
    const auto effect = make ("Distortion", { { 0, 1.0f }, { 3, 0.0f } });
    const Stereo<float> input = music (4000);
    const Stereo<float> out = run (*effect, input);
    for (size_t i = 0; i < input.left.size(); ++i)
        ASSERT_NEAR (out.left[i], input.left[i], 1e-7f) << i;
}

// ---------------------------------------------------------------------------
// DeRez3

TEST (AwDeRez3, ResolutionSetsTheStepSize)
{
    // Rez 0 gives steps of 0.5; at Rate 1 each output is the mean of two steps.
    const auto effect = make ("DeRez3", { { 1, 0.0f } });
    const Stereo<double> out = run (*effect, sine (4000, 130.0, 44100.0, 0.9));
    for (size_t i = 512; i < out.left.size(); ++i)
        ASSERT_NEAR (out.left[i] * 4.0, std::round (out.left[i] * 4.0), 1e-9) << i;

    // Rez 1 gives 65536 levels: close to the input, a frame of averaging apart.
    const auto fine = make ("DeRez3");
    const Stereo<double> in = sine (4000, 130.0, 44100.0, 0.9);
    const Stereo<double> clean = run (*fine, in);
    for (size_t i = 512; i < in.left.size(); ++i)
        ASSERT_NEAR (clean.left[i], 0.5 * (in.left[i] + in.left[i - 1]), 2e-5) << i;
}

TEST (AwDeRez3, LowRatesHoldLongerAndHostRatesBelowTheNominalStayBounded)
{
    // The images of the hold grow as the rate falls: the highest band loses a tone's energy to them.
    const auto energyAbove = [] (const std::vector<double>& x, double rate)
    {
        double e = 0.0;
        for (double f = 8000.0; f < rate / 2; f += 500.0)
            e += std::pow (toneAmplitude (x, 1000, 4096, f, rate), 2.0);
        return e;
    };
    const auto at = [&] (float rateParameter, double rate)
    {
        const auto effect = make ("DeRez3", { { 0, rateParameter } }, rate);
        return energyAbove (run (*effect, sine (6000, 1000.0, rate, 0.5)).left, rate);
    };
    EXPECT_GT (at (0.5f, 88200.0), 2.0 * at (0.5f, 44100.0));

    // Below 44.1 kHz the hold cannot advance more than one value per frame:
    // Rate 1 at 22.05 kHz behaves as at 44.1 kHz, and the output stays bounded.
    const auto low = make ("DeRez3", {}, 22050.0), nominal = make ("DeRez3", {}, 44100.0);
    const Stereo<float> input = music (20000);
    const Stereo<float> out = run (*low, input);
    EXPECT_EQ (out, run (*nominal, input));
    // The first block glides in from an even blend of dry and reduced signal.
    const std::vector<float> settled (out.left.begin() + 256, out.left.end());
    EXPECT_LT (peak (settled), 1.01 * peak (input.left));
}

TEST (AwDeRez3, DryWetZeroPassesTheGuardedInput)
{
    const auto effect = make ("DeRez3", { { 0, 0.1f }, { 1, 0.0f }, { 2, 0.0f } });
    const Stereo<float> input = music (3000);
    const Stereo<float> out = run (*effect, input, 1); // one-frame blocks use the new values alone
    for (size_t i = 0; i < input.left.size(); ++i)
        ASSERT_NEAR (out.left[i], input.left[i], 1e-7f) << i;
}

// ---------------------------------------------------------------------------
// Air3

TEST (AwAir3, TiltsHighsAgainstLows)
{
    const auto level = [] (Settings settings, double hz)
    {
        const auto effect = make ("Air3", settings);
        return toneAmplitude (run (*effect, sine (8000, hz, 44100.0, 0.01)).left, 2000, 4096, hz, 44100.0) / 0.01;
    };
    // Neutral at the defaults.
    EXPECT_NEAR (level ({}, 100.0), 1.0, 1e-4);
    EXPECT_NEAR (level ({}, 12000.0), 1.0, 1e-4);
    // Air 1 lifts the highs far more than the lows; Ground 0 takes the lows away
    // and leaves most of the highs.
    EXPECT_GT (level ({ { 0, 1.0f } }, 12000.0), 8.0 * level ({ { 0, 1.0f } }, 100.0));
    EXPECT_LT (level ({ { 1, 0.0f } }, 100.0), 0.1);
    EXPECT_GT (level ({ { 1, 0.0f } }, 12000.0), 0.5);

    // Air 0 and Ground 0: only the frame's noise.
    const auto effect = make ("Air3", { { 0, 0.0f }, { 1, 0.0f } });
    EXPECT_LT (peak (run (*effect, music (4000)).left), 1e-6);
}

// ---------------------------------------------------------------------------
// Wider

TEST (AwWider, NeutralGivesOneAndAHalfTimesTheInputAndDryWetZeroPassesIt)
{
    const Stereo<double> input = stereoSine (3000, 300.0, 700.0, 48000.0, 0.4);
    const auto neutral = make ("Wider", {}, 48000.0);
    const Stereo<double> out = run (*neutral, input);
    const auto dry = make ("Wider", { { 2, 0.0f } }, 48000.0);
    const Stereo<double> passed = run (*dry, input);
    for (size_t i = 0; i < input.left.size(); ++i)
    {
        ASSERT_NEAR (out.left[i], 1.5 * input.left[i], 1e-12) << i;
        ASSERT_NEAR (out.right[i], 1.5 * input.right[i], 1e-12) << i;
        ASSERT_NEAR (passed.right[i], input.right[i], 1e-12) << i;
    }
}

TEST (AwWider, MonoStaysMonoAtEveryWidth)
{
    for (const auto& [width, center] : { std::pair { 0.0f, 1.0f }, std::pair { 1.0f, 0.0f }, std::pair { 0.8f, 0.4f } })
    {
        const auto effect = make ("Wider", { { 0, width }, { 1, center } });
        const Stereo<double> out = run (*effect, sine (3000, 440.0, 44100.0, 0.7));
        for (size_t i = 0; i < out.left.size(); ++i)
            ASSERT_EQ (out.left[i], out.right[i]) << i;
    }
}

TEST (AwWider, SideIsDelayedByTheDifferenceOfTheAmounts)
{
    // Width 1 against Center 0.5: sin(0.5)^4 x 20 frames at 44.1 kHz, twice that at 88.2 kHz.
    for (const double rate : { 44100.0, 88200.0 })
    {
        const double expected = std::pow (std::sin (0.5), 4.0) * 20.0 * rate / 44100.0;
        const auto effect = make ("Wider", { { 0, 1.0f } }, rate);
        // A small side-only tone: L = -R, so mid is 0 and the side shaping is nearly linear.
        const Stereo<double> input = generate (8000, [=] (double n) {
            const double v = 0.001 * std::sin (2.0 * pi * 500.0 * n / rate);
            return std::pair { v, -v };
        });
        const Stereo<double> out = run (*effect, input);
        // Half of each output is its own dry input: take it out of the side.
        std::vector<double> side (out.left.size()), inSide (out.left.size());
        for (size_t i = 0; i < side.size(); ++i)
        {
            inSide[i] = input.left[i] - input.right[i];
            side[i] = out.left[i] - out.right[i] - 0.5 * inSide[i];
        }
        double lag = tonePhase (inSide, 2000, 4000, 500.0, rate) - tonePhase (side, 2000, 4000, 500.0, rate);
        lag = std::remainder (lag, 2.0 * pi);
        EXPECT_NEAR (lag * rate / (2.0 * pi * 500.0), expected, 0.02) << rate;
    }
}

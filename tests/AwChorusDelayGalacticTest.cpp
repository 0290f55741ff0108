#include "EffectRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using namespace effecttest;

namespace
{

// Settings like those the CHORUS, DELAY and SHIMMER modules send, at rates
// that reach every slow cycle of the delay.
const std::vector<Case> moduleCases = {
    { "ChorusEnsemble", { { 0, 0.44052f }, { 1, 0.5f }, { 2, 0.5f } }, 44100.0 },
    { "ChorusEnsemble", { { 0, 1.0f }, { 1, 1.0f }, { 2, 1.0f } }, 96000.0 },
    { "PitchDelay", { { 0, 1.0f }, { 1, 0.3f }, { 4, 0.8f }, { 2, 0.7f }, { 3, 0.4f }, { 5, 1.0f } }, 44100.0 },
    { "PitchDelay", { { 0, 0.9f }, { 1, 0.31f }, { 4, 0.2f }, { 2, 0.5f }, { 3, 0.0f }, { 5, 0.5f } }, 96000.0 },
    { "PitchDelay", { { 0, 0.95f }, { 1, 0.2f }, { 4, 0.6f }, { 2, 0.9f }, { 3, 1.0f }, { 5, 1.0f } }, 132300.0 },
    { "PitchDelay", { { 0, 0.97f }, { 1, 0.1f }, { 4, 0.5f }, { 2, 0.6f }, { 3, 0.2f }, { 5, 1.0f } }, 192000.0 },
    { "Galactic3", { { 0, 0.3f }, { 1, 0.6f }, { 2, 0.3f }, { 3, 1.0f }, { 4, 0.6f }, { 5, 1.0f } }, 44100.0 },
    { "Galactic3", { { 0, 0.7f }, { 1, 1.0f }, { 2, 1.0f }, { 3, 1.0f }, { 4, 0.0f }, { 5, 0.8f } }, 96000.0 },
};

Stereo<double> silence (size_t frames)
{
    return { std::vector<double> (frames), std::vector<double> (frames) };
}

// A sine burst of the given length starting at frame 0, then silence.
Stereo<double> burst (size_t frames, size_t length, double hz, double rate, double amplitude)
{
    return generate (frames, [=] (double n) {
        const double v = n < static_cast<double> (length) ? amplitude * std::sin (2.0 * pi * hz * n / rate) : 0.0;
        return std::pair { v, v };
    });
}

size_t loudest (const std::vector<double>& x, size_t from = 0)
{
    size_t best = from;
    for (size_t i = from; i < x.size(); ++i)
        if (std::fabs (x[i]) > std::fabs (x[best]))
            best = i;
    return best;
}

double rmsOf (const std::vector<double>& x, size_t from, size_t to)
{
    double s = 0.0;
    for (size_t i = from; i < to; ++i)
        s += x[i] * x[i];
    return std::sqrt (s / static_cast<double> (to - from));
}

} // namespace

// ---------------------------------------------------------------------------
// Shared behaviour of the three effects

TEST (AwModuleEffects, RegisteredWithTheirParameterTexts)
{
    struct Expected { const char* name; std::vector<const char*> names; std::vector<float> defaults; };
    const Expected expected[] = {
        { "ChorusEnsemble", { "Speed", "Range", "Dry/Wet" }, { 0.5f, 0.5f, 0.8f } },
        { "PitchDelay", { "Time", "Regen", "Freq", "Reso", "Pitch", "Dry/Wet" }, { 1.0f, 0.0f, 0.5f, 0.0f, 0.5f, 1.0f } },
        { "Galactic3", { "Replace", "Brightns", "Detune", "Derez", "Bigness", "Dry/Wet" }, { 0.5f, 0.5f, 0.5f, 1.0f, 1.0f, 1.0f } },
    };
    for (const auto& e : expected)
    {
        const auto effect = make (e.name);
        ASSERT_NE (effect, nullptr) << e.name;
        EXPECT_STREQ (effect->name(), e.name);
        ASSERT_EQ (effect->numParameters(), static_cast<int> (e.names.size())) << e.name;
        for (size_t i = 0; i < e.names.size(); ++i)
        {
            const int index = static_cast<int> (i);
            EXPECT_EQ (effect->parameterName (index), e.names[i]);
            EXPECT_EQ (effect->getParameter (index), e.defaults[i]) << e.name << " " << i;
            effect->setParameter (index, 0.257f);
            EXPECT_EQ (effect->parameterDisplay (index), "0.26");
        }
        EXPECT_EQ (effect->getParameter (static_cast<int> (e.names.size())), 0.0f);
    }
}

TEST (AwModuleEffects, DeterministicPerSeedKeyAndAfterReset)
{
    checkDeterministic (moduleCases);
}

TEST (AwModuleEffects, FloatAndDoublePathsAgree)
{
    // PitchDelay takes its feedback gain at the start of each call, so its
    // paths agree for equal blocks.
    std::vector<Case> delays, others;
    for (const auto& c : moduleCases)
        (std::string (c.name) == "PitchDelay" ? delays : others).push_back (c);
    checkPathsAgree (others);
    checkPathsAgree (delays, 128, 128);
}

TEST (AwModuleEffects, NonFiniteOrOutOfRangeValuesActAsTheNearestEnd)
{
    checkSteeringClamped ({
        { "ChorusEnsemble", { { 0, 0.6f }, { 1, 0.7f }, { 2, 0.6f } }, { 0, 1, 2 } },
        { "PitchDelay", { { 0, 0.98f }, { 1, 0.5f }, { 2, 0.6f }, { 3, 0.5f }, { 4, 0.7f }, { 5, 0.7f } }, { 0, 1, 2, 3, 4, 5 } },
        { "Galactic3", { { 0, 0.4f }, { 1, 0.6f }, { 2, 0.6f }, { 3, 0.5f }, { 4, 0.7f }, { 5, 0.7f } }, { 0, 1, 2, 3, 4, 5 } },
    });
}

TEST (AwModuleEffects, DryWetZeroPassesTheInput)
{
    for (const char* name : { "ChorusEnsemble", "PitchDelay", "Galactic3" })
    {
        const auto effect = make (name, { { 1, 0.9f }, { 5, 0.0f }, { name[0] == 'C' ? 2 : 5, 0.0f } });
        const Stereo<float> input = music<float> (20000);
        const Stereo<float> out = run (*effect, input);
        for (size_t i = 0; i < input.left.size(); ++i)
            ASSERT_NEAR (out.left[i], input.left[i], 1.0e-7) << name << " frame " << i;
    }
}

// ---------------------------------------------------------------------------
// ChorusEnsemble

TEST (AwChorus, TapsSweepAroundTheirMeanDelayAtTheSpeedsRate)
{
    // The four taps sit at base, 2, 3 and 4 x base, swept by sin(phase + k) x
    // depth; a ramp shows their mean: 2.5 x base - 0.5 frames, swinging by
    // 0.474 x depth, at Speed^3 x 0.001 radians per frame (times the rate's scale).
    struct Row { float speed, range, wet; double rate; };
    const Row rows[] = {
        { 0.8f, 0.5f, 0.8f, 44100.0 },
        { 0.6f, 1.0f, 0.8f, 44100.0 },
        { 0.8f, 0.5f, 0.8f, 96000.0 },
        { 0.8f, 1.0f, 0.5f, 48000.0 },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE ("Speed " + std::to_string (row.speed) + " Range " + std::to_string (row.range) + " wet " + std::to_string (row.wet));
        const auto effect = make ("ChorusEnsemble", { { 0, row.speed }, { 1, row.range }, { 2, row.wet } }, row.rate);
        const double slope = 1.0e-5;
        const size_t frames = static_cast<size_t> (2.2 * row.rate) + 4000;
        const Stereo<double> out = run (*effect, ramp (frames, slope));

        // Only the wet part is delayed.
        std::vector<double> delay = rampDelay (out.left, slope);
        for (double& d : delay)
            d /= row.wet;

        const double base = std::pow (static_cast<double> (row.range), 3.0) * 8176.0 * 0.12;
        const double depth = base * row.wet;
        const double hz = std::pow (static_cast<double> (row.speed), 3.0) * 0.001 * (row.rate / 44100.0) * row.rate / (2.0 * pi);
        const size_t start = 4000;
        const size_t period = static_cast<size_t> (row.rate / hz);
        const size_t end = start + (frames - start) / period * period;

        double mean = 0.0;
        for (size_t i = start; i < end; ++i)
            mean += delay[i];
        mean /= static_cast<double> (end - start);
        const auto [lo, hi] = std::minmax_element (delay.begin() + static_cast<long> (start), delay.begin() + static_cast<long> (end));
        EXPECT_NEAR (mean, 2.5 * base - 0.5, 1.0);
        EXPECT_NEAR ((*hi - *lo) / 2.0, 0.4741 * depth, 1.5);

        std::vector<double> swing (delay.begin(), delay.end());
        for (double& d : swing)
            d -= mean;
        EXPECT_NEAR (zeroCrossingFrequency (swing, start, end, row.rate), hz, hz * 0.01);
    }
}

TEST (AwChorus, RangeZeroHearsTheTapOfTheFrameAnd8175FramesAgo)
{
    // Every tap sums this frame's value and its neighbour in the line, which
    // holds the value written 8175 frames earlier: half now, half then.
    const auto effect = make ("ChorusEnsemble", { { 0, 0.5f }, { 1, 0.0f }, { 2, 1.0f } });
    // The high-frequency lift adds a little and dies away within a few hundred frames.
    const Stereo<double> out = run (*effect, burst (16500, 882, 100.0, 44100.0, 0.5));
    const double now = toneAmplitude (out.left, 0, 882, 100.0, 44100.0);
    const double later = toneAmplitude (out.left, 8175, 882, 100.0, 44100.0);
    EXPECT_NEAR (now, 0.25, 0.01);
    EXPECT_NEAR (later, 0.25, 0.01);
    EXPECT_LT (rmsOf (out.left, 2000, 8100), 2.5e-4);
    EXPECT_LT (rmsOf (out.left, 10200, 16500), 2.5e-4);
}

// ---------------------------------------------------------------------------
// PitchDelay

TEST (AwPitchDelay, RepeatComesOneTurnOfTheRingLaterAtEveryRate)
{
    // The write head moves writeStep = Time^4 x 20 + 1 slots per processed
    // frame round a ring of 88200, so a repeat comes 88200 / writeStep
    // processed frames later; above 88.2 kHz every second to fourth frame is processed.
    struct Row { double rate; float time; int slowFactor; };
    const Row rows[] = {
        { 44100.0, 1.0f, 1 }, { 44100.0, 0.0f, 1 }, { 48000.0, 1.0f, 1 }, { 22050.0, 0.5f, 1 },
        { 96000.0, 1.0f, 2 }, { 132300.0, 0.5f, 3 }, { 176400.0, 0.8f, 4 }, { 192000.0, 0.75f, 4 },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE ("rate " + std::to_string (row.rate) + " Time " + std::to_string (row.time));
        const double writeStep = std::pow (static_cast<double> (row.time), 4.0) * 20.0 + 1.0;
        const double expected = 88200.0 / writeStep * row.slowFactor;
        const auto effect = make ("PitchDelay", { { 0, row.time }, { 2, 1.0f } }, row.rate);
        Stereo<double> click = silence (static_cast<size_t> (expected) + 3000);
        // Frames between processed ones are not heard: the click spans a slow cycle.
        for (size_t i = 50; i < 54; ++i)
            click.left[i] = click.right[i] = 1.0;
        const Stereo<double> out = run (*effect, click, 512);
        EXPECT_NEAR (static_cast<double> (loudest (out.left)) - 50.0, expected, 4.0 * row.slowFactor + 2.0);
        EXPECT_GT (std::fabs (out.left[loudest (out.left)]), 0.2);
    }
}

TEST (AwPitchDelay, FillEndsWhenTheWriteHeadRoundsToTheRingLength)
{
    // With writeStep a hair above 1 the head comes down to a tiny negative
    // value after 88200 frames, and adding the ring length rounds to 88200
    // itself. The head wraps into the ring and the repeat still arrives.
    const auto effect = make ("PitchDelay", { { 0, 5.0e-5f }, { 2, 1.0f } });
    Stereo<double> click = silence (100000);
    click.left[50] = click.right[50] = 1.0;
    const Stereo<double> out = run (*effect, click, 512);
    EXPECT_TRUE (std::all_of (out.left.begin(), out.left.end(), [] (double v) { return std::isfinite (v); }));
    EXPECT_NEAR (static_cast<double> (loudest (out.left)), 88250.0, 6.0);

    // And again round the ring: the head keeps wrapping cleanly.
    const Stereo<double> more = run (*effect, silence (90000), 512);
    EXPECT_TRUE (std::all_of (more.left.begin(), more.left.end(), [] (double v) { return std::isfinite (v); }));
}

TEST (AwPitchDelay, RegenFeedsTheRepeatsBackBoundedBySaturation)
{
    // Regen 0: one repeat. Regen 1: every turn repeats again, and the
    // saturated feedback keeps the loop bounded.
    for (const float regen : { 0.0f, 0.3f, 1.0f })
    {
        SCOPED_TRACE (regen);
        const auto effect = make ("PitchDelay", { { 0, 1.0f }, { 1, regen }, { 2, 0.6f } });
        const Stereo<double> out = run (*effect, burst (4200 * 6, 400, 1500.0, 44100.0, 0.5));
        const double second = rmsOf (out.left, 2 * 4200, 2 * 4200 + 600);
        const double fifth = rmsOf (out.left, 5 * 4200, 5 * 4200 + 600);
        if (regen == 0.0f)
            EXPECT_LT (second, 1.0e-5);
        else
            EXPECT_GT (fifth, 1.0e-3);
        EXPECT_LT (peak (std::vector<float> (out.left.begin(), out.left.end())), 8.0);
    }
}

// ---------------------------------------------------------------------------
// Galactic3

TEST (AwGalactic3, FirstArrivalFollowsTheShortestPathThroughTheTank)
{
    // With Detune 0 the vibrato reads sit still, (sin 3 + 1) x 127 frames
    // back on the left; the shortest path through the tank is the fourth line
    // of each stage, len = base x size tank steps each, and a tank step comes
    // every (n + 1) frames for derez 1/n.
    struct Row { double rate; float bigness, derez; int framesPerStep; };
    const Row rows[] = {
        { 44100.0, 0.0f, 1.0f, 2 }, { 44100.0, 1.0f, 1.0f, 2 }, { 44100.0, 0.5f, 0.5f, 3 }, { 96000.0, 0.3f, 1.0f, 3 },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE ("rate " + std::to_string (row.rate) + " Bigness " + std::to_string (row.bigness));
        const double size = row.bigness * 1.77 + 0.1;
        const int steps = static_cast<int> (331 * size) + static_cast<int> (461 * size) + static_cast<int> (1597 * size);
        const double vibrato = 256.0 - (std::sin (3.0) + 1.0) * 127.0;
        const double expected = vibrato + static_cast<double> (steps) * row.framesPerStep;

        const auto effect = make ("Galactic3", { { 0, 0.5f }, { 1, 1.0f }, { 2, 0.0f }, { 3, row.derez }, { 4, row.bigness } }, row.rate);
        Stereo<double> click = silence (static_cast<size_t> (expected) + 2000);
        click.left[0] = click.right[0] = 1.0;
        const Stereo<double> out = run (*effect, click);

        size_t first = 0;
        while (first < out.left.size() && std::fabs (out.left[first]) < 1.0e-4)
            ++first;
        EXPECT_NEAR (static_cast<double> (first), expected, 3.0 * row.framesPerStep + 2.0);
    }
}

TEST (AwGalactic3, ReplaceSetsHowLongTheTailRings)
{
    // Replace 0 lets nothing in; otherwise the less it replaces, the slower the tail decays.
    const auto closed = make ("Galactic3", { { 0, 0.0f } });
    const Stereo<float> quiet = run (*closed, music<float> (30000));
    EXPECT_LT (peak (quiet.left), 1.0e-7);

    double decay[2] = {};
    const float replaces[2] = { 0.2f, 0.8f };
    for (int r = 0; r < 2; ++r)
    {
        const auto effect = make ("Galactic3", { { 0, replaces[r] }, { 1, 0.8f }, { 2, 0.2f }, { 4, 0.7f } });
        const Stereo<double> out = run (*effect, burst (static_cast<size_t> (3.5 * 44100), 4410, 300.0, 44100.0, 0.5));
        const double early = rmsOf (out.left, 44100, 66150);
        const double late = rmsOf (out.left, 132300, 154350);
        EXPECT_GT (early, 1.0e-3);
        decay[r] = 20.0 * std::log10 (early / late); // dB lost over two seconds, once the tank is full
        EXPECT_GT (decay[r], 2.0);
    }
    EXPECT_LT (decay[0], decay[1] - 8.0);
}

#include "engine/DspBasics.h"
#include "effects/Registry.h"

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

namespace
{

using trl::pi;

using Settings = std::vector<std::pair<int, float>>;

std::unique_ptr<aw::Effect> make (const char* name, const Settings& settings = {}, double rate = 44100.0,
                                  const char* slot = "test")
{
    auto effect = aw::create (name, { "Trillith", slot });
    if (effect != nullptr)
    {
        effect->setSampleRate (rate);
        for (const auto& [index, value] : settings)
            effect->setParameter (index, value);
    }
    return effect;
}

template <typename T>
struct Stereo
{
    std::vector<T> left, right;

    bool operator== (const Stereo& other) const
    {
        return left.size() == other.left.size() && right.size() == other.right.size()
            && std::memcmp (left.data(), other.left.data(), left.size() * sizeof (T)) == 0
            && std::memcmp (right.data(), other.right.data(), right.size() * sizeof (T)) == 0;
    }
};

template <typename T>
void PrintTo (const Stereo<T>& s, std::ostream* os)
{
    *os << s.left.size() << " frames";
    for (size_t i = 0; i < std::min<size_t> (s.left.size(), 4); ++i)
        *os << (i == 0 ? ": " : ", ") << s.left[i] << " | " << s.right[i];
}

// Processes in place, in blocks of the given size.
template <typename T>
Stereo<T> run (aw::Effect& effect, Stereo<T> signal, int block = 256)
{
    const int frames = static_cast<int> (signal.left.size());
    for (int start = 0; start < frames; start += block)
    {
        T* channels[2] = { signal.left.data() + start, signal.right.data() + start };
        effect.process (channels, channels, std::min (block, frames - start));
    }
    return signal;
}

template <typename T = double, typename Fn>
Stereo<T> generate (size_t frames, Fn&& fn)
{
    Stereo<T> s { std::vector<T> (frames), std::vector<T> (frames) };
    for (size_t i = 0; i < frames; ++i)
    {
        const auto [l, r] = fn (static_cast<double> (i));
        s.left[i] = static_cast<T> (l);
        s.right[i] = static_cast<T> (r);
    }
    return s;
}

// Signals start off zero: an exactly silent sample enters as the guard's noise.
template <typename T = double>
Stereo<T> sine (size_t frames, double hz, double rate, double amplitude)
{
    return generate<T> (frames, [=] (double n) {
        const double v = amplitude * std::sin (2.0 * pi * hz * n / rate + 0.1);
        return std::pair { v, v };
    });
}

// A steady signal for the shared checks: two unrelated tones and a small step.
template <typename T = float>
Stereo<T> music (size_t frames)
{
    return generate<T> (frames, [] (double n) {
        n += 1.0;
        return std::pair { 0.45 * std::sin (0.031 * n) + 0.2 * std::sin (0.37 * n),
                           0.3 * std::sin (0.017 * n) + (static_cast<long> (n) % 97 < 3 ? 0.1 : 0.0) };
    });
}

double peak (const std::vector<float>& x)
{
    double p = 0.0;
    for (const float v : x)
        p = std::max (p, std::fabs (static_cast<double> (v)));
    return p;
}

// A ramp rising by slope per frame from slope at frame 0, the same on both
// sides, and the apparent delay in frames of such a ramp after the effect.
Stereo<double> ramp (size_t frames, double slope)
{
    return generate (frames, [=] (double n) { return std::pair { (n + 1.0) * slope, (n + 1.0) * slope }; });
}

std::vector<double> rampDelay (const std::vector<double>& out, double slope)
{
    std::vector<double> d (out.size());
    for (size_t n = 0; n < out.size(); ++n)
        d[n] = static_cast<double> (n + 1) - out[n] / slope;
    return d;
}

// Frequency from the upward zero crossings in [start, end), interpolated.
double zeroCrossingFrequency (const std::vector<double>& x, size_t start, size_t end, double rate)
{
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (size_t n = start + 1; n < end; ++n)
    {
        if (x[n - 1] < 0.0 && x[n] >= 0.0)
        {
            const double t = static_cast<double> (n - 1) + x[n - 1] / (x[n - 1] - x[n]);
            if (first < 0.0)
                first = t;
            last = t;
            ++crossings;
        }
    }
    return crossings > 1 ? (crossings - 1) * rate / (last - first) : 0.0;
}

// Amplitude of the component at hz in x[start, start + length), Blackman-Harris
// windowed, so that a sine of amplitude A reads A.
double toneAmplitude (const std::vector<double>& x, size_t start, size_t length, double hz, double rate)
{
    double re = 0.0, im = 0.0, windowSum = 0.0;
    for (size_t i = 0; i < length; ++i)
    {
        const double t = 2.0 * pi * static_cast<double> (i) / static_cast<double> (length - 1);
        const double w = 0.35875 - 0.48829 * std::cos (t) + 0.14128 * std::cos (2.0 * t) - 0.01168 * std::cos (3.0 * t);
        const double phase = 2.0 * pi * hz * static_cast<double> (i) / rate;
        re += w * x[start + i] * std::cos (phase);
        im -= w * x[start + i] * std::sin (phase);
        windowSum += w;
    }
    return 2.0 * std::hypot (re, im) / windowSum;
}

struct Case
{
    const char* name;
    Settings settings;
    double rate;
};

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

std::string describe (const Case& c)
{
    return std::string (c.name) + " at " + std::to_string (static_cast<int> (c.rate));
}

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
    for (const auto& c : engineCases)
    {
        SCOPED_TRACE (describe (c));
        const auto a = make (c.name, c.settings, c.rate, "engine.stage");
        const auto b = make (c.name, c.settings, c.rate, "engine.stage");
        const auto other = make (c.name, c.settings, c.rate, "engine.other");

        const Stereo<float> input = music (6000);
        const Stereo<float> outA = run (*a, input);
        EXPECT_EQ (outA, run (*b, input));
        EXPECT_FALSE (outA == run (*other, input)); // another slot, other noise

        // Used, then reset: behaves like the fresh instance again.
        run (*a, music (3000));
        a->reset();
        EXPECT_EQ (run (*a, input), outA);
    }
}

TEST (AwEffects, FloatAndDoublePathsAgree)
{
    for (const auto& c : engineCases)
    {
        SCOPED_TRACE (describe (c));
        const auto f = make (c.name, c.settings, c.rate);
        const auto d = make (c.name, c.settings, c.rate);

        const Stereo<float> input = music (8000);
        const Stereo<float> outF = run (*f, input, 128);
        const Stereo<double> outD = run (*d, Stereo<double> { { input.left.begin(), input.left.end() },
                                                              { input.right.begin(), input.right.end() } }, 100);
        for (size_t i = 0; i < input.left.size(); ++i)
        {
            for (const auto& [fv, dv] : { std::pair { outF.left[i], outD.left[i] }, std::pair { outF.right[i], outD.right[i] } })
            {
                // Under a unit in the last place; an exact zero gets the dither of 1.0's exponent.
                const float rounded = static_cast<float> (dv);
                const double ulp = rounded == 0.0f ? 5.5e-8
                                                   : std::nextafter (std::fabs (rounded), std::numeric_limits<float>::infinity()) - std::fabs (rounded);
                ASSERT_LE (std::fabs (static_cast<double> (fv) - dv), 1.5 * ulp) << "frame " << i;
            }
        }
    }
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
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Steering { const char* name; Settings base; std::vector<int> indices; };
    const Steering steering[] = {
        { "Drive", { { 0, 0.5f }, { 2, 0.8f } }, { 0 } },
        { "Vibrato", { { 0, 0.5f }, { 1, 0.5f }, { 2, 0.5f }, { 3, 0.5f } }, { 0, 1, 2, 3 } },
        { "StereoDoubler", { { 0, 0.7f }, { 1, 0.9f } }, { 0 } },
    };
    const std::pair<float, float> values[] = { { nan, 0.0f }, { -inf, 0.0f }, { -1.0e30f, 0.0f }, { -0.5f, 0.0f },
                                               { inf, 1.0f }, { 1.0e30f, 1.0f }, { 1.5f, 1.0f } };
    const Stereo<float> input = music (20000);

    for (const auto& s : steering)
    {
        for (const int index : s.indices)
        {
            for (const auto& [value, nearest] : values)
            {
                SCOPED_TRACE (std::string (s.name) + " index " + std::to_string (index) + " value " + std::to_string (value));
                Settings odd = s.base, clamped = s.base;
                odd.emplace_back (index, value);
                clamped.emplace_back (index, nearest);
                const auto effect = make (s.name, odd), reference = make (s.name, clamped);

                const Stereo<float> out = run (*effect, input);
                EXPECT_EQ (out, run (*reference, input));
                EXPECT_TRUE (std::all_of (out.left.begin(), out.left.end(), [] (float v) { return std::isfinite (v); }));

                // The value is kept as given.
                const float stored = effect->getParameter (index);
                EXPECT_TRUE (std::isnan (value) ? std::isnan (stored) : stored == value);
            }
        }

        // All steering values NaN at once, on the double path as well.
        Settings allNan = s.base;
        for (const int index : s.indices)
            allNan.emplace_back (index, nan);
        const auto effect = make (s.name, allNan, 96000.0);
        const Stereo<double> out = run (*effect, music<double> (20000));
        EXPECT_TRUE (std::all_of (out.right.begin(), out.right.end(), [] (double v) { return std::isfinite (v); })) << s.name;
    }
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

TEST (AwDoubler, FirstSpliceComesAfterAboutTwelveHundredPlacesOfDrift)
{
    // At Detune 1 the heard tap drifts 0.025 places a frame: the fast side
    // splices when its delay has come down to 1100, the slow side when it has
    // grown to 1200, both after about 48,000 frames.
    const double slope = 1.0e-5;
    const auto effect = make ("StereoDoubler", { { 0, 1.0f }, { 1, 1.0f } });
    const Stereo<double> out = run (*effect, ramp (60000, slope), 1000);

    for (const auto& [channel, before] : { std::pair { &out.left, 1100.0 }, std::pair { &out.right, 1200.0 } })
    {
        const std::vector<double> d = rampDelay (*channel, slope);
        size_t jump = 0;
        for (size_t n = 3000; n < d.size() && jump == 0; ++n)
            if (std::fabs (d[n] - d[n - 1]) > 5.0)
                jump = n;
        ASSERT_NE (jump, 0u);
        EXPECT_NEAR (static_cast<double> (jump), 48000.0, 500.0);
        EXPECT_NEAR (d[jump - 1], before, 3.0);
        EXPECT_NEAR (d[jump - 1000] - d[jump - 1], (channel == &out.left ? 1.0 : -1.0) * 999 * 0.025, 0.1);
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

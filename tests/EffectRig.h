#pragma once

#include "engine/DspBasics.h"
#include "effects/Registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

/** Building, driving and measuring hosted effects on generated signals. */
namespace effecttest
{
namespace aw = kestrun::airwindows;
using trl::pi;

using Settings = std::vector<std::pair<int, float>>;

inline std::unique_ptr<aw::Effect> make (const char* name, const Settings& settings = {}, double rate = 44100.0,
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

inline double peak (const std::vector<float>& x)
{
    double p = 0.0;
    for (const float v : x)
        p = std::max (p, std::fabs (static_cast<double> (v)));
    return p;
}

// A ramp rising by slope per frame from slope at frame 0, the same on both
// sides, and the apparent delay in frames of such a ramp after the effect.
inline Stereo<double> ramp (size_t frames, double slope)
{
    return generate (frames, [=] (double n) { return std::pair { (n + 1.0) * slope, (n + 1.0) * slope }; });
}

inline std::vector<double> rampDelay (const std::vector<double>& out, double slope)
{
    std::vector<double> d (out.size());
    for (size_t n = 0; n < out.size(); ++n)
        d[n] = static_cast<double> (n + 1) - out[n] / slope;
    return d;
}

// Frequency from the upward zero crossings in [start, end), interpolated.
inline double zeroCrossingFrequency (const std::vector<double>& x, size_t start, size_t end, double rate)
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
inline double toneAmplitude (const std::vector<double>& x, size_t start, size_t length, double hz, double rate)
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

inline std::string describe (const Case& c)
{
    return std::string (c.name) + " at " + std::to_string (static_cast<int> (c.rate));
}

/** Same seed key, same output; another slot, other noise; reset gives a fresh instance. */
inline void checkDeterministic (const std::vector<Case>& cases)
{
    for (const auto& c : cases)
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

/** The double path gives the float path's values before the float rounding and dither
    (each path run in blocks of its own size). */
inline void checkPathsAgree (const std::vector<Case>& cases, int floatBlock = 128, int doubleBlock = 100)
{
    for (const auto& c : cases)
    {
        SCOPED_TRACE (describe (c));
        const auto f = make (c.name, c.settings, c.rate);
        const auto d = make (c.name, c.settings, c.rate);

        const Stereo<float> input = music (8000);
        const Stereo<float> outF = run (*f, input, floatBlock);
        const Stereo<double> outD = run (*d, Stereo<double> { { input.left.begin(), input.left.end() },
                                                              { input.right.begin(), input.right.end() } }, doubleBlock);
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

/** Parameters that pick a curve or steer a length, with the indices that do. */
struct Steering
{
    const char* name;
    Settings base;
    std::vector<int> indices;
};

/** NaN, infinite and out-of-range steering values act as the nearest end of 0..1 and
    are stored as given. */
inline void checkSteeringClamped (const std::vector<Steering>& steering)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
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
} // namespace effecttest

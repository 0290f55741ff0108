#pragma once

#include "eurorack/clouds/GranularProcessor.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace cloudstest
{
using clouds::FloatFrame;
using clouds::GranularProcessor;
using clouds::ShortFrame;

inline constexpr double kRate = 32000.0;
inline constexpr double kPi = 3.14159265358979323846;

/** A granular processor in zeroed storage with the host's work buffers, reset like
    the host resets it but in any mode, channel count and fidelity. */
struct Engine
{
    static constexpr size_t large = 118784;
    static constexpr size_t small = 65408;

    explicit Engine (clouds::PlaybackMode playbackMode = clouds::PLAYBACK_MODE_GRANULAR, int numChannels = 2,
                     bool low = false)
        : mode (playbackMode), channels (numChannels), lowFidelity (low)
    {
        // The stretch and spectral paths do part of their work in Prepare.
        prepareEveryBlock = mode == clouds::PLAYBACK_MODE_STRETCH || mode == clouds::PLAYBACK_MODE_SPECTRAL;
        reset();
    }

    GranularProcessor& p() { return *reinterpret_cast<GranularProcessor*> (storage.data()); }

    /** The host's reset, with the stereo granular setup. */
    void reset (bool prepare = true)
    {
        std::fill (storage.begin(), storage.end(), uint64_t { 0 });
        std::fill (largeBuffer.begin(), largeBuffer.end(), uint8_t { 0 });
        std::fill (smallBuffer.begin(), smallBuffer.end(), uint8_t { 0 });
        p().random().Seed (33);
        p().Init (largeBuffer.data(), large, smallBuffer.data(), small);
        p().SetPlaybackMode (mode);
        p().SetNumChannels (channels);
        p().SetLowFidelity (lowFidelity);
        p().SetSilence (false);
        p().SetBypass (false);
        setDefaults();
        if (prepare)
            p().Prepare();
    }

    void setDefaults()
    {
        auto& q = p().mutable_parameters();
        q.position = 0.0f;
        q.size = 0.5f;
        q.pitch = 0.0f;
        q.density = 0.5f;
        q.texture = 0.5f;
        q.dryWet = 1.0f;
        q.stereoSpread = 0.0f;
        q.feedback = 0.0f;
        q.reverb = 0.0f;
        q.freeze = false;
        q.trigger = q.gate = false;
    }

    clouds::Parameters& params() { return p().mutable_parameters(); }

    /** Runs blocks of 32 frames of the generators from frame `at` on; returns the output. */
    std::vector<ShortFrame> run (int blocks, const std::function<ShortFrame (int)>& in)
    {
        std::vector<ShortFrame> out ((size_t) blocks * 32);
        ShortFrame block[32];
        for (int b = 0; b < blocks; ++b)
        {
            for (int i = 0; i < 32; ++i)
                block[i] = in (at + i);
            if (prepareEveryBlock)
                p().Prepare();
            p().Process (block, out.data() + (size_t) b * 32, 32);
            at += 32;
        }
        return out;
    }

    std::vector<uint64_t> storage = std::vector<uint64_t> (sizeof (GranularProcessor) / 8 + 1);
    std::vector<uint8_t> largeBuffer = std::vector<uint8_t> (large);
    std::vector<uint8_t> smallBuffer = std::vector<uint8_t> (small);
    clouds::PlaybackMode mode;
    int channels;
    bool lowFidelity;
    bool prepareEveryBlock = false;
    int at = 0;
};

inline std::function<ShortFrame (int)> constant (int16_t v)
{
    return [v] (int) { return ShortFrame { v, v }; };
}

inline std::function<ShortFrame (int)> sine (double hz, double amplitude = 0.5)
{
    return [=] (int i)
    {
        const auto s = (int16_t) (amplitude * 32767.0 * std::sin (2.0 * kPi * hz * i / kRate));
        return ShortFrame { s, s };
    };
}

inline std::function<ShortFrame (int)> noise (unsigned seed = 7)
{
    auto state = std::make_shared<unsigned> (seed);
    return [state] (int)
    {
        *state = *state * 1664525u + 1013904223u;
        const auto l = (int16_t) ((int32_t) (*state >> 16) - 32768);
        *state = *state * 1664525u + 1013904223u;
        const auto r = (int16_t) ((int32_t) (*state >> 16) - 32768);
        return ShortFrame { (int16_t) (l / 2), (int16_t) (r / 2) };
    };
}

/** Amplitude of the hz component of sample(i), averaged over Hann-windowed stretches
    of `window` samples in [from, to): grains start at random phases, so the level is
    taken over stretches about a grain long. */
template <typename Sample>
double windowedToneLevel (Sample&& sample, size_t from, size_t to, double hz, double rate, size_t window)
{
    double total = 0.0;
    int count = 0;
    for (size_t start = from; start + window <= to; start += window, ++count)
    {
        std::complex<double> sum;
        for (size_t k = 0; k < window; ++k)
        {
            const double w = 0.5 - 0.5 * std::cos (2.0 * kPi * (double) k / (double) window);
            sum += w * sample (start + k) * std::polar (1.0, -2.0 * kPi * hz * (double) k / rate);
        }
        total += 4.0 * std::abs (sum) / (double) window;
    }
    return total / std::max (1, count);
}

/** Tone level of the left channel of engine output, over stretches of 1024 frames. */
inline double toneLevel (const std::vector<ShortFrame>& x, size_t from, size_t to, double hz)
{
    return windowedToneLevel ([&x] (size_t i) { return x[i].l / 32768.0; }, from, to, hz, kRate, 1024);
}

inline double rmsLeft (const std::vector<ShortFrame>& x, size_t from, size_t to)
{
    double s = 0.0;
    for (size_t n = from; n < to; ++n)
        s += (x[n].l / 32768.0) * (x[n].l / 32768.0);
    return std::sqrt (s / (double) (to - from));
}

inline bool allZero (const std::vector<ShortFrame>& x, size_t from = 0)
{
    return std::all_of (x.begin() + (long) from, x.end(), [] (ShortFrame f) { return f.l == 0 && f.r == 0; });
}

inline bool same (const std::vector<ShortFrame>& a, const std::vector<ShortFrame>& b)
{
    return a.size() == b.size() && std::memcmp (a.data(), b.data(), a.size() * sizeof (ShortFrame)) == 0;
}
} // namespace cloudstest

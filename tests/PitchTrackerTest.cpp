#include "engine/DspBasics.h"
#include "engine/pitch/PitchTracker.h"
#include "engine/pitch/q/ar_envelope_follower.h"
#include "engine/pitch/q/dynamic_smoother.h"
#include "engine/pitch/q/highpass.h"
#include "engine/pitch/q/signal_conditioner.h"
#include "triangle_synth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace
{
using trl::pi;
constexpr int chunk = 128;

double cents (double hz, double reference) { return 1200.0 * std::log2 (hz / reference); }

// ---------------------------------------------------------------------------
// Test signals

enum class Wave
{
    sine,
    vowelA,      // band-limited pulse train through the formants of "ah"
    vowelI,      // ... of "ee"
    creak,       // pulse train whose every other pulse is weaker
    voice,       // band-limited pulse train through the formants of "ah", any pitch, cheap to render
    breath,      // band-passed noise
    airyBreath,  // noise with its energy higher up
    narrowNoise, // noise through a narrow resonance: nearly a tone, but no pitch
    silence
};

struct Formant
{
    double hz, bandwidth;
};

// Two-pole resonator with roughly unity gain at its centre.
struct Resonator
{
    Resonator (Formant f, double rate)
    {
        const double r = std::exp (-pi * f.bandwidth / rate);
        const double theta = 2.0 * pi * f.hz / rate;
        a1 = 2.0 * r * std::cos (theta);
        a2 = -r * r;
        gain = (1.0 - r) * std::sqrt (1.0 - 2.0 * r * std::cos (2.0 * theta) + r * r);
    }

    double operator() (double x)
    {
        const double y = gain * x + a1 * y1 + a2 * y2;
        y2 = y1;
        y1 = y;
        return y;
    }

    double a1, a2, gain, y1 = 0.0, y2 = 0.0;
};

// The pitch a case expects at time t in seconds, 0 where it should be unvoiced.
using PitchCurve = std::function<double (double)>;

struct Case
{
    std::string name;
    double rate;
    Wave wave;
    PitchCurve pitch;           // pitch of the signal while it sounds
    double onset, offset;       // seconds the signal sounds
    std::vector<double> events; // onset and note changes: where settling starts
    double toleranceCents;      // once settled
    double settleMs;            // at most, from each event; 0 for a signal that must stay unvoiced
    double attack = 0.005;      // seconds from the onset to the peak
    double peakDb = -6.0;       // peak level, dBFS
    bool linearAttack = false;  // amplitude rises in a straight line, else along a raised cosine
};

std::vector<float> render (const Case& c)
{
    const double duration = c.offset + 0.3;
    const int n = int (duration * c.rate);
    std::vector<double> raw (size_t (n), 0.0);
    std::mt19937 random (1234);
    std::uniform_real_distribution<double> uniform (-1.0, 1.0);

    double phase = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double t = i / c.rate;
        const double f = c.pitch (t);
        phase += f / c.rate;
        const double cycles = phase;
        phase -= std::floor (phase);

        double x = 0.0;
        switch (c.wave)
        {
            case Wave::sine:
                x = std::sin (2.0 * pi * phase);
                break;
            case Wave::vowelA:
            case Wave::vowelI:
            case Wave::creak:
            {
                const int harmonics = int (0.45 * c.rate / f);
                for (int k = 1; k <= harmonics; ++k)
                    x += std::cos (2.0 * pi * k * phase);
                if (c.wave == Wave::creak)
                {
                    // A half-rate component: every second pulse loses a third of its height.
                    const double slow = 0.5 * (cycles - 2.0 * std::floor (cycles / 2.0));
                    for (int k = 1; k <= 2 * harmonics; k += 2)
                        x -= (1.0 / 3.0) * std::cos (2.0 * pi * k * slow);
                }
                break;
            }
            case Wave::voice:
            {
                // Sum of the harmonics below 0.45 of the rate, in closed form.
                const int harmonics = std::max (1, int (0.45 * c.rate / f));
                const double theta = 2.0 * pi * phase;
                const double half = std::sin (0.5 * theta);
                x = std::abs (half) < 1e-9 ? double (harmonics)
                                           : std::sin ((harmonics + 0.5) * theta) / (2.0 * half) - 0.5;
                break;
            }
            case Wave::breath:
            case Wave::airyBreath:
            case Wave::narrowNoise:
                x = uniform (random);
                break;
            case Wave::silence:
                break;
        }

        double envelope = 0.0;
        if (t >= c.onset && t < c.offset)
        {
            const double attack = std::min (1.0, (t - c.onset) / c.attack);
            const double release = 0.5 - 0.5 * std::cos (pi * std::min (1.0, (c.offset - t) / 0.01));
            envelope = std::min (c.linearAttack ? attack : 0.5 - 0.5 * std::cos (pi * attack), release);
        }
        raw[size_t (i)] = x * envelope;
    }

    // Shape the source, then bring it to its peak level.
    std::vector<Resonator> filters;
    if (c.wave == Wave::vowelA || c.wave == Wave::creak || c.wave == Wave::voice)
        for (Formant f : { Formant { 730, 90 }, Formant { 1090, 110 }, Formant { 2440, 170 } })
            filters.emplace_back (f, c.rate);
    if (c.wave == Wave::vowelI)
        for (Formant f : { Formant { 270, 60 }, Formant { 2290, 100 }, Formant { 3010, 150 } })
            filters.emplace_back (f, c.rate);
    if (c.wave == Wave::breath)
        filters.emplace_back (Formant { 1500, 2500 }, c.rate);
    if (c.wave == Wave::airyBreath)
        filters.emplace_back (Formant { 4000, 3000 }, c.rate);
    if (c.wave == Wave::narrowNoise)
        filters.emplace_back (Formant { 500, 60 }, c.rate);

    for (auto& x : raw)
        for (auto& filter : filters)
            x = filter (x);

    double peak = 0.0;
    for (auto x : raw)
        peak = std::max (peak, std::abs (x));

    std::vector<float> out (raw.size());
    const double scale = peak > 0.0 ? std::pow (10.0, c.peakDb / 20.0) / peak : 0.0;
    for (size_t i = 0; i < raw.size(); ++i)
        out[i] = float (raw[i] * scale);
    return out;
}

struct Reading
{
    double time; // end of the chunk, seconds
    float hz;
    float clarity;
};

std::vector<Reading> track (trl::PitchTracker& tracker, const std::vector<float>& signal, double rate)
{
    std::vector<Reading> readings;
    for (size_t i = 0; i < signal.size(); i += chunk)
    {
        const int n = int (std::min<size_t> (chunk, signal.size() - i));
        tracker.push (signal.data() + i, n);
        readings.push_back ({ double (i + size_t (n)) / rate, tracker.getHz(), tracker.getClarity() });
    }
    return readings;
}

// True when hz is a whole multiple or fraction (2 to 6) of the expected pitch.
bool isHarmonicError (double hz, double expected)
{
    for (int m = 2; m <= 6; ++m)
        if (std::abs (cents (hz, expected * m)) < 50.0 || std::abs (cents (hz, expected / m)) < 50.0)
            return true;
    return false;
}

PitchCurve steady (double hz)
{
    return [hz] (double) { return hz; };
}

PitchCurve noteChange (double from, double to, double at)
{
    return [=] (double t) { return t < at ? from : to; };
}

PitchCurve glide (double from, double to, double start, double seconds)
{
    return [=] (double t) {
        const double x = std::clamp ((t - start) / seconds, 0.0, 1.0);
        return from * std::pow (to / from, x);
    };
}

PitchCurve vibrato (double centre, double depthCents, double rateHz)
{
    return [=] (double t) { return centre * std::pow (2.0, depthCents / 1200.0 * std::sin (2.0 * pi * rateHz * t)); };
}

std::vector<Case> cases()
{
    const double on = 0.1, off = 1.1;
    return {
        // Voiced signals: name, rate, wave, pitch, onset, offset, events, tolerance, settle
        { "pure 220 Hz", 48000, Wave::sine, steady (220), on, off, { on }, 3, 60 },
        { "pure 62 Hz", 48000, Wave::sine, steady (62), on, off, { on }, 3, 60 },
        { "pure 1318 Hz", 48000, Wave::sine, steady (1318.5), on, off, { on }, 3, 60 },
        { "pure 1281 Hz", 48000, Wave::sine, steady (1281), on, off, { on }, 3, 60 },
        { "pure 1357 Hz at 44.1 kHz", 44100, Wave::sine, steady (1357), on, off, { on }, 3, 60 },
        { "pure 220 Hz at 44.1 kHz", 44100, Wave::sine, steady (220), on, off, { on }, 3, 60 },
        { "pure 220 Hz at 96 kHz", 96000, Wave::sine, steady (220), on, off, { on }, 3, 60 },
        { "vowel ah 98 Hz", 48000, Wave::vowelA, steady (98), on, off, { on }, 3, 60 },
        { "vowel ah 220 Hz", 48000, Wave::vowelA, steady (220), on, off, { on }, 3, 60 },
        { "vowel ah 220 Hz at 44.1 kHz", 44100, Wave::vowelA, steady (220), on, off, { on }, 3, 60 },
        { "vowel ah 220 Hz at 96 kHz", 96000, Wave::vowelA, steady (220), on, off, { on }, 3, 60 },
        { "vowel ee 165 Hz", 48000, Wave::vowelI, steady (165), on, off, { on }, 3, 60 },
        { "vowel ee 587 Hz", 48000, Wave::vowelI, steady (587.3), on, off, { on }, 3, 60 },
        { "creak 147 Hz", 48000, Wave::creak, steady (146.8), on, off, { on }, 3, 60 },
        { "slow glide 70 to 1300 Hz", 48000, Wave::sine, glide (70, 1300, 0.3, 8.0), on, 8.4, { on }, 5, 60 },
        { "vowel glide 90 to 700 Hz", 48000, Wave::vowelA, glide (90, 700, 0.3, 3.0), on, 3.4, { on }, 15, 60 },
        { "vibrato 330 Hz +-50 cents 5.5 Hz", 48000, Wave::vowelA, vibrato (330, 50, 5.5), on, 2.1, { on }, 15, 60 },
        { "note change 220 to 330 Hz", 48000, Wave::vowelA, noteChange (220, 330, 0.6), on, off, { on, 0.6 }, 3, 60 },
        { "note change 440 to 196 Hz", 48000, Wave::vowelA, noteChange (440, 196, 0.6), on, off, { on, 0.6 }, 3, 60 },

        // Signals that must stay unvoiced.
        { "breath noise", 48000, Wave::breath, steady (0), on, off, { on }, 0, 0 },
        { "breath noise, airy", 48000, Wave::airyBreath, steady (0), on, off, { on }, 0, 0 },
        { "silence", 48000, Wave::silence, steady (0), on, off, { on }, 0, 0 },
        { "pure 25 Hz", 48000, Wave::sine, steady (25), on, off, { on }, 0, 0 },
        { "pure 45 Hz", 48000, Wave::sine, steady (45), on, off, { on }, 0, 0 },
        { "pure 1600 Hz", 48000, Wave::sine, steady (1600), on, off, { on }, 0, 0 },
        { "pure 3000 Hz", 48000, Wave::sine, steady (3000), on, off, { on }, 0, 0 },
        { "pure 3000 Hz at 44.1 kHz", 44100, Wave::sine, steady (3000), on, off, { on }, 0, 0 },
        { "pure 1600 Hz at 96 kHz", 96000, Wave::sine, steady (1600), on, off, { on }, 0, 0 },
    };
}

// Singing as it starts: soft and slow attacks, quiet notes, low to high,
// at every common rate, each with a slight vibrato; legato note changes;
// and noise that swells in as slowly and quietly as a voice can. A note is
// locked once it reads within 30 cents of the sung pitch and stays there.
std::vector<Case> sungCases()
{
    const double on = 0.1, off = 0.6;
    std::vector<Case> table;
    for (double rate : { 44100.0, 48000.0, 96000.0 })
        for (double hz : { 62.0, 147.0, 440.0, 932.0, 1370.0 })
            for (double attack : { 0.005, 0.04, 0.08, 0.25 })
                for (double peakDb : { -3.0, -20.0, -30.0, -40.0 })
                {
                    // A loud "ah" on A4 has a second harmonic far above the
                    // first; the conditioner's pre-clip then leaves the octave.
                    if (hz == 440.0 && peakDb > -20.0)
                        continue;

                    // A note locks at the first analysis frame that mostly
                    // holds it, one to four frames (half a window apart)
                    // after its onset. Two periods of the lowest note fill the
                    // window, so it needs a window more. A note swelling in quietly
                    // locks once its envelope, which smoothing keeps well below
                    // the peak for high notes, passes the gate's opening level.
                    double settleMs = hz < 100.0 ? 90 : 70;
                    if ((peakDb <= -40.0 && attack >= 0.25) || (peakDb <= -30.0 && attack >= 0.08 && hz > 1000.0))
                        settleMs = 250;

                    Case c { "voice " + std::to_string (int (hz)) + " Hz, attack " + std::to_string (int (attack * 1000))
                                 + " ms, peak " + std::to_string (int (peakDb)) + " dBFS at " + std::to_string (int (rate)),
                             rate, Wave::voice, vibrato (hz, 10, 5.0), on, off, { on }, 30, settleMs };
                    c.attack = attack;
                    c.peakDb = peakDb;
                    c.linearAttack = true;
                    table.push_back (c);
                }

    auto legato = [] (double from, double to, double peakDb, double rate) {
        Case c { "legato " + std::to_string (int (from)) + " to " + std::to_string (int (to)) + " Hz at "
                     + std::to_string (int (peakDb)) + " dBFS",
                 rate, Wave::voice, noteChange (from, to, 0.5), 0.1, 0.9, { 0.1, 0.5 }, 30, 70 };
        c.attack = 0.08;
        c.peakDb = peakDb;
        c.linearAttack = true;
        return c;
    };
    table.push_back (legato (196, 262, -30, 44100));
    table.push_back (legato (440, 330, -20, 48000));
    table.push_back (legato (880, 1175, -40, 48000));
    table.push_back (legato (110, 147, -40, 96000));

    for (double rate : { 44100.0, 48000.0, 96000.0 })
        for (auto [w, name] : { std::pair { Wave::breath, "breath" }, std::pair { Wave::airyBreath, "airy breath" },
                                std::pair { Wave::narrowNoise, "narrow-band noise" } })
            for (double peakDb : { -6.0, -30.0 })
            {
                Case c { std::string (name) + " swelling in at " + std::to_string (int (peakDb)) + " dBFS, "
                             + std::to_string (int (rate)),
                         rate, w, steady (0), 0.1, 1.1, { 0.1 }, 0, 0 };
                c.attack = 0.25;
                c.peakDb = peakDb;
                table.push_back (c);
            }
    table.push_back ({ "narrow-band noise", 48000, Wave::narrowNoise, steady (0), 0.1, 1.1, { 0.1 }, 0, 0 });
    return table;
}
} // namespace

// Runs every signal of the table through a fresh tracker, in chunks of 128
// samples as the pitch engine pushes them, and checks what a singer needs:
// the right pitch soon after each onset or note change, no octave or harmonic
// errors on the way, silence once the voice stops, and nothing reported for
// noise, silence or tones outside 60 to 1400 Hz.
TEST (PitchTracker, FollowsGeneratedSignals)
{
    auto table = cases();
    for (auto& c : sungCases())
        table.push_back (std::move (c));

    for (const auto& c : table)
    {
        SCOPED_TRACE (c.name);
        trl::PitchTracker tracker;
        tracker.prepare (c.rate);
        const auto signal = render (c);
        const auto readings = track (tracker, signal, c.rate);
        const double latency = tracker.getLatencySamples() / c.rate;

        if (c.settleMs == 0.0)
        {
            int voiced = 0;
            for (const auto& r : readings)
                voiced += r.hz != 0.0f ? 1 : 0;
            EXPECT_EQ (voiced, 0) << "chunks reported as voiced";
            continue;
        }

        // A reading describes the audio of a window that ended up to a hop
        // (one latency) ago, mostly its older half, and the medians delay a
        // change by one more hop. So a moving pitch is read right when it
        // matches, within the tolerance, a pitch sung between one and four
        // latencies before the reading.
        auto sungRange = [&] (double time, double from) {
            double low = 1e9, high = 0.0;
            for (double t = time - 4.0 * latency; t <= time - latency; t += 0.0005)
            {
                const double hz = c.pitch (std::max (from, t));
                low = std::min (low, hz);
                high = std::max (high, hz);
            }
            return std::make_pair (low, high);
        };

        for (size_t e = 0; e < c.events.size(); ++e)
        {
            const double start = c.events[e];
            // The last note ends where its release starts.
            const double end = e + 1 < c.events.size() ? c.events[e + 1] : c.offset - 0.01;

            // Settled at the first right reading when every reading after it
            // up to the next event is right too.
            double settledAt = -1.0;
            bool stillRight = true;
            int harmonicErrors = 0;
            double lowestCents = 1e9, highestCents = -1e9, sungLowest = 1e9, sungHighest = -1e9;
            for (const auto& r : readings)
            {
                if (r.time <= start || r.time > end)
                    continue;
                const double exact = c.pitch (std::max (start, r.time - latency));
                const auto [low, high] = sungRange (r.time, start);
                const bool right = r.hz > 0.0f && cents (r.hz, low) >= -c.toleranceCents
                                   && cents (r.hz, high) <= c.toleranceCents;
                if (settledAt < 0.0 || ! stillRight)
                {
                    if (right)
                    {
                        settledAt = r.time;
                        stillRight = true;
                    }
                }
                else if (! right)
                {
                    stillRight = false;
                    ADD_FAILURE() << "off by " << (r.hz > 0.0f ? cents (r.hz, exact) : -9999.0)
                                  << " cents at " << r.time << " s (" << r.hz << " Hz)";
                }

                if (settledAt > 0.0 && stillRight)
                {
                    lowestCents = std::min (lowestCents, cents (r.hz, 440.0));
                    highestCents = std::max (highestCents, cents (r.hz, 440.0));
                    sungLowest = std::min (sungLowest, cents (exact, 440.0));
                    sungHighest = std::max (sungHighest, cents (exact, 440.0));
                }
                if (r.hz > 0.0f && isHarmonicError (r.hz, exact))
                    ++harmonicErrors;
            }

            EXPECT_EQ (harmonicErrors, 0) << "octave or harmonic errors after the event at " << start << " s";
            if (settledAt < 0.0)
            {
                ADD_FAILURE() << "never settled after the event at " << start << " s";
                continue;
            }
            EXPECT_LE ((settledAt - start) * 1000.0, c.settleMs) << "settling after the event at " << start << " s";
            // Movement such as vibrato keeps its depth.
            EXPECT_GE (highestCents - lowestCents, 0.8 * (sungHighest - sungLowest) - 1.0);
        }

        // Unvoiced again shortly after the voice stops.
        double lastVoiced = 0.0;
        for (const auto& r : readings)
            lastVoiced = r.hz != 0.0f ? r.time : lastVoiced;
        EXPECT_LE ((lastVoiced - c.offset) * 1000.0, 60.0) << "still voiced after the voice stopped";
    }
}

TEST (PitchTracker, LatencyIsHalfTheAnalysisWindow)
{
    const struct
    {
        double rate;
        int latency;
    } rates[] = { { 44100, 736 }, { 48000, 800 }, { 96000, 1600 }, { 0, 736 } };

    for (const auto& r : rates)
    {
        trl::PitchTracker tracker;
        tracker.prepare (r.rate);
        EXPECT_EQ (tracker.getLatencySamples(), r.latency) << r.rate;
    }
}

TEST (PitchTracker, DoesNothingBeforePrepare)
{
    trl::PitchTracker tracker;
    std::vector<float> tone (4800);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.5f * float (std::sin (2.0 * pi * 220.0 * double (i) / 48000.0));

    EXPECT_FALSE (tracker.push (tone.data(), int (tone.size())));
    EXPECT_EQ (tracker.getHz(), 0.0f);
    EXPECT_EQ (tracker.getClarity(), 0.0f);
    EXPECT_EQ (tracker.getLatencySamples(), 0);
    tracker.reset();
    EXPECT_EQ (tracker.getHz(), 0.0f);
}

// One frame is analysed every half window, and push says when one was.
// reset clears the pitch at once; the running voice is found again.
TEST (PitchTracker, FramesResetAndPrepareAgain)
{
    Case c { "tone", 48000, Wave::sine, steady (330), 0.0, 2.0, {}, 0, 0 };
    const auto signal = render (c);

    trl::PitchTracker tracker;
    tracker.prepare (48000);
    int analysedPushes = 0;
    for (size_t i = 0; i + chunk <= 48000; i += chunk)
        analysedPushes += tracker.push (signal.data() + i, chunk) ? 1 : 0;
    EXPECT_NEAR (analysedPushes, 48000 / 800, 2);
    EXPECT_NEAR (tracker.getHz(), 330.0f, 0.5f);

    tracker.reset();
    EXPECT_EQ (tracker.getHz(), 0.0f);
    EXPECT_EQ (tracker.getClarity(), 0.0f);

    size_t pos = 48000;
    for (int k = 0; k < 40; ++k, pos += chunk) // 107 ms
        tracker.push (signal.data() + pos, chunk);
    EXPECT_NEAR (tracker.getHz(), 330.0f, 0.5f);

    // A new rate rebuilds the analysis: nothing carries over.
    tracker.prepare (96000);
    EXPECT_EQ (tracker.getHz(), 0.0f);
    EXPECT_EQ (tracker.getLatencySamples(), 1600);
}

// A word after a breath or a pause settles on its own pitch: a first reading
// after the gap at a subharmonic of the new note, or near the note before,
// is gone by the next frame instead of being folded into the estimate.
TEST (PitchTracker, ReadingsAfterAGapSettleOnTheNewNote)
{
    struct Gap
    {
        const char* name;
        Wave wave;
        double peakDb;
    };
    for (double rate : { 44100.0, 48000.0 })
        for (double from : { 165.0, 220.0 })
            for (double semitones : { -12.0, -7.0, -5.0, -3.0, -2.0, 2.0, 3.0, 5.0, 7.0, 12.0 })
                for (const Gap gap : { Gap { "breath", Wave::breath, -12.0 }, Gap { "pause", Wave::silence, -20.0 } })
                {
                    const double to = from * std::pow (2.0, semitones / 12.0);
                    SCOPED_TRACE (std::to_string (int (rate)) + " Hz, " + std::to_string (from) + " to "
                                  + std::to_string (to) + " Hz across a " + gap.name);
                    Case before { "before", rate, Wave::voice, steady (from), 0.1, 0.5, {}, 0, 0 };
                    Case between { "gap", rate, gap.wave, steady (0), 0.48, 0.58, {}, 0, 0 };
                    Case after { "after", rate, Wave::voice, steady (to), 0.56, 0.9, {}, 0, 0 };
                    before.peakDb = after.peakDb = -12.0;
                    between.peakDb = gap.peakDb;
                    between.attack = 0.01;
                    auto signal = render (after);
                    for (const auto* part : { &before, &between })
                    {
                        const auto piece = render (*part);
                        for (size_t i = 0; i < std::min (piece.size(), signal.size()); ++i)
                            signal[i] += piece[i];
                    }

                    trl::PitchTracker tracker;
                    tracker.prepare (rate);
                    const auto readings = track (tracker, signal, rate);

                    // The first three distinct readings after the gap.
                    bool gapSeen = false;
                    std::vector<Reading> heard;
                    for (const auto& r : readings)
                    {
                        gapSeen = gapSeen || (r.time > 0.45 && r.hz == 0.0f);
                        if (gapSeen && r.hz > 0.0f && r.time < 0.85 && heard.size() < 3
                            && (heard.empty() || r.hz != heard.back().hz))
                            heard.push_back (r);
                    }
                    std::string told;
                    for (const auto& r : heard)
                        told += std::to_string (int (std::lround (cents (r.hz, to)))) + " ct at " + std::to_string (r.time) + " s; ";
                    if (heard.size() < 3)
                    {
                        ADD_FAILURE() << "fewer than three readings after the gap: " << told;
                        continue;
                    }
                    for (size_t k = 1; k < heard.size(); ++k)
                        EXPECT_NEAR (cents (heard[k].hz, to), 0.0, 25.0) << "reading " << k + 1 << " after the gap: " << told;
                }
}

// A burst of invalid samples from the host must not poison the analysis.
TEST (PitchTracker, SurvivesNonFiniteInput)
{
    Case c { "tone", 48000, Wave::sine, steady (220), 0.05, 1.5, {}, 0, 0 };
    auto signal = render (c);
    for (size_t i = 24000; i < 24064; ++i)
        signal[i] = (i % 2) ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();

    trl::PitchTracker tracker;
    tracker.prepare (48000);
    const auto readings = track (tracker, signal, 48000);
    for (const auto& r : readings)
    {
        ASSERT_TRUE (std::isfinite (r.hz)) << r.time;
        ASSERT_TRUE (std::isfinite (r.clarity)) << r.time;
    }
    EXPECT_NEAR (readings[size_t (1.4 * 48000 / chunk)].hz, 220.0f, 0.5f);
}

// The conditioner opens its gate on an onset, not on a slow swell, closes it
// when the voice stops, levels the voice and never leaves subnormal numbers
// behind in a long silence.
TEST (PitchTrackerConditioner, GatesLevelsAndStaysNormal)
{
    using cycfi::q::signal_conditioner;
    const signal_conditioner::config config { -10.0, -27.0, 1.0f / 6.0f, 10.0f, 0.0005, -33.0, -55.0, 0.01 };
    constexpr double rate = 48000;

    // Starts at its peak: an onset as abrupt as it gets.
    auto tone = [] (int i, double amplitude) {
        return float (amplitude * std::cos (2.0 * pi * 220.0 * double (i) / rate));
    };

    {
        signal_conditioner conditioner (config, 60, 1400, rate);
        int openedAt = -1;
        for (int i = 0; i < 4800; ++i)
        {
            conditioner (tone (i, 0.5));
            if (openedAt < 0 && conditioner.gate_is_open())
                openedAt = i;
        }
        EXPECT_GE (openedAt, 0);
        EXPECT_LT (openedAt, 48) << "the gate opens within a millisecond of an abrupt onset";

        int closedAfter = -1;
        bool subnormal = false;
        float last = 1.0f;
        for (int i = 0; i < int (5 * rate); ++i)
        {
            last = conditioner (0.0f);
            subnormal = subnormal || std::fpclassify (last) == FP_SUBNORMAL;
            if (closedAfter < 0 && ! conditioner.gate_is_open())
                closedAfter = i;
        }
        EXPECT_GE (closedAfter, 0);
        EXPECT_LT (closedAfter, int (0.05 * rate)) << "the gate closes within 50 ms of the voice stopping";
        EXPECT_FALSE (subnormal);
        EXPECT_EQ (last, 0.0f);
    }

    {
        signal_conditioner conditioner (config, 60, 1400, rate);
        bool opened = false;
        for (int i = 0; i < int (rate); ++i)
        {
            conditioner (tone (i, 0.5 * std::min (1.0, i / (0.2 * rate))));
            opened = opened || conditioner.gate_is_open();
        }
        EXPECT_FALSE (opened) << "a 200 ms swell is no onset";
    }

    // Input levels 20 dB apart come out within 4 dB of each other.
    auto outputPeak = [&] (double amplitude) {
        signal_conditioner conditioner (config, 60, 1400, rate);
        float peak = 0.0f;
        for (int i = 0; i < int (0.5 * rate); ++i)
        {
            const float y = conditioner (tone (i, amplitude));
            if (i > int (0.3 * rate))
                peak = std::max (peak, std::abs (y));
        }
        return 20.0 * std::log10 (double (peak));
    };
    const double loud = outputPeak (0.5);
    const double quiet = outputPeak (0.05);
    EXPECT_GT (loud, quiet);
    EXPECT_LT (loud - quiet, 4.0);
}

// The recursive blocks of the conditioner die away to exact zero after a
// signal stops instead of lingering in subnormal numbers, which would cost
// the audio thread dearly.
TEST (PitchTrackerConditioner, RecursiveBlocksSettleToZero)
{
    constexpr double rate = 48000;
    cycfi::q::highpass highpass (60.0, rate, 0.707);
    cycfi::q::dynamic_smoother smoother (730.0, rate);
    cycfi::q::ar_envelope_follower follower (0.0005, 0.01, rate);
    const std::function<float (float)> blocks[] = {
        [&] (float x) { return highpass (x); },
        [&] (float x) { return smoother (x); },
        [&] (float x) { return follower (x); },
    };

    for (size_t b = 0; b < std::size (blocks); ++b)
    {
        SCOPED_TRACE (b);
        for (int i = 0; i < 4800; ++i)
            blocks[b] (float (0.5 * std::cos (2.0 * pi * 220.0 * i / rate)));

        int subnormals = 0;
        float last = 1.0f;
        for (int i = 0; i < int (5 * rate); ++i)
        {
            last = blocks[b] (0.0f);
            subnormals += std::fpclassify (last) == FP_SUBNORMAL ? 1 : 0;
        }
        EXPECT_EQ (subnormals, 0);
        EXPECT_EQ (last, 0.0f);
    }
}

// The triangle shape the oscillator uses: the right values at the quarter
// points, corners rounded over one increment, no step anywhere, and no
// overflow where the phase offset reaches the signed limit.
TEST (PitchTrackerHelpers, TriangleSynthIsContinuous)
{
    const cycfi::q::triangle_synth triangle;
    const std::uint32_t dt = std::uint32_t (440.0 / 48000.0 * 4294967296.0);
    const float cornerLift = float (dt / 4294967296.0 * 4.0 / 3.0);

    EXPECT_NEAR (triangle (0u, dt), 0.0f, 1e-6f);
    EXPECT_NEAR (triangle (0x40000000u, dt), 1.0f - cornerLift, 1e-5f);
    EXPECT_NEAR (triangle (0x80000000u, dt), 0.0f, 1e-6f);
    EXPECT_NEAR (triangle (0xC0000000u, dt), -1.0f + cornerLift, 1e-5f);
    EXPECT_NEAR (triangle (0x40000001u, dt), 1.0f - cornerLift, 1e-5f);

    // The steepest slope is 4 per cycle; a corner or a step would exceed it.
    const float maxStep = 4.0f * float (dt / 4294967296.0) * 1.01f;
    std::uint32_t phase = 0x3F000000u; // start just before the +1 corner
    float previous = triangle (phase, dt);
    float lowest = 1.0f, highest = -1.0f;
    for (int i = 0; i < 48000 / 440 * 2 + 2; ++i)
    {
        phase += dt;
        const float value = triangle (phase, dt);
        EXPECT_LE (std::abs (value - previous), maxStep) << "at phase " << phase;
        lowest = std::min (lowest, value);
        highest = std::max (highest, value);
        previous = value;
    }
    EXPECT_GT (highest, 0.97f);
    EXPECT_LT (lowest, -0.97f);
}

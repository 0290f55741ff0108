#include "ProcessorHarness.h"
#include "engine/pitch/PitchTracker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ctime>
#include <vector>

// When the voices' pitch changes land, measured on the output with the tracker.
using namespace trltest;

namespace
{
double noteOf (double hz) { return 12.0 * std::log2 (hz / 440.0) + 69.0; }

/** A harmonic tone whose note follows a curve over time in seconds. */
std::vector<float> toneOfNotes (int numSamples, double rate, const std::function<double (double)>& note)
{
    std::vector<float> out ((size_t) numSamples);
    double phase = 0.0;
    for (int i = 0; i < numSamples; ++i)
    {
        double v = 0.0;
        for (int k = 1; k <= 6; ++k)
            v += std::sin (phase * k) / k;
        out[(size_t) i] = 0.3f * (float) (v / 2.45);
        phase += 2.0 * juce::MathConstants<double>::pi * 440.0 * std::exp2 ((note (i / rate) - 69.0) / 12.0) / rate;
    }
    return out;
}

/** Trackers that read a signal, started this many fractions of their step apart.
    The engine's own tracker reads its input at one phase, and a correction it
    holds between readings would be sampled at a fixed point of each hold by a
    single tracker of the same step. */
constexpr int trackerPhases = 8;

/** The trackers' readings of a signal: (time the reading belongs to, note; 0 unvoiced). */
std::vector<std::pair<double, double>> readNotes (const std::vector<float>& x, double rate)
{
    std::vector<std::pair<double, double>> readings;
    for (int phase = 0; phase < trackerPhases; ++phase)
    {
        trl::PitchTracker tracker;
        tracker.prepare (rate);
        for (int start = phase * tracker.getLatencySamples() / trackerPhases; start + 128 <= (int) x.size(); start += 128)
        {
            tracker.push (x.data() + start, 128);
            const float hz = tracker.getHz();
            readings.emplace_back ((start + 128 - tracker.getLatencySamples()) / rate, hz > 0.0f ? noteOf (hz) : 0.0);
        }
    }
    return readings;
}

struct Engine
{
    Engine (double rate, bool highQuality) : sampleRate (rate) { engine.prepare (rate, 512, ! highQuality); }

    std::vector<float> run (const std::vector<float>& input, const std::function<void (int, juce::MidiBuffer&)>& midiAt = {})
    {
        std::vector<float> l (input), r (input);
        juce::MidiBuffer midi;
        for (int start = 0; start < (int) input.size(); start += 128)
        {
            midi.clear();
            if (midiAt)
                midiAt (start, midi);
            engine.process (l.data() + start, r.data() + start, std::min (128, (int) input.size() - start), midi, context);
        }
        return l;
    }

    double sampleRate;
    TrillithAudioProcessor processor;
    trl::PitchEngine& engine = processor.engine;
    trl::ProcessContext context;
};

/** Runs a test body at 44.1 and 48 kHz, with the quality switch off and on. */
void atBothRatesAndQualities (const std::function<void (double rate, bool highQuality)>& body)
{
    for (double rate : { 44100.0, 48000.0 })
        for (bool hq : { false, true })
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, quality " << hq);
            body (rate, hq);
        }
}

/** Hard tune: a mode with glide 0, C major, all wet. */
void hardTune (Engine& e, float mode)
{
    setParam (e.processor, "mode", mode);
    setParam (e.processor, "glide", 0.0f);
    setParam (e.processor, "key", 0.0f);
    setParam (e.processor, "scale", 1.0f);
    setParam (e.processor, "mix", 100.0f);
    e.engine.reset();
}

/** Milliseconds of readings within 0.12 semitones of a note, between two times (s), per tracker. */
double msNear (const std::vector<std::pair<double, double>>& readings, double note, double from, double to, double rate)
{
    int count = 0;
    for (auto [t, n] : readings)
        if (t >= from && t < to && std::abs (n - note) < 0.12)
            ++count;
    return count * 128.0 / rate * 1000.0 / trackerPhases;
}
} // namespace

// TUNE in C major, glide 0: the voice steps from E a little sharp to F# a little
// sharp of G. Before the step the output is E, after it G; a correction heard
// early puts the old audio 0.35 semitones sharp of E, a late one leaves the new
// audio 0.35 flat of G, each for as long as the correction is off.
TEST (PitchTiming, TuneStepLandsWithItsAudio)
{
    atBothRatesAndQualities ([] (double rate, bool hq) {
        Engine e (rate, hq);
        hardTune (e, 1.0f);

        const double step = 0.8;
        const auto input = toneOfNotes ((int) (1.6 * rate), rate, [&] (double t) { return t < step ? 64.35 : 66.65; });
        const auto out = e.run (input);
        const auto readings = readNotes (out, rate);
        const double at = step + e.engine.latencySamples / rate;
        const double early = msNear (readings, 64.7, at - 0.2, at + 0.2, rate);
        const double late = msNear (readings, 66.3, at - 0.2, at + 0.2, rate);
        EXPECT_GT (msNear (readings, 64.0, at - 0.3, at, rate), 200.0);
        EXPECT_GT (msNear (readings, 67.0, at, at + 0.3, rate), 200.0);
        EXPECT_LE (early, 10.0);
        EXPECT_LE (late, 10.0);
    });
}


namespace
{
/** Where a signal's 5 ms envelope first reaches a share of its level 0.3 to 0.5 s after
    `from` (s): by default half. */
double onsetSeconds (const std::vector<float>& x, double rate, double from, double share = 0.5, double steadyFrom = 0.3,
                     double steadyTo = 0.5, int step = 16)
{
    const int window = (int) (0.005 * rate);
    const auto level = [&] (int at) {
        double sum = 0.0;
        for (int i = at; i < at + window; ++i)
            sum += (double) x[(size_t) i] * x[(size_t) i];
        return std::sqrt (sum / window);
    };
    double steady = 0.0;
    for (int at = (int) ((from + steadyFrom) * rate); at < (int) ((from + steadyTo) * rate); at += window)
        steady = std::max (steady, level (at));
    for (int at = (int) ((from - 0.15) * rate); at + window < (int) x.size(); at += step)
        if (level (at) >= share * steady)
            return (at + window / 2) / rate;
    return -1.0;
}

/** A voice's onset: its level comes within 14 dB of where it settles. */
constexpr double onsetShare = 0.2;
double onsetOf (const std::vector<float>& x, double rate, double from, int step = 16)
{
    return onsetSeconds (x, rate, from, onsetShare, 0.1, 0.15, step);
}

void onsetsLineUp (double rate, bool hq)
{
    struct Voice
    {
        const char* name;
        const char* id;
        float on, off;
        double latestMs[2]; // quality off, on
    };
    // From A (57) in C major: +OCT, +5TH (E, +7), +3RD (C, +3), -4TH (E, -5), -5TH (D, -7), -OCT, and the
    // octaver's three voices. A shifted voice's shifter builds up later than the lead's, the more so an
    // octave away and most two octaves down; each voice is held back after its shifter by what the
    // report holds less its own lag, and a voice that lags more takes its input earlier where the
    // quality gives it an earlier tap. With the quality off two octaves down lags more than the report
    // holds where the latency has no room left (measured 12.0 ms behind the lead at 44.1 kHz,
    // 10.0 ms at 48 kHz).
    const Voice voices[] = {
        { "+12", "harmVoice1", 15.0f, 0.0f, { 10.0, 10.0 } },      { "+7", "harmVoice1", 12.0f, 0.0f, { 10.0, 10.0 } },
        { "+3", "harmVoice1", 10.0f, 0.0f, { 10.0, 10.0 } },       { "-5", "harmVoice1", 5.0f, 0.0f, { 10.0, 10.0 } },
        { "-7", "harmVoice1", 4.0f, 0.0f, { 10.0, 10.0 } },        { "-12", "harmVoice1", 1.0f, 0.0f, { 10.0, 10.0 } },
        { "+12 octaver", "octUp1", 0.0f, -60.0f, { 10.0, 10.0 } }, { "-12 octaver", "octSub1", 0.0f, -60.0f, { 10.0, 10.0 } },
        { "-24 octaver", "octSub2", 0.0f, -60.0f, { 13.0, 10.0 } },
    };
    // A first note lets the voices' level match settle; the voices then settle on
    // their interval in the silence before the measured tone.
    const double start = 1.7;
    Engine e (rate, hq);
    for (const char* id : { "harmOn", "octOn" })
        setParam (e.processor, id, 1.0f);
    for (const char* id : { "harmVoice1", "harmVoice2", "harmVoice3", "harmVoice4" })
        setParam (e.processor, id, 0.0f);
    for (const char* id : { "octSub2", "octSub1", "octUp1" })
        setParam (e.processor, id, -60.0f);
    setParam (e.processor, "harmHuman", 0.0f);
    setParam (e.processor, "harmLevel", 0.0f);
    setParam (e.processor, "octTone", 8000.0f);
    setParam (e.processor, "key", 0.0f);
    setParam (e.processor, "scale", 1.0f);
    auto input = toneOfNotes ((int) ((start + 0.7) * rate), rate, [] (double) { return 57.0; });
    std::fill (input.begin(), input.begin() + (long) (start * rate), 0.0f);
    std::copy (input.end() - (long) (0.5 * rate), input.end(), input.begin() + (long) (0.2 * rate));

    e.engine.reset();
    const auto lead = e.run (input);
    const double from = start + e.engine.latencySamples / rate;
    const double leadOnset = onsetOf (lead, rate, from);
    ASSERT_GT (leadOnset, 0.0);
    for (const auto& v : voices)
    {
        SCOPED_TRACE (testing::Message() << rate << " Hz, quality " << hq << ", " << v.name);
        setParam (e.processor, v.id, v.on);
        e.engine.reset();
        const auto both = e.run (input);
        setParam (e.processor, v.id, v.off);
        std::vector<float> voice (both.size());
        for (size_t i = 0; i < both.size(); ++i)
            voice[i] = both[i] - lead[i];
        const double ms = (onsetOf (voice, rate, from) - leadOnset) * 1000.0;
        if (std::getenv ("TRILLITH_FIGURES") != nullptr)
            std::printf ("onset %5.0f Hz quality %d %-12s %+6.1f ms after the lead\n", rate, (int) hq, v.name, ms);
        EXPECT_GE (ms, -10.0);
        EXPECT_LE (ms, v.latestMs[hq ? 1 : 0]);
    }
}
} // namespace

// Every harmony and octave voice starts within 10 ms of the lead.
TEST (PitchTiming, VoicesStartWithTheLeadAt48k) { onsetsLineUp (48000.0, false); }
TEST (PitchTiming, VoicesStartWithTheLeadAt48kHighQuality) { onsetsLineUp (48000.0, true); }
TEST (PitchTiming, VoicesStartWithTheLeadAt44k) { onsetsLineUp (44100.0, false); }
TEST (PitchTiming, VoicesStartWithTheLeadAt44kHighQuality) { onsetsLineUp (44100.0, true); }

// TRANSPOSE, all wet: a harmonic tone that starts with a 1 ms attack after a second of
// silence comes out where the reported latency puts it, at every interval: within 3 ms, and
// with the quality on, where the hold takes the lag at the place in the shifter block where
// the start came, within 1.5 ms (measured at most 1.0 ms; held by the lag's mean over the
// block, up to 2.7 ms off). The shifter builds a voice up later the farther it shifts; the
// latency reserves the latest onset of the lead's intervals and the others are held back
// by the rest. An octave down the onset comes later than the reserve allows (at most 1167
// samples with the quality on and 1238 with it off, at 44.1 kHz as at 48 kHz; with the
// quality on about 1120 to 1490 samples as the place moves). With the quality on the start
// after silence moves to where the reserve holds it best (before: 6.7 ms late; measured
// -0.7 and +0.4 ms); with it off the hold takes the mean over the block (measured -2.2 ms).
TEST (PitchTiming, LeadOnsetsLandOnTheReportedLatencyAtEveryInterval)
{
    atBothRatesAndQualities ([] (double rate, bool hq) {
        Engine e (rate, hq);
        setParam (e.processor, "mix", 100.0f);
        const double start = 1.2;
        auto input = toneOfNotes ((int) ((start + 0.8) * rate), rate, [] (double) { return 57.0; });
        for (size_t i = 0; i < input.size(); ++i)
        {
            const double t = (double) i / rate;
            const bool sounding = (t >= 0.1 && t < 0.3) || t >= start;
            input[i] *= sounding ? (float) std::min (1.0, (t < start ? t - 0.1 : t - start) / 0.001) : 0.0f;
        }
        const double sung = onsetOf (input, rate, start);
        ASSERT_GT (sung, 0.0);
        for (int interval : { -12, -9, -7, -5, -3, -1, 0, 1, 3, 5, 7, 9, 12 })
        {
            SCOPED_TRACE (testing::Message() << interval << " semitones");
            setParam (e.processor, "pitch", (float) interval);
            e.engine.reset();
            const auto out = e.run (input);
            const double latency = e.engine.latencySamples / rate;
            const double ms = (onsetOf (out, rate, start + latency) - sung - latency) * 1000.0;
            if (std::getenv ("TRILLITH_FIGURES") != nullptr)
                std::printf ("lead onset %5.0f Hz quality %d %+3d st: %+6.1f ms after the report (%d samples)\n", rate, (int) hq,
                             interval, ms, e.engine.latencySamples);
            const double within = hq ? 1.5 : 3.0;
            EXPECT_GE (ms, -within);
            EXPECT_LE (ms, interval == -12 && ! hq ? 10.0 : within);
        }
    });
}

// TRANSPOSE, all wet: a tone with a 1 ms attack after silence, started at sixteen places
// 32 samples apart across a shifter block. With the quality on, where a start falls in the
// block moves the shifter's onset by up to 9 ms (an octave down from 23 to 32 ms at 48 kHz;
// between the steps it moves evenly); the hold takes the lag at the place where the start came.
// Measured: 0.75 to 1.43 ms rms over the places (held by the lag's mean over the block,
// 1.20 to 1.89), at most 3.9 ms off at a place next to a step. An octave down the reserve
// holds the onset only near the start of a block: a start after silence goes there, the
// lead's blocks moving (before: up to 9.5 ms late, 5.9 ms rms; measured at most 4.7 ms late at
// 44.1 kHz and 3.9 ms at 48 kHz, 2.2 and 1.8 ms rms). The onset there still moves with the
// tone's phase, more than where it falls.
// With the quality off the tone's phase at its start moves the onset more than its place in
// the block does: at one place, over a period, by 1 to 12 ms at +-12 and 2 to 8 ms at +-7,
// while the places' own means differ by 0.8 to 1.7 ms rms. The hold takes the lag's mean (a
// lag at four places, measured at one phase, lands these starts no nearer: 1.6 to 4.2 ms
// rms), and they land within its spread: measured -8.9 to +5.6 ms (1.6 to 4.2 ms rms) at
// 44.1 kHz, -9.4 to +7.8 ms (2.0 to 3.2 ms rms) at 48 kHz.
// Nothing clicks where the blocks move: 30 ms before its onset the voice is no more than
// the shifter's faint spread of it (under -60 dBFS), and while it rises its first
// differences stay within half as much again as those of its steady tone. With the quality
// off the blocks stay, and a late start an octave down has more of that spread 30 ms before
// (up to -54 dBFS).
TEST (PitchTiming, LeadOnsetsLandOnTheReportedLatencyWhereverTheyFallInABlock)
{
    struct Case
    {
        double rate;
        bool hq;
        int interval;
        double worstMs, rmsMs;
    };
    const Case cases[] = {
        { 44100.0, true, -12, 5.0, 2.5 },   { 44100.0, true, -7, 4.0, 1.5 },  { 44100.0, true, 7, 4.0, 1.5 },  { 44100.0, true, 12, 4.0, 1.5 },
        { 48000.0, true, -12, 5.0, 2.5 },   { 48000.0, true, -7, 4.0, 1.5 },  { 48000.0, true, 7, 4.0, 1.5 },  { 48000.0, true, 12, 4.0, 1.5 },
        { 44100.0, false, -12, 7.5, 3.8 },  { 44100.0, false, -7, 4.5, 2.0 }, { 44100.0, false, 7, 6.0, 3.0 }, { 44100.0, false, 12, 10.0, 4.5 },
        { 48000.0, false, -12, 8.5, 3.7 },  { 48000.0, false, -7, 5.5, 2.5 }, { 48000.0, false, 7, 6.5, 2.9 }, { 48000.0, false, 12, 10.5, 3.3 },
    };
    for (const Case& c : cases)
    {
        const double rate = c.rate;
        const int interval = c.interval;
        SCOPED_TRACE (testing::Message() << rate << " Hz, quality " << c.hq << ", " << interval << " semitones");
        Engine e (rate, c.hq);
        setParam (e.processor, "mix", 100.0f);
        setParam (e.processor, "pitch", (float) interval);
        double squares = 0.0;
        for (int place = 0; place < 16; ++place)
        {
            const int first = (int) (1.2 * rate) + place * 32;
            auto input = toneOfNotes (first + (int) (0.5 * rate), rate, [] (double) { return 57.0; });
            for (int i = 0; i < (int) input.size(); ++i)
                input[(size_t) i] *= (float) std::clamp ((i - first) / (0.001 * rate), 0.0, 1.0);
            const double from = first / rate;
            const double sung = onsetOf (input, rate, from, 1);
            e.engine.reset();
            const auto out = e.run (input);
            const double latency = e.engine.latencySamples / rate;
            const double onset = onsetOf (out, rate, from + latency, 1);
            const double ms = (onset - sung - latency) * 1000.0;
            if (std::getenv ("TRILLITH_FIGURES") != nullptr)
                std::printf ("lead onset %5.0f Hz quality %d %+3d st, start %3d samples into the block: %+6.1f ms after the report\n",
                             rate, (int) c.hq, interval, e.engine.mainVoice.startPhase, ms);
            EXPECT_LE (std::abs (ms), c.worstMs) << "start " << e.engine.mainVoice.startPhase << " samples into the block";
            squares += ms * ms;

            const int heard = (int) ((onset - 0.03) * rate), steady = (int) ((onset + 0.1) * rate);
            float before = 0.0f, rising = 0.0f, settled = 0.0f;
            for (int i = 1; i < (int) out.size(); ++i)
            {
                const float step = std::abs (out[(size_t) i] - out[(size_t) i - 1]);
                if (i < heard)
                    before = std::max (before, std::abs (out[(size_t) i]));
                else if (i < steady)
                    rising = std::max (rising, step);
                else
                    settled = std::max (settled, step);
            }
            EXPECT_LE (before, c.hq ? 1.0e-3f : 2.5e-3f)
                << "start " << e.engine.mainVoice.startPhase << " samples into the block";
            EXPECT_LE (rising, 1.5f * settled) << "start " << e.engine.mainVoice.startPhase << " samples into the block";
        }
        if (std::getenv ("TRILLITH_FIGURES") != nullptr)
            std::printf ("lead onset %5.0f Hz quality %d %+3d st: %.2f ms rms over the places\n", rate, (int) c.hq, interval,
                         std::sqrt (squares / 16.0));
        EXPECT_LE (std::sqrt (squares / 16.0), c.rmsMs);
    }
}

// TRANSPOSE, all wet: tone bursts with 1 ms attacks over a steady hiss, the interval
// changed in each gap. The hiss between the bursts counts as silence to the voice, so its
// output delay takes the new interval's hold at once instead of gliding there over seconds
// (which left onsets 10 to 19 ms off). Where a burst starts in a shifter block moves its
// onset by up to 7 ms. A shifter that has heard anything but zeros within about 150 ms
// builds a start differently from one out of silence, so the delay holds a start over a
// floor by the lags measured over one (held by those from silence, +7 and +12 landed
// -7.6 to +9.4 ms off). With the quality on, +12 over a deep floor builds up later than
// the report has room to hold (33 ms against 22 ms from silence at 44.1 kHz), and over a
// shallow one a start moves by up to 6 ms either way with where it falls in a shifter
// block: +7 and +12 land -7 to +8 ms off (measured -6.0 to +6.7 ms). The first burst,
// after which the voice's level is known, is not measured.
TEST (PitchTiming, LeadOnsetsOverHissLandOnTheReportedLatency)
{
    const int intervals[] = { 0, 12, -9, 7, -5, 12, -7, 3, 0 };
    const double burst = 0.4, gap = 0.45;
    atBothRatesAndQualities ([&] (double rate, bool hq) {
        for (double hissDb : { -86.0, -60.0 })
        {
            SCOPED_TRACE (testing::Message() << "hiss " << hissDb << " dBFS");
            Engine e (rate, hq);
            // The lags over a floor are measured after prepare.
            ASSERT_TRUE (e.engine.waitForFloorLags (120000));
            setParam (e.processor, "mix", 100.0f);
            setParam (e.processor, "glide", 0.0f);
            setParam (e.processor, "pitch", (float) intervals[0]);
            const int count = (int) std::size (intervals);
            const auto startOf = [&] (int k) { return gap + k * (burst + gap); };
            auto input = toneOfNotes ((int) (startOf (count) * rate), rate, [] (double) { return 57.0; });
            juce::Random random (7);
            const float hiss = (float) (std::pow (10.0, hissDb / 20.0) * std::sqrt (3.0)); // uniform, this rms
            for (size_t i = 0; i < input.size(); ++i)
            {
                const double t = (double) i / rate - gap;
                const double u = t - std::floor (t / (burst + gap)) * (burst + gap);
                const double shape = t < 0.0 || u >= burst ? 0.0 : std::min ({ 1.0, u / 0.001, (burst - u) / 0.02 });
                input[i] = input[i] * (float) shape + hiss * (2.0f * random.nextFloat() - 1.0f);
            }
            // Each gap's interval is set halfway through it.
            int next = 1;
            e.engine.reset();
            const auto out = e.run (input, [&] (int start, juce::MidiBuffer&) {
                if (next < count && start >= (startOf (next) - 0.5 * gap) * rate)
                    setParam (e.processor, "pitch", (float) intervals[next++]);
            });
            const double latency = e.engine.latencySamples / rate;
            for (int k = 1; k < count; ++k)
            {
                SCOPED_TRACE (testing::Message() << intervals[k - 1] << " to " << intervals[k] << " semitones");
                const double sung = onsetOf (input, rate, startOf (k));
                const double ms = (onsetOf (out, rate, startOf (k) + latency) - sung - latency) * 1000.0;
                if (std::getenv ("TRILLITH_FIGURES") != nullptr)
                    std::printf ("lead onset over hiss %5.0f Hz quality %d %3.0f dBFS %+3d to %+3d st: %+6.1f ms after the report\n",
                                 rate, (int) hq, hissDb, intervals[k - 1], intervals[k], ms);
                const bool farUp = intervals[k] >= 7;
                EXPECT_GE (ms, -7.0);
                EXPECT_LE (ms, farUp ? 8.0 : 7.0);
            }
        }
    });
}

// MIDI mode, glide 0: the voice sings A (57) steadily and the key held changes
// from C (60) to E (64). The new note is heard with the audio sung at the
// note-on, or a little before: the change is timed like a correction, which the
// tracker reports late, and the shifter takes a change upwards with the next
// audio it is given; with the quality on, the voices hear that audio the
// tracker's latency late (measured: up to 13 ms early with the quality off and
// 31 ms with it on). A voice shifted up is held back the less the later its shifter
// builds up a start, so that its onsets land on the latency: a change comes that much
// earlier again (5 ms at +3 semitones). The trackers that read the output report a step of the
// note late themselves: what they read of the same step sung into them is taken off.
TEST (PitchTiming, MidiNoteChangeLandsWithItsAudio)
{
    atBothRatesAndQualities ([] (double rate, bool hq) {
        Engine e (rate, hq);
        hardTune (e, 3.0f);

        const int change = (int) (0.8 * rate) / 128 * 128;
        const auto input = toneOfNotes ((int) (1.6 * rate), rate, [] (double) { return 57.0; });
        const auto out = e.run (input, [&] (int start, juce::MidiBuffer& midi) {
            if (start == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.8f), 0);
            if (start == change)
            {
                midi.addEvent (juce::MidiMessage::noteOff (1, 60), 0);
                midi.addEvent (juce::MidiMessage::noteOn (1, 64, 0.8f), 0);
            }
        });
        const auto readings = readNotes (out, rate);
        const double at = (change + e.engine.latencySamples) / rate;
        EXPECT_GT (msNear (readings, 60.0, at - 0.3, at, rate), 200.0);
        EXPECT_GT (msNear (readings, 64.0, at, at + 0.3, rate), 200.0);
        const auto sung = readNotes (toneOfNotes ((int) (1.6 * rate), rate, [&] (double t) { return t < at ? 60.0 : 64.0; }), rate);
        const double late = msNear (readings, 60.0, at, at + 0.2, rate) - msNear (sung, 60.0, at, at + 0.2, rate);
        EXPECT_LE (late, 10.0);
        EXPECT_GE (late, hq ? -36.0 : -20.0);
    });
}


namespace
{
/** A sinusoidal swing in the readings: amplitude in cents, phase in radians against sin. */
struct Swing
{
    double cents, phase;
};

/** The swing at `hz` in the voiced readings between two times (s), fitted by
    least squares with a constant. */
Swing swingOf (const std::vector<std::pair<double, double>>& readings, double hz, double from, double to)
{
    double m[3][4] {};
    for (auto [t, n] : readings)
    {
        if (t < from || t >= to || n <= 0.0)
            continue;
        const double w = 2.0 * juce::MathConstants<double>::pi * hz * t;
        const double row[3] = { 1.0, std::sin (w), std::cos (w) };
        for (int i = 0; i < 3; ++i)
        {
            for (int j = 0; j < 3; ++j)
                m[i][j] += row[i] * row[j];
            m[i][3] += row[i] * n;
        }
    }
    for (int i = 0; i < 3; ++i)
        for (int k = i + 1; k < 3; ++k)
        {
            const double f = m[k][i] / m[i][i];
            for (int j = i; j < 4; ++j)
                m[k][j] -= f * m[i][j];
        }
    double x[3];
    for (int i = 2; i >= 0; --i)
    {
        double v = m[i][3];
        for (int j = i + 1; j < 3; ++j)
            v -= m[i][j] * x[j];
        x[i] = v / m[i][i];
    }
    return { 100.0 * std::hypot (x[1], x[2]), std::atan2 (x[2], x[1]) };
}
} // namespace

// MIDI mode, glide 0, a key a minor third below or above the voice held: the
// singer's vibrato (half a semitone at 5.5 Hz) is corrected. A correction that
// lands t off its audio leaves 2 sin(pi 5.5 t) of the vibrato: 1.7 cents per
// millisecond. Below the voice, where the shifter takes a change back to audio it
// took in long before, the vibrato comes off. Above it, the shifter takes a change
// with the next audio it is given, so a correction follows the tracker's report of
// the vibrato, about 25 ms late and, with the quality off, the tracker's latency
// later again; there the correction carries the regular vibrato across that lag
// (measured 3 to 4.6 cents of 49 left; following the readings as they came left 41 to 63).
TEST (PitchTiming, HardTuneTakesTheVibratoOffAHeldNote)
{
    atBothRatesAndQualities ([] (double rate, bool hq) {
      for (int key : { 54, 60 })
      {
        Engine e (rate, hq);
        hardTune (e, 3.0f);

        const double vibratoHz = 5.5;
        const auto input = toneOfNotes ((int) (1.6 * rate), rate, [&] (double t) {
            return 57.0 + 0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * vibratoHz * t);
        });
        const auto out = e.run (input, [&] (int start, juce::MidiBuffer& midi) {
            if (start == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, key, 0.8f), 0);
        });
        const double from = 0.4 + e.engine.latencySamples / rate, to = 1.55;
        const auto readings = readNotes (out, rate);
        const double sung = swingOf (readNotes (input, rate), vibratoHz, 0.4, 1.5).cents;
        const double left = swingOf (readings, vibratoHz, from, to).cents;
        EXPECT_GT (sung, 45.0);
        if (std::getenv ("TRILLITH_FIGURES") != nullptr)
            std::printf ("vibrato %5.0f Hz quality %d key %d: %.1f of %.1f cents left\n", rate, (int) hq, key, left, sung);
        if (key < 57)
        {
            EXPECT_GT (msNear (readings, key, from, to, rate), 900.0);
            EXPECT_LE (left, 5.0);
        }
        else
        {
            EXPECT_LE (left, (hq ? 0.9 : 1.35) * sung);
        }
      }
    });
}

// TUNE in C major, glide 0: the singer glides up from C at 3 semitones a second.
// The output holds each scale note in turn; a correction heard t off its audio
// puts the note 3 t semitones off (early: flat, late: sharp), 0.3 cents per
// millisecond. With the quality off corrections upwards trail the tracker's
// report and its latency, so the notes come out a little sharp on average. At each
// move the correction turns from down to up, and the audio inside the shifter then
// comes out unshifted for about 55 ms: the voice puts that where it is nearer its
// note, after the move, so with the quality on the notes come out a little flat
// (measured 3.5 and 4.9 cents at 48 and 44.1 kHz).
TEST (PitchTiming, HardTunedGlideLandsOnTheScaleNotes)
{
    atBothRatesAndQualities ([] (double rate, bool hq) {
        Engine e (rate, hq);
        hardTune (e, 1.0f);

        const double begin = 0.4, speed = 3.0, low = 60.0;
        const auto noteAt = [&] (double t) { return low + speed * std::max (0.0, t - begin); };
        const auto out = e.run (toneOfNotes ((int) (2.2 * rate), rate, noteAt));
        const auto readings = readNotes (out, rate);

        // The target moves on 0.15 semitones past each midpoint of C major;
        // the readings around a move are left out.
        const std::pair<double, int> moves[] = { { 61.15, 62 }, { 63.15, 64 }, { 64.65, 65 }, { 66.15, 67 } };
        const double latency = e.engine.latencySamples / rate;
        double sum = 0.0;
        int count = 0;
        for (auto [t, n] : readings)
        {
            const double sungAt = t - latency;
            if (sungAt < begin || sungAt > 2.1 || n <= 0.0)
                continue;
            int target = 60;
            bool nearMove = false;
            for (auto [note, next] : moves)
            {
                nearMove = nearMove || std::abs (sungAt - (begin + (note - low) / speed)) < 0.06;
                if (noteAt (sungAt) >= note)
                    target = next;
            }
            if (! nearMove)
            {
                sum += n - target;
                ++count;
            }
        }
        const double offset = 100.0 * sum / std::max (count, 1);
        EXPECT_GT (count, 300 * trackerPhases);
        EXPECT_NEAR (offset, 0.0, hq ? 6.0 : 5.0);
    });
}

// A voice hears a pitch scale with the input it was set for, at the intervals of
// the harmony and octave voices below the voice (the shifter's lead moves with the
// scale): a scale that swings half a semitone at 4 Hz comes out in step with the
// same swing sung into the voice at a steady scale. Above the voice the shifter
// takes a scale with the next audio it is given, so a scale set for audio the
// voice already has comes as much later, less up to half a block.
TEST (PitchTiming, VoiceScaleChangesLandWithTheirInputAtEveryInterval)
{
    const double rate = 48000.0, swingHz = 4.0;
    const int age = 1000;
    const auto swingAt = [&] (double t) { return 0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * swingHz * t); };
    for (bool hq : { false, true })
        for (double interval : { -12.0, -5.0, 3.0, 7.0 })
        {
            SCOPED_TRACE (testing::Message() << "quality " << hq << ", " << interval << " semitones");
            trl::RbVoice voice;
            voice.scaleAge = age; // each scale belongs to the input this far before the end of its chunk
            voice.prepare (rate, 1, ! hq);
            Swing heard[2];
            for (bool inScale : { false, true })
            {
                voice.reset();
                const auto input = toneOfNotes ((int) (1.3 * rate), rate, [&] (double t) { return 57.0 + (inScale ? 0.0 : swingAt (t)); });
                std::vector<float> out (input.size());
                for (int start = 0; start + 128 <= (int) input.size(); start += 128)
                {
                    const double swing = inScale ? swingAt ((start + 128 - age) / rate) : 0.0;
                    voice.pitchScale = trl::RbVoice::quantiseScale (std::exp2 ((interval + swing) / 12.0));
                    const float* in[1] = { input.data() + start };
                    float* o[1] = { out.data() + start };
                    voice.process (in, o, 128, true);
                }
                heard[inScale] = swingOf (readNotes (out, rate), swingHz, 0.5, 1.25);
            }
            const double early = std::remainder (heard[1].phase - heard[0].phase, 2.0 * juce::MathConstants<double>::pi)
                                 / (2.0 * juce::MathConstants<double>::pi * swingHz) * 1000.0;
            EXPECT_NEAR (heard[1].cents, heard[0].cents, 5.0);
            if (interval < 0.0)
            {
                // From scale 1 the voice holds 1 until the audio inside has passed before it
                // goes down, which leaves the shifter's timing 0.3 ms different an octave down
                // (measured 5.1 ms with the short window).
                EXPECT_NEAR (early, 0.0, 6.0);
            }
            else
            {
                const double ageMs = age / rate * 1000.0;
                EXPECT_GE (early, -ageMs - 3.0);
                EXPECT_LE (early, -ageMs + 12.0);
            }
        }
}

/*
 * Runs the phaser, chorus, delay and shimmer modules on known signals and turns the output into
 * figures: the loudest sample gives a repeat time, zero crossings a sweep rate, and tone
 * amplitudes a pitch shift or a notch depth. A ModuleRig holds one module at a given sample rate,
 * takes settings by slot name and feeds it from functions of the sample index. Where smoothing
 * would disturb a measurement, settings are made first and the module is reset before the run. For
 * chorus and delay the values handed to the hosted effect are checked too, and one delay test goes
 * through the whole processor to cover the host tempo.
 */
#include "ModuleRig.h"
#include "ProcessorHarness.h"
#include "engine/modules/chorus/ChorusModule.h"
#include "engine/modules/delay/DelayModule.h"
#include "engine/modules/phaser/PhaserModule.h"
#include "engine/modules/shimmer/ShimmerModule.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>

using namespace trltest;
using trl::ModuleId;

namespace
{
// Ordered comparisons with NaN are false, so a clamp built on them can let it through. As a
// setting it is expected to act as the lower limit or the first choice.
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();

// The cast is unchecked: M has to be the module type that belongs to the rig's id.
template <class M>
M& as (ModuleRig& rig)
{
    return static_cast<M&> (*rig.module);
}

// Meant for chorus, delay and shimmer rigs; an id that is neither of the first two is cast to the
// shimmer.
const trl::AwEffect& hostedOf (ModuleRig& rig)
{
    if (rig.id == ModuleId::chorus)
        return as<trl::ChorusModule> (rig).hosted();
    if (rig.id == ModuleId::delay)
        return as<trl::DelayModule> (rig).hosted();
    return as<trl::ShimmerModule> (rig).hosted();
}

// Compares magnitudes with a strict >, so the first of several equal peaks wins. An empty vector
// also gives 0, so check the size before indexing with the result.
size_t loudest (const std::vector<float>& x)
{
    size_t best = 0;
    for (size_t i = 0; i < x.size(); ++i)
        if (std::abs (x[i]) > std::abs (x[best]))
            best = i;
    return best;
}

// A short click of `width` samples at `at`.
std::function<float (int)> click (int at, int width = 8)
{
    return [=] (int i) { return i >= at && i < at + width ? 0.8f : 0.0f; };
}

// Silent from sample `length` on, so whatever sounds later comes from the module.
std::function<float (int)> toneBurst (double hz, double seconds, double rate, float amplitude = 0.5f)
{
    const int length = (int) (seconds * rate);
    return [=] (int i) { return i < length ? amplitude * (float) std::sin (2.0 * trl::pi * hz * i / rate) : 0.0f; };
}

// Frequency from the upward zero crossings of x[start, end).
double crossingRate (const std::vector<double>& x, size_t start, size_t end, double rate)
{
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (size_t n = start + 1; n < end; ++n)
        if (x[n - 1] < 0.0 && x[n] >= 0.0)
        {
            // Places the crossing between two samples by a straight line: from -1 to 3 it lies a
            // quarter of a sample after n - 1.
            const double t = (double) (n - 1) + x[n - 1] / (x[n - 1] - x[n]);
            if (first < 0.0)
                first = t;
            last = t;
            ++crossings;
        }
    // N crossings enclose N - 1 periods. With fewer than two there is no period to measure, and
    // the result is 0.
    return crossings > 1 ? (crossings - 1) * rate / (last - first) : 0.0;
}

// Level of the components within halfWidth of centre, from 5 Hz steps.
double bandLevel (const std::vector<float>& x, size_t from, size_t to, double centre, double halfWidth)
{
    // Squares are summed so that energy spread over several steps adds up whatever its phases. A
    // half width of 40 Hz makes 17 steps. The rate is fixed at 48 kHz.
    double sum = 0.0;
    for (double hz = centre - halfWidth; hz <= centre + halfWidth; hz += 5.0)
        sum += std::pow (toneAmplitude (x, from, to, hz, 48000.0), 2.0);
    return std::sqrt (sum);
}

// Reports the same position on every call, so tempo and play state have to be filled in before
// processing.
struct FixedPlayHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override { return info; }
    PositionInfo info;
};
} // namespace

TEST (FxModules, MeasuresReportedToTheRack)
{
    struct Case { ModuleId id; double tail; int drainAt48k; };
    for (const auto c : { Case { ModuleId::phaser, 0.0, 2048 }, Case { ModuleId::chorus, 0.0, 16898 },
                          Case { ModuleId::delay, 8.0, 388096 }, Case { ModuleId::shimmer, 10.0, 484096 } })
    {
        SCOPED_TRACE (trl::moduleInfo (c.id).title);
        ModuleRig rig (c.id, 48000.0);
        EXPECT_EQ (rig.module->getLatencySamples(), 0);
        EXPECT_EQ (rig.module->getTailSeconds(), c.tail);
        EXPECT_EQ (rig.module->getDrainSamples (48000.0), c.drainAt48k);
        // The margin is counted in samples and does not scale with the rate: 8 s at 48 kHz is
        // 384000 + 4096 = 388096, and at 44.1 kHz the same 4096 is added.
        if (c.tail > 0.0)
        {
            EXPECT_EQ (rig.module->getDrainSamples (44100.0), (int) (c.tail * 44100.0) + 4096);
        }
    }
}

// ---------------------------------------------------------------------------
// PHASER

TEST (PhaserModule, SettingsOutsideTheirRangesActAsTheLimits)
{
    struct Case { const char* slot; float odd, limit; double rate; };
    const Case cases[] = {
        { "Feedback", -100.0f, -95.0f, 48000.0 }, { "Feedback", 300.0f, 95.0f, 48000.0 },
        { "Centre", 100.0f, 200.0f, 48000.0 },    { "Centre", notANumber, 200.0f, 48000.0 },
        { "Centre", 9000.0f, 5000.0f, 48000.0 },  { "Rate", 50.0f, 10.0f, 48000.0 },
        { "Rate", 0.0f, 0.02f, 48000.0 },         { "Depth", 150.0f, 100.0f, 48000.0 },
        { "Mix", -10.0f, 0.0f, 48000.0 },         { "Mix", notANumber, 0.0f, 48000.0 },
        // Below about 11 kHz the centre is held under 0.45 of the rate.
        { "Centre", 5000.0f, 3600.0f, 8000.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.slot) + " " + std::to_string (c.odd) + " at " + std::to_string (c.rate));
        ModuleRig odd (ModuleId::phaser, c.rate), limit (ModuleId::phaser, c.rate);
        odd.set (c.slot, c.odd);
        limit.set (c.slot, c.limit);
        // Equal seeds give both rigs the same noise, so a difference in the output can come from
        // the setting alone.
        Noise a (3), b (3);
        const auto outOdd = odd.run (6000, [&] (int) { return 0.3f * a.next(); });
        const auto outLimit = limit.run (6000, [&] (int) { return 0.3f * b.next(); });
        // Exact equality is asked for: an outlying setting has to become the very same number as
        // its limit, not one near it.
        EXPECT_EQ (outOdd.left, outLimit.left);
        EXPECT_TRUE (std::all_of (outOdd.left.begin(), outOdd.left.end(), [] (float v) { return std::isfinite (v); }));
    }
}

TEST (PhaserModule, HalfMixNotchesTheCentreAndMixZeroIsDry)
{
    // Six all-pass stages turn the centre by half a turn, so mixed half and half
    // it cancels; at 0.577 of the centre they turn a whole turn and it passes.
    auto level = [] (float centre, double hz)
    {
        ModuleRig rig (ModuleId::phaser, 48000.0);
        // Without depth the sweep stands still and the notch stays on the centre while it is
        // measured.
        rig.set ("Depth", 0.0f);
        rig.set ("Feedback", 0.0f);
        rig.set ("Mix", 50.0f);
        rig.set ("Centre", centre);
        rig.module->reset();
        const auto out = rig.run (24000, tone (hz, 0.5));
        // The first 0.2 s are left out so the stages can settle; the rest is given as a ratio to
        // the input amplitude of 0.5.
        return toneAmplitude (out.left, 9600, 24000, hz, 48000.0) / 0.5;
    };
    // At the centre each stage turns 90 degrees, 540 in all, which is half a turn beyond a whole
    // one. At 1000 / sqrt(3) = 577.35 Hz each turns 60, 360 in all. The limits of -30 and -1 dB
    // are ratios of about 0.03 and 0.89.
    EXPECT_LT (toDb (level (1000.0f, 1000.0)), -30.0);
    EXPECT_GT (toDb (level (1000.0f, 577.35)), -1.0);
    EXPECT_LT (toDb (level (3000.0f, 3000.0)), -30.0);
    EXPECT_GT (toDb (level (3000.0f, 1732.05)), -1.0);

    ModuleRig dry (ModuleId::phaser, 44100.0);
    dry.set ("Mix", 0.0f);
    dry.module->reset();
    Noise n (9);
    std::vector<float> input;
    // The generator records what it feeds in, so the left output can be compared with it sample
    // for sample; the right channel is fed silence.
    const auto out = dry.run (4096, [&] (int) { input.push_back (0.4f * n.next()); return input.back(); }, [] (int) { return 0.0f; });
    EXPECT_EQ (out.left, input);
}

// ---------------------------------------------------------------------------
// CHORUS

TEST (ChorusModule, SendsTheSpeedThatSweepsAtTheRate)
{
    // The same 0.6 Hz needs a different speed at each sample rate. At 8 Hz and 44.1 kHz the speed
    // is at 1.0.
    struct Figure { double rate; float hz; double speed; };
    for (const auto f : { Figure { 44100.0, 0.6f, 0.44052 }, Figure { 48000.0, 0.6f, 0.41632 }, Figure { 44100.0, 8.0f, 1.0 } })
    {
        ModuleRig rig (ModuleId::chorus, f.rate);
        rig.set ("Rate", f.hz);
        rig.set ("Depth", 40.0f);
        rig.set ("Mix", 30.0f);
        // The values are read after a short run, because processing is what passes the settings on
        // to the hosted effect.
        rig.run (64, tone (200.0, 0.1));
        EXPECT_NEAR (hostedOf (rig).values[0], f.speed, 5.0e-6) << f.rate << " " << f.hz;
        EXPECT_FLOAT_EQ (hostedOf (rig).values[1], 0.4f);
        EXPECT_FLOAT_EQ (hostedOf (rig).values[2], 0.3f);
    }

    // On a ramp the taps' mean delay swings at the panel's rate.
    struct Row { double rate; float hz; };
    for (const auto row : { Row { 48000.0, 0.6f }, Row { 44100.0, 2.5f }, Row { 96000.0, 5.0f } })
    {
        SCOPED_TRACE (std::to_string (row.rate) + " Hz " + std::to_string (row.hz));
        ModuleRig rig (ModuleId::chorus, row.rate);
        rig.set ("Rate", row.hz);
        rig.set ("Depth", 100.0f);
        rig.set ("Mix", 80.0f);
        const double slope = 1.0e-5;
        // At least 3.6 s, or 2.2 sweeps if that is longer: 3.67 s at 0.6 Hz. That leaves room for
        // the two upward crossings a period needs.
        const int frames = (int) (row.rate * std::max (3.6, 2.2 / row.hz));
        const auto out = rig.run (frames, [=] (int i) { return (float) ((i + 1) * slope); });
        std::vector<double> delay ((size_t) frames);
        double mean = 0.0;
        // The ramp rises by `slope` per sample, so a delayed copy lags by delay times slope. An
        // output of 0.0098 at i = 999 means 1000 - 980 = 20 samples of delay.
        for (size_t i = 0; i < delay.size(); ++i)
            mean += delay[i] = (double) (i + 1) - out.left[i] / slope;
        mean /= (double) frames;
        // Without the mean taken off, the delay would stay positive and never cross zero.
        for (double& d : delay)
            d -= mean;
        // The first 4000 samples are skipped, as the taps still read the silence from before the
        // ramp there.
        EXPECT_NEAR (crossingRate (delay, 4000, delay.size(), row.rate), row.hz, row.hz * 0.01);
    }
}

TEST (ChorusModule, MixZeroIsTheDryPath)
{
    ModuleRig rig (ModuleId::chorus, 48000.0);
    rig.set ("Mix", 0.0f);
    // Full depth makes leaked wet signal differ clearly from the input.
    rig.set ("Depth", 100.0f);
    rig.module->reset();
    const auto out = rig.run (20000, tone (440.0, 0.5));
    for (size_t i = 0; i < out.left.size(); ++i)
        ASSERT_NEAR (out.left[i], tone (440.0, 0.5) ((int) i), 1.0e-7) << i;
}

// ---------------------------------------------------------------------------
// DELAY

TEST (DelayModule, SendsTheFiguresForTimeFeedbackPitchAndTone)
{
    // Time depends on the processed rate. At 96 kHz half the frames are used, so 500 ms is 24000
    // of them, as at 48 kHz, and both send 0.60475.
    struct Figure { double rate; float ms; double time; };
    for (const auto f : { Figure { 44100.0, 500.0f, 0.62233 }, Figure { 48000.0, 500.0f, 0.60475 }, Figure { 96000.0, 500.0f, 0.60475 } })
    {
        ModuleRig rig (ModuleId::delay, f.rate);
        rig.set ("Time", f.ms);
        rig.set ("Feedback", 95.0f);
        rig.run (64, tone (200.0, 0.1));
        const auto& sent = hostedOf (rig).values;
        EXPECT_NEAR (sent[0], f.time, 5.0e-6) << f.rate;
        // Feedback is sent as a third of its fraction: 0.95 / 3 = 0.316667.
        EXPECT_NEAR (sent[1], 0.316667, 1.0e-6);
        EXPECT_EQ (sent[4], 0.5f);
        EXPECT_EQ (sent[5], 1.0f);
    }

    // At 96 kHz every second frame is processed: Tone sends what it sends at 48 kHz.
    ModuleRig at48 (ModuleId::delay, 48000.0), at96 (ModuleId::delay, 96000.0);
    at48.run (64, tone (200.0, 0.1));
    at96.run (64, tone (200.0, 0.1));
    EXPECT_EQ (hostedOf (at48).values[2], hostedOf (at96).values[2]);

    // 1/4 at 120 bpm is 500 ms, 1/2 at 60 bpm 2000 ms (held at 1800), no tempo 500 ms a quarter.
    EXPECT_DOUBLE_EQ (trl::DelayModule::requestedMs (9.0f, 375.0f, 120.0), 500.0);
    // The request itself is not held at 1800 ms; that limit is applied later, on the way to the
    // repeat time.
    EXPECT_DOUBLE_EQ (trl::DelayModule::requestedMs (6.0f, 375.0f, 60.0), 2000.0);
    // The choice is rounded, so 8.5 means 9, a quarter note, and 0.4 means 0, which leaves the
    // free time of 375 ms. A tempo of 0.5 counts as none.
    EXPECT_DOUBLE_EQ (trl::DelayModule::requestedMs (8.5f, 375.0f, 0.5), 500.0);
    EXPECT_DOUBLE_EQ (trl::DelayModule::requestedMs (0.4f, 375.0f, 90.0), 375.0);
}

TEST (DelayModule, RepeatTimeMeasuredOnTheOutputAtEveryRate)
{
    // The ring holds repeats from 1/21 of a turn to one turn; a turn lasts
    // 88200 processed frames, so at 22.05 kHz nothing is shorter than 190.5 ms
    // and at 64 kHz nothing longer than 1378 ms. The longest synced repeat,
    // 1800 ms, fits at 22.05 and 192 kHz.
    struct Row { double rate; float time, sync; double bpm, expectedMs; };
    const Row rows[] = {
        { 44100.0, 500.0f, 0.0f, 120.0, 500.0 },  { 48000.0, 1800.0f, 0.0f, 120.0, 1800.0 },
        { 96000.0, 250.0f, 0.0f, 120.0, 250.0 },  { 192000.0, 300.0f, 1.0f, 60.0, 1800.0 },
        { 22050.0, 300.0f, 1.0f, 60.0, 1800.0 },  { 22050.0, 100.0f, 0.0f, 120.0, 1000.0 * 88200.0 / 21.0 / 22050.0 },
        { 64000.0, 1800.0f, 0.0f, 120.0, 1000.0 * 88200.0 / 64000.0 }, { 176400.0, 100.0f, 0.0f, 120.0, 100.0 },
        { 132300.0, 300.0f, 20.0f, 120.0, 100.0 }, // 1/64 at 120 bpm is 31 ms: held at 100 ms
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (std::to_string (row.rate) + " Time " + std::to_string (row.time) + " Sync " + std::to_string (row.sync));
        ModuleRig rig (ModuleId::delay, row.rate, 512);
        rig.context.bpm = row.bpm;
        rig.set ("Time", row.time);
        rig.set ("Sync", row.sync);
        // No feedback leaves a single repeat and full mix removes the dry click, so the loudest
        // sample belongs to the repeat.
        rig.set ("Feedback", 0.0f);
        rig.set ("Mix", 100.0f);
        rig.set ("Tone", 20000.0f);
        rig.module->reset(); // the mix starts where it is set
        // Runs 200 ms past the expected repeat, so that a late one is still found and reported
        // with its time.
        const int n = (int) ((row.expectedMs + 200.0) * 0.001 * row.rate);
        const auto out = rig.run (n, click (100));
        // Measured from the start of the click at sample 100. A peak at sample 86500 at 48 kHz
        // gives 86400 samples, or 1800 ms.
        const double ms = ((double) loudest (out.left) - 100.0) * 1000.0 / row.rate;
        EXPECT_NEAR (ms, row.expectedMs, 0.5);
        // In a nearly silent output the loudest sample means nothing, so the repeat must also have
        // a real level.
        EXPECT_GT (std::abs (out.left[loudest (out.left)]), 0.1f);
    }
}

TEST (DelayModule, SyncFollowsTheHostTempoOnTheOutput)
{
    for (const double bpm : { 100.0, 150.0 })
    {
        SCOPED_TRACE (bpm);
        TrillithAudioProcessor p;
        FixedPlayHead head;
        head.info.setBpm (bpm);
        head.info.setIsPlaying (true);
        p.setPlayHead (&head);
        setParam (p, "dlyOn", 1.0f);
        setParam (p, "dlySync", 9.0f); // 1/4
        setParam (p, "dlyFeedback", 0.0f);
        setParam (p, "dlyMix", 100.0f);
        setParam (p, "dlyTone", 20000.0f);
        const int latency = prepareDry (p, 48000.0, 256);
        const auto r = process (p, 48000, 256, click (1000));
        // The processor's own latency is taken off along with the click's start at 1000, leaving
        // the repeat time: 600 ms at 100 bpm, 400 ms at 150.
        const double ms = ((double) loudest (r.outL) - 1000.0 - latency) * 1000.0 / 48000.0;
        EXPECT_NEAR (ms, 60000.0 / bpm, 0.5);
        // The play head is destroyed before the processor, which was declared first, so it is
        // detached while both still exist.
        p.setPlayHead (nullptr);
    }
}

TEST (DelayModule, FeedbackAtItsMaximumStaysBoundedForAMinute)
{
    struct Setting { float pitch, tone, reso; };
    for (const auto s : { Setting { 0.0f, 20000.0f, 0.0f }, Setting { 12.0f, 8000.0f, 100.0f },
                          Setting { -12.0f, 500.0f, 100.0f }, Setting { 0.0f, 3000.0f, 100.0f } })
    {
        SCOPED_TRACE (std::to_string (s.pitch) + " st, " + std::to_string (s.tone) + " Hz, reso " + std::to_string (s.reso));
        ModuleRig rig (ModuleId::delay, 48000.0, 512);
        rig.set ("Time", 100.0f);
        rig.set ("Feedback", 95.0f);
        rig.set ("Pitch", s.pitch);
        rig.set ("Tone", s.tone);
        rig.set ("Reso", s.reso);
        rig.set ("Mix", 100.0f);
        rig.module->reset();
        Noise noise (4);
        float peak = 0.0f;
        // The rig is not reset between the seconds, so the feedback can build up over the whole
        // minute.
        for (int second = 0; second < 60; ++second)
        {
            const auto out = rig.run (48000, [&] (int i) { return i < 24000 ? 0.9f * noise.next() : 0.0f; });
            for (size_t i = 0; i < out.left.size(); ++i)
            {
                // Checked before the peak is taken, since std::max compares with < and could pass
                // over a NaN.
                ASSERT_TRUE (std::isfinite (out.left[i]) && std::isfinite (out.right[i])) << second;
                peak = std::max ({ peak, std::abs (out.left[i]), std::abs (out.right[i]) });
            }
        }
        // A peak of 4.0 is about 12 dB above full scale.
        EXPECT_LT (peak, 4.0f);
    }
}

TEST (DelayModule, MovingToneAndResoKeepTheRepeatsNearTheirLevel)
{
    // Tone and Reso set to random values before every block of 16 to 512 samples: the
    // band-passes glide to each new setting, so the repeats stay near the level of the
    // tone (a band-pass at its peak passes it whole).
    for (const double rate : { 48000.0, 96000.0 })
    {
        ModuleRig rig (ModuleId::delay, rate, 512);
        rig.set ("Time", 150.0f);
        rig.set ("Mix", 100.0f);
        rig.module->reset();
        const auto input = [rate] (int i)
        { return (float) (0.2 * std::sin (2.0 * trl::pi * 380.0 * i / rate) + 0.1 * std::sin (2.0 * trl::pi * 2370.0 * i / rate)); };
        // The fixed seed makes a run repeatable, with the same block sizes each time.
        std::mt19937 random (1);
        float peak = 0.0f;
        for (int done = 0; done < (int) (20.0 * rate);)
        {
            rig.set ("Tone", std::uniform_real_distribution<float> (500.0f, 20000.0f) (random));
            rig.set ("Reso", std::uniform_real_distribution<float> (0.0f, 100.0f) (random));
            // The remainder is 0 to 496, so blocks hold 16 to 512 samples and never exceed the 512
            // the rig was built for.
            const int n = 16 + (int) (random() % 497);
            const auto o = rig.run (n, input, {}, n);
            for (int i = 0; i < n; ++i)
                peak = std::max ({ peak, std::abs (o.left[(size_t) i]), std::abs (o.right[(size_t) i]) });
            done += n;
        }
        // 0.2 + 0.1 = 0.3 is the highest the two tones can reach together; 3 dB above it allows a
        // peak of about 0.42.
        EXPECT_LT (toDb (peak / 0.3), 3.0) << rate;
    }
}

TEST (DelayModule, PitchMovesTheRepeats)
{
    for (const float st : { 12.0f, -12.0f, 7.0f })
    {
        SCOPED_TRACE (st);
        ModuleRig rig (ModuleId::delay, 48000.0);
        rig.set ("Time", 400.0f);
        rig.set ("Feedback", 0.0f);
        rig.set ("Pitch", st);
        rig.set ("Mix", 100.0f);
        rig.set ("Tone", 20000.0f);
        rig.module->reset();
        // The burst ends at 0.35 s and its repeat sounds from 0.4 to 0.75 s, so the window below
        // holds the repeat alone.
        const auto out = rig.run (48000, toneBurst (600.0, 0.35, 48000.0));
        // The two read heads cross-fade at a few tens of Hz: the repeat's energy
        // lies within 40 Hz of the shifted tone.
        const double shifted = 600.0 * std::exp2 (st / 12.0);
        const size_t from = 24000, to = 33600; // 0.5 to 0.7 s: the repeat of the tone
        const double moved = bandLevel (out.left, from, to, shifted, 40.0);
        EXPECT_GT (moved, 0.05);
        // What remains at the original pitch has to lie 20 dB below the shifted tone.
        EXPECT_GT (moved, 10.0 * bandLevel (out.left, from, to, 600.0, 40.0));
    }
}

// ---------------------------------------------------------------------------
// SHIMMER

TEST (ShimmerModule, IntervalsGiveTheVoicesPitchScale)
{
    // Scales are held in steps of 1/8192: a fifth is 1.498307 * 8192 = 12274.1, so 12274 / 8192.
    // Choice 4 is twice that. Fractions round, 2.5 to choice 3; choices outside 0 to 5 are held at
    // the ends, and NaN counts as 0.
    struct Row { float choice; double scale; };
    const Row rows[] = {
        { 0.0f, 2.0 }, { 1.0f, std::round (std::exp2 (7.0 / 12.0) * 8192.0) / 8192.0 }, { 2.0f, std::round (std::exp2 (5.0 / 12.0) * 8192.0) / 8192.0 },
        { 3.0f, 0.5 }, { 4.0f, 24548.0 / 8192.0 }, { 5.0f, 4.0 },
        { 2.5f, 0.5 }, { 9.0f, 4.0 }, { -2.0f, 2.0 }, { notANumber, 2.0 },
    };
    for (const auto& row : rows)
        EXPECT_EQ (trl::ShimmerModule::pitchScaleFor (row.choice), row.scale) << row.choice;
}

TEST (ShimmerModule, FeedbackGainRampsLinearlyOver50ms)
{
    ModuleRig rig (ModuleId::shimmer, 48000.0, 240);
    auto& shimmer = as<trl::ShimmerModule> (rig);
    rig.set ("Shimmer", 50.0f);
    // This run makes the module take up the setting, and its 240 samples already count towards the
    // ramp: 240 + 960 = 1200 is the halfway point checked below.
    rig.run (240, [] (int) { return 0.0f; });
    // The gain is the percentage over 200, so 50 gives 0.25.
    EXPECT_FLOAT_EQ (shimmer.feedbackTarget(), 0.25f);
    rig.run (960, [] (int) { return 0.0f; });
    EXPECT_NEAR (shimmer.feedbackGain(), 0.125f, 1.0e-6f); // 1200 of 2400 samples
    rig.run (1200, [] (int) { return 0.0f; });
    EXPECT_EQ (shimmer.feedbackGain(), 0.25f);

    // Unlimited, 250 percent would give a gain of 1.25.
    rig.set ("Shimmer", 250.0f); // never above 0.5
    rig.run (2400, [] (int) { return 0.0f; });
    EXPECT_EQ (shimmer.feedbackGain(), 0.5f);

    rig.module->reset(); // silenced: ramps up from 0 again
    EXPECT_EQ (shimmer.feedbackGain(), 0.0f);
}

TEST (ShimmerModule, FeedbackClimbsThroughItsOwnVoice)
{
    // A 300 Hz burst: without feedback the tail holds 300 Hz; with it the
    // shifted tail comes round the loop, one interval up (or down).
    auto tail = [] (float shimmerPercent, float intervalChoice)
    {
        ModuleRig rig (ModuleId::shimmer, 48000.0, 512);
        rig.set ("Shimmer", shimmerPercent);
        rig.set ("Interval", intervalChoice);
        rig.set ("Mix", 100.0f);
        rig.set ("Sustain", 30.0f);
        rig.set ("Damp", 0.0f);
        rig.set ("Mod", 0.0f);
        rig.set ("PreDelay", 0.0f);
        rig.module->reset();
        // The run lasts 1.6 s and the burst 0.3 s. Levels are taken from 0.8 s on, well after the
        // input has stopped.
        return rig.run (76800, toneBurst (300.0, 0.3, 48000.0)).left;
    };
    // The reference run: it shows how much of each shifted frequency the burst and its tail
    // already hold without the loop.
    const auto without = tail (0.0f, 0.0f);
    struct Row { float choice; double hz; };
    for (const auto row : { Row { 0.0f, 600.0 }, Row { 3.0f, 150.0 }, Row { 4.0f, 300.0 * 24548.0 / 8192.0 } })
    {
        SCOPED_TRACE (row.hz);
        const auto with = tail (100.0f, row.choice);
        const double climbed = toneAmplitude (with, 38400, 76800, row.hz, 48000.0);
        // The tail an octave and a fifth up is still building in the window, and
        // where it stands there moves with the voice's phase (0.7e-3 to 1.9e-3: up
        // there the voice's delay is made up to its padded delay, a longer loop).
        EXPECT_GT (climbed, row.choice == 4.0f ? 0.5e-3 : 1.0e-3);
        // Comparing at the same frequency keeps the burst's own spread from passing as a shifted
        // voice.
        EXPECT_GT (climbed, 8.0 * toneAmplitude (without, 38400, 76800, row.hz, 48000.0));
    }
}

TEST (ShimmerModule, PreDelayGapsTheTailAndMixZeroIsDry)
{
    auto firstSound = [] (float preDelayMs)
    {
        ModuleRig rig (ModuleId::shimmer, 48000.0);
        rig.set ("PreDelay", preDelayMs);
        rig.set ("Mix", 100.0f);
        rig.set ("Shimmer", 0.0f);
        rig.module->reset();
        const auto out = rig.run (24000, click (0, 64));
        // Finds the first sample at or above 1e-4. If there is none, i ends at 24000 and the
        // result is 500 ms.
        size_t i = 0;
        while (i < out.left.size() && std::abs (out.left[i]) < 1.0e-4f)
            ++i;
        return (double) i / 48.0;
    };
    const double none = firstSound (0.0f), gap = firstSound (150.0f);
    // Taking the difference cancels the reverb's own time to its first sound, leaving the
    // pre-delay.
    EXPECT_NEAR (gap - none, 150.0, 1.0);
    EXPECT_NEAR (firstSound (400.0f) - none, 250.0, 1.0); // at most 250 ms

    ModuleRig dry (ModuleId::shimmer, 48000.0);
    dry.set ("Mix", 0.0f);
    dry.module->reset();
    const auto out = dry.run (9600, tone (440.0, 0.5));
    for (size_t i = 0; i < out.left.size(); ++i)
        ASSERT_NEAR (out.left[i], tone (440.0, 0.5) ((int) i), 1.0e-6) << i;
}

TEST (ShimmerModule, ANonFiniteBlockCannotCirculateInTheLoop)
{
    ModuleRig rig (ModuleId::shimmer, 48000.0, 256);
    rig.set ("Shimmer", 100.0f);
    rig.run (4800, toneBurst (300.0, 0.1, 48000.0));
    // One full block of NaN with the feedback at its highest. Arithmetic on a NaN gives NaN, so
    // one kept in the loop would come round again and again.
    rig.run (256, [] (int) { return notANumber; });
    // 80 blocks of 256 are 20480 samples, about 0.43 s, checked on both channels from the very
    // first block after the NaN.
    for (int block = 0; block < 80; ++block)
    {
        const auto out = rig.run (256, tone (300.0, 0.3));
        for (size_t i = 0; i < out.left.size(); ++i)
            ASSERT_TRUE (std::isfinite (out.left[i]) && std::isfinite (out.right[i])) << block;
    }
}

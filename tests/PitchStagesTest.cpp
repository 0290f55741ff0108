/*
 * Checks three pitch-side stages of the engine, the drive, the vibrato and the doubler, through
 * the audio they return and the parameter values they last sent to their effects. Most tests set
 * parameters on a rig, feed a synthetic tone, silence or an impulse straight into one stage in
 * 128-sample chunks, then compare the buffers or the fade and drain counters. The vibrato's rate,
 * depth and onset are instead measured over whole engine runs. Stages keep state between chunks,
 * so the order of parameter changes, resets and feeds matters, and sines that continue a signal
 * take an offset to stay in phase.
 */
#include "EngineRig.h"

#include <gtest/gtest.h>

using namespace trltest;

namespace
{
// Peak absolute difference over the length of a, so b must be at least as long. Two empty vectors
// give 0.
float largestDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    float d = 0.0f;
    for (size_t i = 0; i < a.size(); ++i)
        d = std::max (d, std::abs (a[i] - b[i]));
    return d;
}

// Offset is the index of the first sample in a longer wave, so successive buffers join without a
// jump: 128 samples at offset 2048 carry on from a 2048-sample buffer.
std::vector<float> sineWave (int n, double hz, float amp = 0.3f, int offset = 0)
{
    std::vector<float> x ((size_t) n);
    for (int i = 0; i < n; ++i)
        x[(size_t) i] = amp * (float) std::sin (2.0 * juce::MathConstants<double>::pi * hz * (i + offset) / engineRate);
    return x;
}

// Runs one stage directly over a signal in chunks of 128.
template <class Stage>
void runStage (std::vector<float>& l, std::vector<float>& r, Stage&& stage)
{
    // The last chunk takes whatever is left, so 200 samples run as 128 and then 72. The length
    // comes from l, and r must match it.
    for (size_t start = 0; start < l.size(); start += 128)
        stage (l.data() + start, r.data() + start, (int) std::min<size_t> (128, l.size() - start));
}

// Rate of a pitch modulation and its peak-to-peak swing in cents, from the tracker's
// readings between two times.
struct Modulation
{
    double rateHz = 0.0, swingCents = 0.0;
};

// Turns the tracker's readings into cents, then takes the rate from crossings of their mean and
// the swing from their extremes. With fewer than 16 pitched readings in the window both results
// stay 0.
Modulation modulationOf (const std::vector<float>& x, double from, double to)
{
    trl::PitchTracker tracker;
    tracker.prepare (engineRate);
    std::vector<double> cents;
    // Only whole chunks are tracked; a shorter tail is dropped.
    for (int start = 0; start + 128 <= (int) x.size(); start += 128)
    {
        tracker.push (x.data() + start, 128);
        const double t = (start + 128) / engineRate;
        // A reading of 0 has no logarithm, so it is skipped. The 220 Hz reference shifts all
        // readings equally and cancels out of both results.
        if (t >= from && t < to && tracker.getHz() > 0.0f)
            cents.push_back (1200.0 * std::log2 (tracker.getHz() / 220.0));
    }
    Modulation m;
    if (cents.size() < 16)
        return m;
    double mean = 0.0;
    for (double c : cents)
        mean += c;
    mean /= (double) cents.size();
    // Half a cycle between neighbouring crossings of the mean.
    std::vector<size_t> crossings;
    for (size_t i = 1; i < cents.size(); ++i)
        if ((cents[i - 1] < mean) != (cents[i] < mean))
            crossings.push_back (i);
    // Three crossings span one full cycle, the least that gives a rate, and the check also keeps
    // the subtraction and division valid. At 5.5 Hz crossings lie about 34 readings apart: 15 of
    // them make 7 cycles over some 477 readings, or 1.27 s, which gives 5.5 again.
    if (crossings.size() >= 3)
        m.rateHz = (double) (crossings.size() - 1) / 2.0 / ((double) (crossings.back() - crossings.front()) * 128.0 / engineRate);
    const auto [lo, hi] = std::minmax_element (cents.begin(), cents.end());
    m.swingCents = *hi - *lo;
    return m;
}
} // namespace

TEST (PitchStages, DriveSendsItsCurves)
{
    struct Case { float drive, amount, outLevel, dryWet; };
    // The amount is a tenth of the drive, and dry/wet follows the drive up to 1. In the last three
    // rows the level fits (1 + 4a²)^-0.75 for amount a, so 0.35 gives 1.49^-0.75. At 0.5 the level
    // is lower than that formula gives, 2.24^-0.75 instead of 2^-0.75.
    const Case cases[] = {
        { 5.0f, 0.5f, 0.546153f, 1.0f },
        { 10.0f, 1.0f, (float) std::pow (std::pow (1.6, 6) * 1.4, -0.75), 1.0f },
        { 0.5f, 0.05f, (float) std::pow (1.01, -0.75), 0.5f },
        { 3.5f, 0.35f, (float) std::pow (1.49, -0.75), 1.0f },
        { 2.0f, 0.2f, (float) std::pow (1.16, -0.75), 1.0f },
    };
    ResetRig rig;
    auto& drive = rig.engine.drive;
    // Fatal on failure, because the effect is dereferenced in the loop below.
    ASSERT_NE (drive.effect, nullptr);
    EXPECT_EQ (drive.values[1], 0.0f); // the engine mixes itself: no high-pass
    EXPECT_EQ (rig.engine.vibrato.values[4], 1.0f);
    EXPECT_EQ (rig.engine.doubler.values[1], 1.0f);

    // Only the sent values are checked, so silence will do as input. At 48 kHz the ramp lasts 1440
    // samples, which 2048 outlast for each new drive.
    std::vector<float> l (2048), r (2048);
    for (const auto& c : cases)
    {
        rig.set ("drive", c.drive);
        runStage (l, r, [&] (float* a, float* b, int n) { rig.engine.runDrive (a, b, n); }); // past the 30 ms ramp
        EXPECT_FLOAT_EQ (drive.values[0], c.amount) << c.drive;
        EXPECT_NEAR (drive.values[2], c.outLevel, 1e-6f) << c.drive;
        EXPECT_FLOAT_EQ (drive.values[3], c.dryWet) << c.drive;
        // The recorded value must also be what the effect instance itself holds.
        EXPECT_FLOAT_EQ (drive.effect->getParameter (2), drive.values[2]);
    }
}

TEST (PitchStages, DriveFadesInFromRestAndDoesNothingAtRest)
{
    ResetRig live, bare;
    bare.engine.drive.effect.reset(); // no instance: the stage passes the voice
    auto a = sineWave (4096, 220.0, 0.8f), b = a;
    std::vector<float> ar = a, br = b;
    runStage (a, ar, [&] (float* x, float* y, int n) { live.engine.runDrive (x, y, n); });
    runStage (b, br, [&] (float* x, float* y, int n) { bare.engine.runDrive (x, y, n); });
    EXPECT_EQ (a, b); // at 0 the effect is never run

    // Turned up, the drive ramps over 30 ms and blends in through its dry/wet.
    live.set ("drive", 5.0f);
    // Offset 4096 continues the sine already fed to the live rig.
    std::vector<float> l = sineWave (128, 220.0, 0.8f, 4096), r = l;
    const auto dry = l;
    live.engine.runDrive (l.data(), r.data(), 128);
    // One chunk covers 128 of the ramp's 1440 samples, so the drive has reached about 0.444 of its
    // 5, and below 1 the dry/wet equals it.
    EXPECT_NEAR (live.engine.drive.values[3], 5.0f * 128.0f / 1440.0f, 1e-5f);
    EXPECT_GT (largestDifference (l, dry), 1e-4f);
    EXPECT_LT (largestDifference (l, r), 1e-5f); // the sides differ by their dither only

    // Back to 0: after the ramp the stage leaves the signal and the effect alone.
    live.set ("drive", 0.0f);
    std::vector<float> rest = sineWave (2048, 220.0), restR = rest;
    runStage (rest, restR, [&] (float* x, float* y, int n) { live.engine.runDrive (x, y, n); });
    // Read after the ramp has ended, so any later send with another value would show up as a
    // change.
    const float lastSent = live.engine.drive.values[3];
    std::vector<float> after = sineWave (512, 220.0), afterR = after;
    const auto untouched = after;
    runStage (after, afterR, [&] (float* x, float* y, int n) { live.engine.runDrive (x, y, n); });
    // Exact equality, so even dither on the resting signal would fail here.
    EXPECT_EQ (after, untouched);
    EXPECT_EQ (live.engine.drive.values[3], lastSent);
}

TEST (PitchStages, DriveUnitVoicingIsPerChannelOnlyWhenUnlinked)
{
    struct Case { int unit; bool linked; bool sidesDiffer; bool differsFromNeutral; };
    // The neutral row must stay first: its output becomes the reference for the others, and it is
    // compared with itself.
    const Case cases[] = { { 5, true, false, false }, { 2, true, false, true }, { 2, false, true, true }, { 1, false, true, true } };

    std::vector<float> neutral;
    for (const auto& c : cases)
    {
        ResetRig rig;
        // 5 is this table's mark for the neutral row and is stored as 0.
        rig.processor.unitCharacter.unit.store (c.unit == 5 ? 0 : c.unit);
        rig.processor.unitCharacter.linked.store (c.linked);
        rig.set ("drive", 10.0f);
        rig.engine.reset();
        auto l = sineWave (2048, 220.0, 0.9f), r = l;
        runStage (l, r, [&] (float* x, float* y, int n) { rig.engine.runDrive (x, y, n); });
        if (neutral.empty())
            neutral = l;
        // The sides differ by their dither only, unless voiced apart.
        EXPECT_EQ (largestDifference (l, r) > 1e-4f, c.sidesDiffer) << c.unit << " " << c.linked << " " << largestDifference (l, r);
        EXPECT_EQ (largestDifference (l, neutral) > 1e-4f, c.differsFromNeutral) << c.unit << " " << c.linked;
    }
}

TEST (PitchStages, VibratoSwingsThePitchAtItsRate)
{
    struct Case { float rate; bool sync; double bpm; double expectedHz; };
    // Synced at 120 bpm, 8 Hz is four cycles a beat. The same division at 20 bpm would be 1.33 Hz,
    // yet 2 Hz is expected, so a lower limit applies.
    const Case cases[] = { { 5.5f, false, 120.0, 5.5 }, { 3.0f, true, 120.0, 8.0 }, { 3.0f, true, 20.0, 2.0 } };

    EngineRig rig (false);
    rig.set ("vibOn", 1.0f);
    rig.set ("vibDepth", 100.0f);
    // With no onset wait and no rise, the depth is already full when the measured window opens at
    // 0.4 s.
    rig.set ("vibOnset", 0.0f);
    rig.set ("vibRise", 0.0f);
    rig.set ("vibHuman", 0.0f);
    const auto input = harmonicTone ((int) (1.8 * engineRate), [] (double) { return 220.0; });
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.expectedHz);
        rig.set ("vibRate", c.rate);
        rig.set ("vibSync", c.sync ? 1.0f : 0.0f);
        rig.context.bpm = c.bpm;
        // Each case starts afresh, so the previous rate's modulation doesn't run into the next
        // measurement.
        rig.engine.reset();
        rig.run (input);
        const auto m = modulationOf (rig.outL, 0.4, 1.8);
        EXPECT_NEAR (m.rateHz, c.expectedHz, 0.12 * c.expectedHz);
        EXPECT_GT (m.swingCents, 120.0); // +-100 cents, as the tracker sees it
        EXPECT_LT (m.swingCents, 260.0);
    }

    // Off, the voice holds still.
    rig.set ("vibOn", 0.0f);
    rig.engine.reset();
    rig.run (input);
    EXPECT_LT (modulationOf (rig.outL, 0.6, 1.8).swingCents, 15.0);
}

TEST (PitchStages, VibratoWaitsForTheOnsetAndRises)
{
    EngineRig rig (false);
    rig.set ("vibOn", 1.0f);
    rig.set ("vibOnset", 250.0f);
    rig.set ("vibRise", 400.0f);
    rig.engine.reset();
    const auto input = harmonicTone ((int) (1.2 * engineRate), [] (double) { return 220.0; });

    // The depth sent after every chunk, and the chunk the voice was first heard in.
    std::vector<float> depth;
    int firstVoiced = -1;
    // The callback runs before its chunk is processed, so at start 128 it sees the results of
    // chunk 0. That is why the first call is skipped and the voiced chunk is start / 128 - 1.
    rig.run (input, input, 128, [&] (int start, juce::MidiBuffer&) {
        if (start == 0)
            return;
        depth.push_back (rig.engine.vibrato.values[1]);
        if (firstVoiced < 0 && rig.engine.displayInputNote.load() > 0.0f)
            firstVoiced = start / 128 - 1;
    });
    ASSERT_GE (firstVoiced, 0);
    // Times count from the first voiced chunk and round down to whole chunks: 240 ms is 11520
    // samples, or 90 chunks later.
    const auto at = [&] (double ms) { return depth[(size_t) firstVoiced + (size_t) (ms * 0.001 * engineRate / 128.0)]; };
    const float full = depth.back();
    EXPECT_GT (full, 0.05f);
    EXPECT_LE (at (240.0), 0.0f);
    EXPECT_GT (at (280.0), 0.0f);
    // 450 ms is 200 ms into the 400 ms rise. The depth follows the cube root of the progress, so
    // half the time already gives about 0.79 of full depth.
    EXPECT_NEAR (at (450.0) / full, std::cbrt (0.5f), 0.05f); // halfway through the rise
    EXPECT_LT (at (600.0), full);
    // Onset and rise end together at 650 ms, after which the depth must be exactly steady.
    EXPECT_EQ (at (680.0), full);
}

TEST (PitchStages, StagesFadeOverFifteenMillisecondsAndDrain)
{
    struct Case { const char* on; int drain; };
    const Case cases[] = { { "vibOn", 16512 }, { "dblOn", 8320 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.on);
        EngineRig rig (false);
        const bool isVibrato = juce::String (c.on) == "vibOn";
        auto& fade = isVibrato ? rig.engine.vibratoFade : rig.engine.doublerFade;
        const auto stage = [&] (float* l, float* r, int n) {
            if (isVibrato)
                rig.engine.runVibrato (l, r, n, true);
            else
                rig.engine.runDoubler (l, r, n);
        };
        EXPECT_EQ (fade.gain.getPosition(), 0.0f);
        rig.set (c.on, 1.0f);
        auto l = sineWave (2048, 220.0), r = l;
        runStage (l, r, stage);
        EXPECT_EQ (fade.gain.getPosition(), 1.0f); // 720 samples of fade, after the vibrato's wait
        // While the stage is on, the drain counter stands at its full length, ready for the
        // switch-off.
        EXPECT_EQ (fade.drainLeft, c.drain);

        // Off: 15 ms of fade, then silence fed to the effect while the signal passes untouched.
        rig.set (c.on, 0.0f);
        int fed = 0;
        for (int chunk = 0; fade.drainLeft > 0 || fade.gain.getPosition() > 0.0f; ++chunk)
        {
            auto cl = sineWave (128, 220.0, 0.3f, 2048 + chunk * 128), cr = cl;
            const auto before = cl;
            // Taken before the stage runs, since the chunk in which the fade reaches 0 still
            // belongs to the fade. 720 samples end inside the sixth chunk, and counting starts
            // with the seventh.
            const bool draining = fade.gain.getPosition() <= 0.0f;
            stage (cl.data(), cr.data(), 128);
            if (draining)
            {
                fed += 128;
                ASSERT_EQ (cl, before) << chunk;
            }
            // Stops a stage that never comes to rest; the longer drain needs about 135 chunks with
            // its fade.
            ASSERT_LT (chunk, 400);
        }
        // The drain runs in whole chunks, so its length is rounded up to a multiple of 128. 16512
        // is exactly 129 chunks.
        EXPECT_EQ (fed, (c.drain + 127) / 128 * 128);

        // Rested, and on again: a fresh fade from 0, which the vibrato begins only once its
        // effect has been fed the voice for longer than its sweep reaches back.
        auto idle = sineWave (128, 220.0), idleR = idle;
        const auto idleBefore = idle;
        stage (idle.data(), idleR.data(), 128);
        EXPECT_EQ (idle, idleBefore);
        EXPECT_LE (fade.drainLeft, 0);
        rig.set (c.on, 1.0f);
        int waited = 0;
        // The count includes the chunk in which the fade starts. The doubler leaves after one
        // chunk, with 128 of 720 samples faded in.
        for (; fade.gain.getPosition() <= 0.0f; waited += 128)
        {
            stage (idle.data(), idleR.data(), 128);
            ASSERT_LT (waited, 4096);
        }
        if (isVibrato)
            EXPECT_GE (waited, 512);
        else
            EXPECT_NEAR (fade.gain.getPosition(), 128.0f / 720.0f, 1e-4f);
    }
}

TEST (PitchStages, DoublerRestartsWithoutTheVoiceItHeardBefore)
{
    // The drain empties the takes' delay and the effect at every rate: switched on again
    // over silence, nothing of the voice it had before comes back.
    for (const double rate : { 48000.0, 96000.0, 192000.0 })
    {
        SCOPED_TRACE (rate);
        TrillithAudioProcessor processor;
        auto& e = processor.engine;
        e.prepare (rate, 512, true);
        setParam (processor, "dblOn", 1.0f);
        setParam (processor, "dblDelay", 60.0f);
        setParam (processor, "dblTone", 20000.0f);
        // Feeds one chunk of sine and returns the loudest sample on either side. At amplitude 0
        // the input is silent, so whatever is returned came out of the stage itself.
        const auto chunk = [&] (float amplitude, int at)
        {
            std::vector<float> l (128), r (128);
            for (int i = 0; i < 128; ++i)
                l[(size_t) i] = r[(size_t) i] = amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * (at + i) / rate);
            e.runDoubler (l.data(), r.data(), 128);
            const std::vector<float> none (128, 0.0f);
            return std::max (largestDifference (l, none), largestDifference (r, none));
        };
        int at = 0;
        // 0.3 s of voice is five times the 60 ms delay, so the delay is full of it before the
        // switch-off.
        for (; at < (int) (0.3 * rate); at += 128)
            chunk (0.5f, at);
        setParam (processor, "dblOn", 0.0f);
        for (int n = 0; e.doublerFade.gain.getPosition() > 0.0f || e.doublerFade.drainLeft > 0; ++n, at += 128)
        {
            chunk (0.0f, at);
            ASSERT_LT (n, 1000);
        }
        chunk (0.0f, at);
        setParam (processor, "dblOn", 1.0f);
        float loudest = 0.0f;
        // Listening for 0.2 s covers the 60 ms delay more than three times, long enough for
        // anything left in it to come out.
        for (int n = 0; n < (int) (0.2 * rate) / 128; ++n)
            loudest = std::max (loudest, chunk (0.0f, at));
        EXPECT_LT (loudest, 0.005f); // the effect's input stage still settles; the voice was at 0.5
    }
}

TEST (PitchStages, DoublerAddsDelayedTakesToTheLead)
{
    struct Case { float delayMs; float levelDb; int delaySamples; };
    // Delay samples are milliseconds times 48, so 20 ms is 960.
    const Case cases[] = { { 20.0f, -6.0f, 960 }, { 0.0f, 0.0f, 0 }, { 60.0f, -12.0f, 2880 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.delayMs);
        EngineRig rig (false);
        rig.set ("dblOn", 1.0f);
        rig.set ("dblDelay", c.delayMs);
        rig.set ("dblLevel", c.levelDb);
        rig.set ("dblTone", 20000.0f);
        rig.engine.reset();
        rig.engine.doubler.effect.reset(); // the takes as the stage makes them, without the effect

        std::vector<float> l (4096, 0.0f), r (4096, 0.0f);
        // A single impulse on both sides makes the output the lead at sample 0 plus the take's own
        // response.
        l[0] = r[0] = 1.0f;
        runStage (l, r, [&] (float* a, float* b, int n) { rig.engine.runDoubler (a, b, n); });

        // The lead untouched, the take late by the delay at the set level.
        if (c.delaySamples > 0)
        {
            EXPECT_EQ (l[0], 1.0f);
            for (int i = 1; i < c.delaySamples; ++i)
                ASSERT_EQ (l[(size_t) i], 0.0f) << i;
        }
        double energySum = 0.0;
        int peak = 0;
        for (int i = 0; i < 4096; ++i)
        {
            const float take = l[(size_t) i] - (i == 0 ? 1.0f : 0.0f);
            // A signed sum, not squares: it gives the take's overall gain even if its impulse is
            // smeared over several samples. A level of -6 dB should sum to about 0.501.
            energySum += take;
            if (std::abs (take) > std::abs (l[(size_t) peak] - (peak == 0 ? 1.0f : 0.0f)))
                peak = i;
        }
        EXPECT_NEAR (peak, c.delaySamples, 2);
        EXPECT_NEAR (energySum, std::pow (10.0, c.levelDb / 20.0), 1e-3);
        EXPECT_EQ (l, r);
    }

    // With the effect, spread 0 folds the two takes to one mono take; full spread keeps them apart.
    for (float spread : { 0.0f, 100.0f })
    {
        EngineRig rig (false);
        rig.set ("dblOn", 1.0f);
        rig.set ("dblSpread", spread);
        rig.engine.reset();
        auto l = harmonicTone (8192, [] (double) { return 200.0; }), r = l;
        runStage (l, r, [&] (float* a, float* b, int n) { rig.engine.runDoubler (a, b, n); });
        // Compared exactly, so at spread 0 the two sides must match sample for sample, and at 100
        // at least one sample must differ.
        EXPECT_EQ (l == r, spread == 0.0f) << spread;
    }
}

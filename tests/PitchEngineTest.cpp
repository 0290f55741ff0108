#include "EngineRig.h"
#include "SongJudge.h"
#include "engine/pitch/Scales.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <numeric>
#include <random>

using namespace trltest;


TEST (PitchEngine, ModesMoveTheVoiceToTheirNote)
{
    struct Case
    {
        const char* name;
        bool highQuality;
        int mode;
        float pitch, fine;
        int key, scale;
        double fromHz, toHz;  // input pitch glides from one to the other over the signal
        int midiNote;         // -1 for none
        double expectedHz;
    };
    const Case cases[] = {
        { "TRANSPOSE +7 st", true, 0, 7.0f, 0.0f, 0, 1, 220.0, 220.0, -1, 220.0 * std::exp2 (7.0 / 12.0) },
        { "TRANSPOSE -5 st +30 ct", false, 0, -5.0f, 30.0f, 0, 1, 220.0, 220.0, -1, 220.0 * std::exp2 (-4.7 / 12.0) },
        { "TUNE sharp A to A in C major", true, 1, 0.0f, 0.0f, 0, 1, noteHz (57.3), noteHz (57.3), -1, noteHz (57) },
        { "TUNE flat E to E in C major", false, 1, 0.0f, 0.0f, 0, 1, noteHz (63.65), noteHz (63.65), -1, noteHz (64) },
        { "TUNE C+40 ct to C# in D major", false, 1, 0.0f, 0.0f, 2, 1, noteHz (60.4), noteHz (60.4), -1, noteHz (61) },
        { "ROBOT -12 holds a glide on C4", false, 2, -12.0f, 0.0f, 0, 1, 200.0, 250.0, -1, noteHz (60) },
        { "ROBOT +0 -20 ct on C5", false, 2, 0.0f, -20.0f, 0, 1, 250.0, 200.0, -1, noteHz (71.8) },
        { "MIDI follows the held D4", false, 3, 0.0f, 0.0f, 0, 1, 220.0, 220.0, 62, noteHz (62) },
    };

    const int length = (int) (1.4 * engineRate);
    for (bool hq : { false, true })
    {
        EngineRig rig (hq);
        for (const auto& c : cases)
        {
            if (c.highQuality != hq)
                continue;
            SCOPED_TRACE (c.name);
            rig.set ("mode", (float) c.mode);
            rig.set ("pitch", c.pitch);
            rig.set ("fine", c.fine);
            rig.set ("key", (float) c.key);
            rig.set ("scale", (float) c.scale);
            rig.engine.reset();

            const auto input = harmonicTone (length, [&] (double t) { return c.fromHz + (c.toHz - c.fromHz) * t / 1.4; });
            rig.run (input, input, 512, [&] (int start, juce::MidiBuffer& midi) {
                if (start == 0 && c.midiNote >= 0)
                    midi.addEvent (juce::MidiMessage::noteOn (1, c.midiNote, 0.8f), 0);
            });

            // Two windows: a glide must be held on one note in both. Under a gliding
            // input the correction trails by its own glide ramp (24.5 ms at the
            // default), about 7 cents at this speed, so a glide gets a little more room;
            // with the quality off an upward correction also trails by the tracker's
            // latency and report (about 43 ms, 17 cents here).
            const double tolerance = c.fromHz == c.toHz ? 8.0 : hq ? 10.0 : 20.0;
            for (const auto& window : { std::pair<double, double> { 0.7, 1.0 }, std::pair<double, double> { 1.05, 1.35 } })
            {
                const double hz = medianPitch (rig.outL, window.first, window.second);
                ASSERT_GT (hz, 0.0) << window.first;
                EXPECT_NEAR (centsBetween (hz, c.expectedHz), 0.0, tolerance) << window.first << " s: " << hz << " Hz";
            }
            EXPECT_EQ (rig.outL, rig.outR);
        }
    }
}

TEST (PitchEngine, DryAndWetLineUpAtTheReportedLatency)
{
    for (bool hq : { false, true })
    {
        EngineRig rig (hq);
        std::mt19937 random (7);
        std::uniform_real_distribution<float> noise (-0.2f, 0.2f);
        std::vector<float> input ((size_t) (0.8 * engineRate));
        for (auto& v : input)
            v = noise (random);
        rig.run (input);

        // Unshifted, the wet voice is the input, late by exactly the latency.
        const int latency = rig.engine.latencySamples;
        int bestLag = -1;
        double best = 0.0;
        for (int lag = latency - 300; lag <= latency + 300; ++lag)
        {
            double sum = 0.0;
            for (size_t i = (size_t) latency + 2000; i < input.size(); ++i)
                sum += (double) rig.outL[i] * input[i - (size_t) lag];
            if (sum > best)
                best = sum, bestLag = lag;
        }
        EXPECT_NEAR (bestLag, latency, 1) << "quality " << hq;
    }
}

TEST (PitchEngine, LatencyIsThePaddedVoiceDelayPlusTheTrackerInHighQuality)
{
    EngineRig rig (false);
    const auto& e = rig.engine;
    const int padded = e.mainVoice.paddedDelay;
    // The voices are held back after their shifters by what the latency reserves for the
    // latest onset of a lead shifted up to an octave: about 25 ms.
    EXPECT_GT (e.onsetReserve, (int) (0.015 * engineRate));
    EXPECT_LE (e.onsetReserve, (int) (0.026 * engineRate));
    EXPECT_EQ (e.latencySamples, padded + e.onsetReserve);
    EXPECT_EQ (e.trackerLatency, 0);
    EXPECT_TRUE (e.lowLatency);
    for (const auto& v : e.harmonyVoices)
        EXPECT_EQ (v.paddedDelay, padded);
    for (const auto& v : e.octaveVoices)
    {
        EXPECT_EQ (v.paddedDelay, padded);
        EXPECT_GE (v.paddedDelay, v.measuredDelay);
    }

    // With the quality on the voices hear the input as late as the tracker reports
    // a change of pitch: its latency and the rest it measures. The main voice's bend
    // line adds its centre, and the other voices are delayed by as much.
    rig.prepare (true);
    EXPECT_FALSE (e.lowLatency);
    EXPECT_EQ (e.trackerLatency, e.reportDelay);
    EXPECT_GT (e.reportDelay, e.tracker.getLatencySamples());
    const int bend = e.bendLine.centreDelay();
    EXPECT_GT (bend, 0);
    EXPECT_EQ (e.latencySamples, e.mainVoice.paddedDelay + bend + e.reportDelay + e.onsetReserve);
    for (const auto& v : e.harmonyVoices)
        EXPECT_EQ (v.paddedDelay, e.mainVoice.paddedDelay + bend);
    EXPECT_GT (e.latencySamples, padded);
    EXPECT_LE (e.latencySamples, 7000);
}

// The shifter's onset lags are about as many samples at 44.1 kHz as at 48 kHz: at every rate
// up to 48 kHz the latency holds them within 7000 samples with the quality on and 3900 with
// it off (at 44.1 kHz 6865 and 3900).
TEST (PitchEngine, LatencyStaysUnderItsCeilingAtRatesUpTo48k)
{
    for (double rate : { 22050.0, 32000.0, 44100.0, 48000.0 })
        for (bool hq : { false, true })
        {
            TrillithAudioProcessor processor;
            processor.engine.prepare (rate, 512, ! hq);
            EXPECT_LE (processor.engine.latencySamples, hq ? 7000 : 3900) << rate << " Hz, quality " << hq;
        }
}

TEST (PitchEngine, MixZeroIsTheInputDelayedBitForBit)
{
    EngineRig rig (true);
    for (const char* id : { "harmOn", "octOn", "dblOn", "vibOn", "whamOn" })
        rig.set (id, 1.0f);
    rig.set ("drive", 5.0f);
    rig.set ("pitch", 5.0f);
    rig.set ("mix", 0.0f);
    rig.prepare (true);

    std::mt19937 random (3);
    std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
    const int length = rig.engine.latencySamples + 3000;
    std::vector<float> inL ((size_t) length), inR ((size_t) length);
    for (int i = 0; i < length; ++i)
    {
        inL[(size_t) i] = noise (random);
        inR[(size_t) i] = i == 40 ? -0.0f : (float) std::sin (i * 0.01) * 0.3f;
    }
    rig.run (inL, inR, 333);

    const int latency = rig.engine.latencySamples;
    for (int i = 0; i < length; ++i)
    {
        const float expectedL = i >= latency ? inL[(size_t) (i - latency)] : 0.0f;
        const float expectedR = i >= latency ? inR[(size_t) (i - latency)] : 0.0f;
        ASSERT_EQ (std::memcmp (&rig.outL[(size_t) i], &expectedL, sizeof (float)), 0) << i;
        ASSERT_EQ (std::memcmp (&rig.outR[(size_t) i], &expectedR, sizeof (float)), 0) << i;
    }
}

TEST (PitchEngine, BrokenWetSamplesLeaveTheEqualPowerDrySide)
{
    EngineRig rig (false);
    rig.set ("mix", 50.0f);
    rig.prepare (false);

    const int length = (rig.engine.latencySamples / 512 + 8) * 512; // longer than the latency, so the dry side is known
    std::vector<float> input ((size_t) length);
    for (int i = 0; i < length; ++i)
        input[(size_t) i] = 0.4f * (float) std::sin (i * 0.03) + 0.1f;
    rig.run (input);

    // A voice that breaks down: its pending output turns to NaN, and comes out once the
    // voice's onset delay has let out what it held.
    const int delivered = (int) rig.engine.onsetDelays[0].delay;
    const int broken = rig.engine.mainVoice.outWrite - rig.engine.mainVoice.outRead;
    ASSERT_GT (broken, 128);
    for (auto& ring : rig.engine.mainVoice.outputRing)
        std::fill (ring.begin(), ring.end(), std::numeric_limits<float>::quiet_NaN());
    const int secondLength = delivered + 1024;
    std::vector<float> second ((size_t) secondLength);
    for (int i = 0; i < secondLength; ++i)
        second[(size_t) i] = input[(size_t) ((length + i) % length)];
    rig.run (second);

    const int latency = rig.engine.latencySamples;
    const float dryGain = std::cos (0.5f * juce::MathConstants<float>::halfPi);
    for (int i = 0; i < secondLength; ++i)
    {
        const float dry = input[(size_t) ((length + i - latency) % length)];
        ASSERT_TRUE (std::isfinite (rig.outL[(size_t) i])) << i;
        if (i < delivered || i >= delivered + broken)
            continue;
        ASSERT_FLOAT_EQ (rig.outL[(size_t) i], dry * dryGain) << i;
        ASSERT_FLOAT_EQ (rig.outR[(size_t) i], dry * dryGain) << i;
    }
}

TEST (PitchEngine, WritesPitchAndNotesIntoTheContext)
{
    EngineRig rig (false);
    const auto input = harmonicTone ((int) (0.5 * engineRate), [] (double) { return 196.0; });
    rig.run (input, input, 512, [] (int start, juce::MidiBuffer& midi) {
        if (start == 0)
        {
            midi.addEvent (juce::MidiMessage::noteOn (1, 67, (juce::uint8) 100), 0);
            midi.addEvent (juce::MidiMessage::noteOn (2, 60, (juce::uint8) 64), 500);
        }
    });
    EXPECT_NEAR (rig.context.pitchHz, 196.0f, 1.0f);
    EXPECT_GE (rig.context.clarity, 0.6f);
    ASSERT_EQ (rig.context.heldCount, 2);
    EXPECT_EQ (rig.context.heldNotes[0], 60);
    EXPECT_EQ (rig.context.heldNotes[1], 67);
    EXPECT_FLOAT_EQ (rig.context.lastVelocity, 64.0f / 127.0f);
    EXPECT_NEAR (rig.engine.displayInputNote.load(), 12.0 * std::log2 (196.0 / 440.0) + 69.0, 0.05);

    // An empty block still takes its MIDI and writes the fields.
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOff (1, 60), 0);
    rig.context.heldCount = 9;
    rig.engine.process (rig.outL.data(), rig.outR.data(), 0, midi, rig.context);
    ASSERT_EQ (rig.context.heldCount, 1);
    EXPECT_EQ (rig.context.heldNotes[0], 67);
    EXPECT_NEAR (rig.context.pitchHz, 196.0f, 1.0f);
}

TEST (PitchEngine, HeldNotesFromMidi)
{
    ResetRig rig;
    auto& e = rig.engine;
    juce::MidiBuffer midi;
    for (int n = 40; n < 57; ++n) // seventeen notes, highest first
        midi.addEvent (juce::MidiMessage::noteOn (1 + n % 16, 96 - n, 0.5f), n);
    e.handleMidi (midi);
    ASSERT_EQ (e.heldCount, 16);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ (e.heldNotes[i], 41 + i); // ascending; the 17th (40) is not stored
    EXPECT_EQ (e.lastNote, 40);             // but it is the note MIDI mode follows

    // Releasing the followed note falls back to the last entry of the list.
    midi.clear();
    midi.addEvent (juce::MidiMessage::noteOff (1, 40), 0);
    midi.addEvent (juce::MidiMessage::noteOn (1, 50, 0.0f), 1); // velocity 0 releases
    e.handleMidi (midi);
    EXPECT_EQ (e.heldCount, 15);
    EXPECT_EQ (e.lastNote, 56);
    EXPECT_EQ (std::find (e.heldNotes, e.heldNotes + e.heldCount, 50), e.heldNotes + e.heldCount);

    midi.clear();
    midi.addEvent (juce::MidiMessage::allNotesOff (3), 0);
    e.handleMidi (midi);
    EXPECT_EQ (e.heldCount, 0);
    EXPECT_EQ (e.lastNote, -1);
}

TEST (PitchEngine, CorrectionGlidesOverTheGlideTime)
{
    struct Case { float glide; int rampSamples; };
    const Case cases[] = { { 0.0f, 24 }, { 2.0f, 1176 }, { 10.0f, 28824 }, { 5.0f, 7224 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.glide);
        ResetRig rig;
        rig.set ("mode", 1.0f);
        rig.set ("glide", c.glide);
        // E sung 40 cents sharp: TUNE pulls it down by 0.4 semitones, linearly over the ramp.
        int done = 0;
        for (int k = 1; done < c.rampSamples + 256; ++k)
        {
            const float shift = rig.chunk (64.4);
            done = k * 128;
            const float expected = -0.4f * std::min (1.0f, (float) done / (float) c.rampSamples);
            ASSERT_NEAR (shift, expected, 2e-4f) << done;
        }
        EXPECT_NEAR (rig.engine.displayOutputNote.load(), 64.0f, 1e-4f);
    }
}

TEST (PitchEngine, TuneTargetsWithHysteresis)
{
    struct Case
    {
        const char* name;
        int keySource, key, scale;
        std::vector<int> held;
        std::vector<double> sung;
        std::vector<int> targets;
    };
    const Case cases[] = {
        { "E in C major needs 0.15 past the midpoint", 0, 0, 1, {}, { 64.4, 64.6, 64.64, 64.66, 64.4, 64.36, 64.34 }, { 64, 64, 64, 65, 65, 65, 64 } },
        { "a tie with no target picks the lower note", 0, 0, 1, {}, { 64.5 }, { 64 } },
        { "MIDI source without keys falls back to the scale", 1, 0, 1, {}, { 61.4 }, { 62 } },
        { "MIDI source with keys held uses them", 1, 0, 1, { 61, 73 }, { 62.2, 66.9, 67.2 }, { 61, 61, 73 } },
        { "an off-scale note goes to the nearest scale note", 0, 0, 10, {}, { 69.3, 71.0 }, { 69, 72 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ResetRig rig;
        rig.set ("mode", 1.0f);
        rig.set ("keySource", (float) c.keySource);
        rig.set ("key", (float) c.key);
        rig.set ("scale", (float) c.scale);
        rig.engine.heldCount = (int) c.held.size();
        std::copy (c.held.begin(), c.held.end(), rig.engine.heldNotes);
        for (size_t i = 0; i < c.sung.size(); ++i)
        {
            rig.chunk (c.sung[i]);
            EXPECT_EQ (rig.engine.tuneTarget, c.targets[i]) << c.sung[i];
        }
    }
}

TEST (PitchEngine, UnvoicedChunksHoldTheCorrectionFor150ms)
{
    for (int mode : { 1, 2, 3 })
    {
        SCOPED_TRACE (mode);
        ResetRig rig;
        rig.set ("mode", (float) mode);
        rig.set ("glide", 0.0f);
        rig.engine.lastNote = 66;
        for (int k = 0; k < 4; ++k)
            rig.chunk (63.7); // TUNE +0.3, ROBOT +8.3, MIDI +2.3
        const float voiced = rig.chunk (63.7);
        EXPECT_NE (voiced, 0.0f);

        // 150 ms of silence keep the correction; then it glides back to 0.
        int silent = 0;
        while (silent + 128 < (int) (0.15 * engineRate))
        {
            EXPECT_FLOAT_EQ (rig.chunk (0.0), voiced) << silent;
            silent += 128;
            EXPECT_EQ (rig.engine.displayOutputNote.load(), 0.0f);
            EXPECT_EQ (rig.engine.displayInputNote.load(), 0.0f);
        }
        rig.chunk (0.0);
        EXPECT_FLOAT_EQ (rig.chunk (0.0), 0.0f);
    }
}

TEST (PitchEngine, DiveBendsByCurveAndFreezeHolds)
{
    struct Case { float position; int curve; float amount; float bend; };
    const Case cases[] = {
        { 100.0f, 2, 12.0f, 12.0f }, { 50.0f, 2, 12.0f, 3.0f }, { 50.0f, 1, 12.0f, 9.0f },
        { 50.0f, 0, 12.0f, 6.0f },   { 25.0f, 0, -24.0f, -6.0f },
    };
    for (const auto& c : cases)
    {
        ResetRig rig;
        rig.set ("pitch", 2.0f);
        rig.set ("whamOn", 1.0f);
        rig.set ("whamPosition", c.position);
        rig.set ("whamCurve", (float) c.curve);
        rig.set ("whamAmount", c.amount);
        rig.set ("whamGlide", 60.0f);
        float shift = 0.0f;
        for (int k = 0; k < 22; ++k) // 60 ms is 2880 samples, 22.5 chunks
        {
            shift = rig.chunk (60.0);
            EXPECT_LT (std::abs (shift - 2.0f), std::abs (c.bend) + 1e-4f);
        }
        EXPECT_NE (shift, 2.0f + c.bend);
        EXPECT_FLOAT_EQ (rig.chunk (60.0), 2.0f + c.bend) << c.position << " " << c.curve;

        // Freeze keeps the last total whatever the voice, the mode and DIVE do.
        rig.set ("freeze", 1.0f);
        rig.set ("mode", 2.0f);
        rig.set ("whamOn", 0.0f);
        for (double note : { 50.0, 0.0, 70.0 })
            EXPECT_FLOAT_EQ (rig.chunk (note), 2.0f + c.bend);
    }
}

TEST (PitchEngine, ScaleSteps)
{
    struct Case { int key, scale, note, degrees, expected; };
    const Case cases[] = {
        { 0, 1, 64, 2, 67 },  { 0, 1, 64, 4, 71 },  { 0, 1, 64, -2, 60 }, { 0, 1, 64, 0, 64 },
        { 0, 0, 64, 2, 68 },  { 0, 0, 64, 4, 71 },  { 0, 0, 64, -2, 60 }, { 0, 0, 64, 0, 64 },
        { 0, 0, 60, 7, 72 },  { 0, 0, 60, -6, 49 }, { 0, 1, 66, 1, 67 },  { 0, 1, 66, -1, 64 },
        { 9, 2, 69, 2, 72 },  { 9, 2, 69, 6, 79 },  { 2, 11, 62, 3, 69 }, { 0, 12, 61, 1, 63 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (trl::scales::stepScale (c.key, c.scale, c.note, c.degrees), c.expected)
            << c.key << " " << c.scale << " " << c.note << " " << c.degrees;
    EXPECT_EQ (trl::scales::nearest (0, 60.0f), -1);
    EXPECT_EQ (trl::scales::nearest (trl::scales::noteBit (0), 65.9f), 60);
    EXPECT_EQ (trl::scales::scaleMask (0, 99), trl::scales::scaleMask (0, 0));
}

TEST (PitchEngine, HarmonyVoicesSoundAtTheirScaleDegrees)
{
    struct Case { const char* name; int scale; double sung; int choice; double expectedNote; };
    const Case cases[] = {
        { "+3RD of E in C major is G", 1, 64.0, 10, 67.0 },
        { "-3RD of E in C major is C", 1, 64.0, 6, 60.0 },
        { "+5TH of E in C major is B", 1, 64.0, 12, 71.0 },
        { "+3RD of E, chromatic, is G#", 0, 64.0, 10, 68.0 },
        { "+2ND of F# counts from F", 1, 66.0, 9, 67.0 },
        { "-OCT", 1, 64.0, 1, 52.0 },
    };
    EngineRig rig (false);
    rig.set ("harmOn", 1.0f);
    rig.set ("harmSpread", 100.0f); // voice 1 hard left
    rig.set ("harmHuman", 0.0f);
    rig.set ("harmLevel", 0.0f);
    for (const char* id : { "harmVoice2", "harmVoice3", "harmVoice4" })
        rig.set (id, 0.0f);
    const int length = (int) (1.2 * engineRate);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        rig.set ("scale", (float) c.scale);
        rig.set ("harmVoice1", (float) c.choice);
        rig.engine.reset();
        const auto input = harmonicTone (length, [&] (double) { return noteHz (c.sung); });
        rig.run (input);
        // The lead sits in the middle, so the left side's excess is the harmony voice.
        const auto voice = difference (rig.outL, rig.outR);
        const double hz = medianPitch (voice, 0.7, 1.15);
        ASSERT_GT (hz, 0.0);
        EXPECT_NEAR (centsBetween (hz, noteHz (c.expectedNote)), 0.0, 10.0) << hz;
    }
}

TEST (PitchEngine, OctaverVoicesTwoAndOneBelowAndOneAbove)
{
    struct Case { const char* level; double hz; };
    const Case cases[] = { { "octSub2", 110.0 }, { "octSub1", 220.0 }, { "octUp1", 880.0 } };

    EngineRig rig (false);
    rig.set ("octOn", 1.0f);
    rig.set ("octTone", 8000.0f);
    rig.set ("octFormant", 0.0f); // a lone sine has no formants to keep
    const int length = (int) (0.8 * engineRate);
    std::vector<float> input ((size_t) length);
    for (int i = 0; i < length; ++i)
        input[(size_t) i] = 0.3f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * i / engineRate);
    const int from = length - 16384;

    const auto measure = [&] (const char* on) {
        for (const auto& c : cases)
            rig.set (c.level, juce::String (c.level) == juce::String (on) ? 0.0f : -60.0f);
        rig.engine.reset();
        rig.run (input);
        return rig.outL;
    };
    const auto none = measure ("");
    const double lead = magnitudeAt (none, 440.0, from, 16384);
    EXPECT_GT (lead, 0.1);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.level);
        const auto out = measure (c.level);
        const double voiced = magnitudeAt (out, c.hz, from, 16384);
        EXPECT_GT (voiced, 0.25 * lead) << lead;
        EXPECT_GT (voiced, 30.0 * magnitudeAt (none, c.hz, from, 16384));
    }
}

TEST (PitchEngine, SwitchedOffVoicesDrainThenRest)
{
    EngineRig rig (false);
    rig.set ("harmOn", 1.0f);
    rig.set ("octOn", 1.0f);
    rig.set ("octUp1", 0.0f); // Sub 2 stays at -60 dB: off
    auto& e = rig.engine;
    const auto tone = harmonicTone ((int) (0.2 * engineRate), [] (double) { return 220.0; });
    rig.run (tone, tone, 128);

    const int armed = 2 * 512 + e.mainVoice.paddedDelay;
    EXPECT_EQ (e.harmonyVoices[0].drainLeft, armed);
    EXPECT_EQ (e.harmonyVoices[1].drainLeft, armed);
    EXPECT_LE (e.harmonyVoices[2].drainLeft, 0); // "OFF" from the start
    EXPECT_LE (e.octaveVoices[0].drainLeft, 0);
    EXPECT_EQ (e.octaveVoices[1].drainLeft, armed);
    EXPECT_EQ (e.octaveVoices[2].drainLeft, armed);

    // The stage off and one level at its floor: the voices sound on while they fade out,
    // then are fed silence chunk by chunk, then left alone.
    rig.set ("harmOn", 0.0f);
    rig.set ("octUp1", -60.0f);
    const std::vector<float> fade ((size_t) std::ceil (trl::fadeSeconds * engineRate / 128.0) * 128, 0.0f);
    rig.run (fade, fade, 128);
    EXPECT_EQ (e.harmonyVoices[0].drainLeft, armed);
    EXPECT_EQ (e.octaveVoices[2].drainLeft, armed);
    const std::vector<float> silence (128, 0.0f);
    rig.run (silence, silence, 128);
    EXPECT_EQ (e.harmonyVoices[0].drainLeft, armed - 128);
    EXPECT_EQ (e.octaveVoices[2].drainLeft, armed - 128);
    EXPECT_EQ (e.octaveVoices[1].drainLeft, armed); // still sounding
    const std::vector<float> longer ((size_t) armed, 0.0f);
    rig.run (longer, longer, 128);
    EXPECT_LE (e.harmonyVoices[0].drainLeft, 0);
    EXPECT_LE (e.octaveVoices[2].drainLeft, 0);
    const int fed = e.harmonyVoices[0].writePos;
    rig.run (silence, silence, 128);
    EXPECT_EQ (e.harmonyVoices[0].writePos, fed);
}

// The voices' shifter blocks spread over the host blocks: whichever voices run and
// whenever they start, host blocks of 64, 128 and 256 samples carry no more than
// their share of them.
TEST (PitchEngine, ShifterBlocksSpreadOverHostBlocks)
{
    for (const bool highQuality : { true, false })
    {
        EngineRig rig (highQuality, 64);
        rig.set ("mode", 1.0f);
        rig.set ("harmOn", 1.0f);
        rig.set ("octOn", 1.0f);
        const float intervals[4] = { 10.0f, 12.0f, 5.0f, 15.0f };
        for (int j = 0; j < 4; ++j)
            rig.set ("harmVoice" + juce::String (j + 1), intervals[j]);
        for (const char* id : { "octSub2", "octSub1", "octUp1" })
            rig.set (id, -6.0f);
        rig.engine.reset();
        auto& e = rig.engine;
        const auto tone = harmonicTone ((int) engineRate, [] (double) { return 220.0; });

        // Shifter blocks run in each host block of 64 samples, over `blocks` host blocks.
        const auto run = [&] (int blocks)
        {
            std::vector<int> load;
            std::vector<trl::RbVoice*> voices { &e.mainVoice };
            for (auto& v : e.harmonyVoices)
                voices.push_back (&v);
            for (auto& v : e.octaveVoices)
                voices.push_back (&v);
            const std::vector<float> chunk (tone.begin(), tone.begin() + 64);
            for (int b = 0; b < blocks; ++b)
            {
                std::vector<int> before;
                for (auto* v : voices)
                    before.push_back (v->readPos);
                rig.run (chunk, chunk, 64);
                int n = 0;
                for (size_t k = 0; k < voices.size(); ++k)
                    n += (voices[k]->readPos - before[k]) / voices[k]->blockSize;
                load.push_back (n);
            }
            return load;
        };
        // The busiest host block of 64 << level samples, host blocks starting at multiples of their size.
        const auto busiest = [] (const std::vector<int>& load, int level)
        {
            const size_t span = (size_t) 1 << level;
            int most = 0;
            for (size_t start = load.size() % span; start + span <= load.size(); start += span)
                most = std::max (most, std::accumulate (load.begin() + (long) start, load.begin() + (long) (start + span), 0));
            return most;
        };
        const auto expectShares = [&] (const char* what, const std::vector<int>& load, int h64, int h128, int h256)
        {
            EXPECT_EQ (busiest (load, 0), h64) << what << ", quality " << highQuality;
            EXPECT_EQ (busiest (load, 1), h128) << what << ", quality " << highQuality;
            EXPECT_EQ (busiest (load, 2), h256) << what << ", quality " << highQuality;
        };

        // All eight from the start: 8 shifter blocks in every 512 samples.
        expectShares ("all voices", run (160), 1, 2, 4);

        // Until the voices switched off have drained, then an odd while longer.
        const auto rest = [&] (bool octaves, int odd)
        {
            for (int b = 0; b < 2000 && (e.harmonyVoices[0].drainLeft > 0 || (octaves && e.octaveVoices[0].drainLeft > 0)); ++b)
                run (1);
            ASSERT_LE (e.harmonyVoices[0].drainLeft, 0);
            run (odd);
        };

        // The harmony rests and starts again at a moment of its own: its voices find places
        // among those that ran on.
        rig.set ("harmOn", 0.0f);
        rest (false, 5);
        rig.set ("harmOn", 1.0f);
        run (16); // the fade in
        expectShares ("harmony again", run (160), 1, 2, 4);

        // The main voice and two harmony voices: each has a host block of 128 to itself.
        rig.set ("octOn", 0.0f);
        rig.set ("harmVoice3", 0.0f);
        rig.set ("harmVoice4", 0.0f);
        rig.set ("harmOn", 0.0f);
        rest (true, 3);
        rig.set ("harmOn", 1.0f);
        run (16);
        expectShares ("three voices", run (160), 1, 1, 2);
    }
}

TEST (PitchEngine, HarmonyTapMovesFadeOverFiveMillisecondsAtAnyHostBlock)
{
    // A change of interval moves a sounding voice's tap. Its input, read back after each call
    // (one chunk a call at these blocks), is the voice's mono input at the old tap, then a
    // cross-fade, then the input at the new tap: the cross-fade lasts 5 ms however the host
    // splits it, not one call.
    const int fadeLength = (int) std::lround (0.005 * engineRate);
    for (const int block : { 1, 8, 32, 128 })
    {
        SCOPED_TRACE (block);
        EngineRig rig (true, block); // the voices' taps have room behind the lead's
        rig.set ("harmOn", 1.0f);
        rig.set ("harmHuman", 0.0f);
        for (const char* id : { "harmVoice2", "harmVoice3", "harmVoice4" })
            rig.set (id, 0.0f);
        rig.set ("harmVoice1", 1.0f); // -OCT
        rig.set ("pitch", -12.0f);    // two octaves down the voice builds up later than the latency holds
        auto& e = rig.engine;
        const int length = (int) (0.6 * engineRate), change = (int) (0.4 * engineRate) / block * block;
        const auto tone = harmonicTone (length, [] (double) { return 220.0; });
        std::vector<float> heard ((size_t) length, 0.0f);
        std::vector<float> l ((size_t) block), r ((size_t) block);
        juce::MidiBuffer midi;
        int before = 0, after = 0;
        for (int start = 0; start + block <= length; start += block)
        {
            if (start == change)
            {
                before = e.voiceTaps[0];
                rig.set ("harmVoice1", 15.0f); // +OCT: back at the lead's pitch
            }
            std::copy (tone.begin() + start, tone.begin() + start + block, l.begin());
            std::copy (tone.begin() + start, tone.begin() + start + block, r.begin());
            e.process (l.data(), r.data(), block, midi, rig.context);
            std::copy (e.scratch[trl::PitchEngine::sMono].begin(), e.scratch[trl::PitchEngine::sMono].begin() + block, heard.begin() + start);
            if (start == change)
                after = e.voiceTaps[0];
        }
        ASSERT_GT (std::abs (after - before), (int) (0.004 * engineRate)) << before << " to " << after;

        // Samples that are neither the old tap's reading nor the new one's.
        const auto at = [&] (int i, int tap) { return i - tap >= 0 ? tone[(size_t) (i - tap)] : 0.0f; };
        int first = -1, last = -1;
        for (int i = change - 2 * fadeLength; i < change + 4 * fadeLength; ++i)
        {
            const float h = heard[(size_t) i];
            if (i < change)
                ASSERT_EQ (h, at (i, before)) << i;
            else if (h != at (i, after) && std::abs (h - at (i, before)) > 1.0e-7f)
            {
                if (first < 0)
                    first = i;
                last = i;
            }
        }
        EXPECT_EQ (first, change);
        EXPECT_EQ (last, change + fadeLength - 2);
    }
}

// A phrase sung softly, every note swelling in over 80 ms to -24 dBFS with
// silence between: ROBOT puts each note on its own note and TUNE on the key's,
// through the whole processor.
TEST (PitchEngine, SoftlySungPhraseLocksInRobotAndTune)
{
    const double notes[] = { 57.3, 62.4, 64.3 };
    const double noteSeconds = 0.6, gapSeconds = 0.15, attack = 0.08;
    const double phraseSeconds = 3 * (noteSeconds + gapSeconds) + 0.2;

    auto sung = [&] (double t, double& note) {
        const double slot = noteSeconds + gapSeconds;
        const int k = (int) (t / slot);
        const double inNote = t - k * slot;
        note = k < 3 ? notes[k] : 0.0;
        if (k >= 3 || inNote >= noteSeconds)
            return 0.0;
        return std::min ({ 1.0, inNote / attack, (noteSeconds - inNote) / 0.02 });
    };

    struct Mode
    {
        const char* name;
        int mode;
        float pitch;
        std::function<double (double)> expected;
    };
    const Mode modes[] = {
        { "ROBOT -12", 2, -12.0f, [] (double) { return 60.0; } },
        { "TUNE in C major", 1, 0.0f, [] (double note) { return std::round (note); } },
    };

    for (const auto& m : modes)
    {
        SCOPED_TRACE (m.name);
        TrillithAudioProcessor p;
        setParam (p, "quality", 0.0f);
        setParam (p, "mode", (float) m.mode);
        setParam (p, "pitch", m.pitch);
        setParam (p, "key", 0.0f);
        setParam (p, "scale", 1.0f);
        setParam (p, "glide", 0.0f);
        p.prepareToPlay (engineRate, 512);
        const int latency = p.getLatencySamples();

        std::vector<float> voice ((size_t) (phraseSeconds * engineRate));
        double phase = 0.0;
        for (size_t i = 0; i < voice.size(); ++i)
        {
            double note = 0.0;
            const double level = sung ((double) i / engineRate, note);
            if (note > 0.0)
                phase += 2.0 * juce::MathConstants<double>::pi * noteHz (note) / engineRate;
            double v = 0.0;
            for (int k = 1; k <= 6; ++k)
                v += std::sin (phase * k) / k;
            voice[i] = (float) (0.063 * level * v / 2.45);
        }
        const auto r = process (p, (int) voice.size(), 512, [&] (int i) { return voice[(size_t) i]; });
        const auto out = aligned (r, latency).outL;

        for (int k = 0; k < 3; ++k)
        {
            const double start = k * (noteSeconds + gapSeconds);
            const double hz = medianPitch (out, start + 0.15, start + noteSeconds - 0.05);
            ASSERT_GT (hz, 0.0) << "note " << k;
            EXPECT_NEAR (centsBetween (hz, noteHz (m.expected (notes[k]))), 0.0, 15.0) << "note " << k << ": " << hz << " Hz";
        }
    }
}

// A shift that keeps the formants moves the harmonics under the envelope: on a high voice
// few are left under it going up (Voice Oohs D5-A5 came out 10 dB down at +12). Sampled voices
// high and low and a diphone voice singing words, TRANSPOSEd: the lead keeps the input's level.
TEST (PitchEngine, TransposedLeadKeepsTheInputsLevel)
{
    struct Case
    {
        const char* file;
        float semitones;
    };
    const Case cases[] = {
        { "oohs-high-24k.wav", 12.0f }, { "oohs-high-24k.wav", 7.0f }, { "oohs-high-24k.wav", -12.0f },
        { "choir-aah-low-24k.wav", 12.0f }, { "choir-aah-low-24k.wav", -7.0f }, { "kal-words-16k.wav", 7.0f },
    };
    const auto rmsDb = [] (const std::vector<float>& x, size_t from, size_t to) {
        double sum = 0.0;
        for (size_t i = from; i < to; ++i)
            sum += (double) x[i] * x[i];
        return 10.0 * std::log10 (sum / (double) (to - from) + 1e-30);
    };
    for (const bool quality : { false, true })
    {
        EngineRig rig (quality);
        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << c.file << " " << c.semitones << " st, quality " << quality);
            double rate = 0.0;
            const auto recording = trltest::readWavMono (std::string (TRILLITH_TEST_FIXTURES) + c.file, &rate);
            ASSERT_FALSE (recording.empty());
            auto input = resampled (recording, rate, engineRate);
            input.resize (input.size() + (size_t) rig.engine.latencySamples, 0.0f);
            rig.set ("pitch", c.semitones);
            rig.engine.reset();
            rig.run (input);
            const size_t latency = (size_t) rig.engine.latencySamples, settled = (size_t) (0.5 * engineRate);
            const size_t end = input.size() - latency;
            const double in = rmsDb (input, settled, end), out = rmsDb (rig.outL, settled + latency, end + latency);
            if (std::getenv ("TRILLITH_FIGURES") != nullptr)
                std::printf ("transposed %-22s %+5.0f st quality %d: %+5.1f dB against the input\n", c.file, c.semitones,
                             quality ? 1 : 0, out - in);
            EXPECT_NEAR (out, in, 3.0);
        }
    }
}

// Harmony and octave voices keep the lead's level from C3 to C6: a voice shifted
// with its formants kept loses level as its harmonics spread out, most of all high
// up. Each voice is isolated as the difference from a run without it.
TEST (PitchEngine, HarmonyAndOctaveVoicesKeepTheLeadsLevel)
{
    // Long enough that the level is measured over the same stretch of input with
    // the quality's whole latency (5689 samples).
    const int length = (int) (0.5 * engineRate);
    auto flatHarmonics = [&] (double hz) {
        std::vector<float> x ((size_t) length);
        const int count = std::max (1, (int) (18000.0 / hz));
        double phase = 0.0;
        for (int i = 0; i < length; ++i)
        {
            double v = 0.0;
            for (int k = 1; k <= count; ++k)
                v += std::sin (2.0 * juce::MathConstants<double>::pi * k * phase);
            phase += hz / engineRate;
            phase -= std::floor (phase);
            x[(size_t) i] = (float) (0.3 * v / std::sqrt (0.5 * count) * std::min (1.0, i / 480.0));
        }
        return x;
    };
    auto levelDb = [] (const std::vector<float>& x, int from) {
        double sum = 0.0;
        for (size_t i = (size_t) from; i < x.size(); ++i)
            sum += (double) x[i] * x[i];
        return 10.0 * std::log10 (sum / (double) (x.size() - (size_t) from) + 1e-30);
    };

    struct Voice
    {
        const char* name;
        std::function<void (EngineRig&)> on;
        double panDb; // the voice's own share in one channel at zero spread
    };
    const Voice voices[] = {
        { "+3RD", [] (EngineRig& r) { r.set ("harmOn", 1.0f); r.set ("harmVoice1", 10.0f); }, -3.0 },
        { "+6TH", [] (EngineRig& r) { r.set ("harmOn", 1.0f); r.set ("harmVoice1", 13.0f); }, -3.0 },
        { "+OCT", [] (EngineRig& r) { r.set ("harmOn", 1.0f); r.set ("harmVoice1", 15.0f); }, -3.0 },
        { "octave up", [] (EngineRig& r) { r.set ("octOn", 1.0f); r.set ("octUp1", 0.0f); }, 0.0 },
        { "octave down", [] (EngineRig& r) { r.set ("octOn", 1.0f); r.set ("octSub1", 0.0f); r.set ("octTone", 20000.0f); }, 0.0 },
        { "two octaves down", [] (EngineRig& r) { r.set ("octOn", 1.0f); r.set ("octSub2", 0.0f); r.set ("octTone", 20000.0f); }, 0.0 },
    };

    // One engine, reset between runs, with every voice off but the one measured.
    EngineRig rig (true);
    const auto allOff = [&] {
        for (const char* id : { "harmOn", "octOn", "scale", "harmVoice1", "harmVoice2", "harmSpread", "harmHuman", "harmLevel" })
            rig.set (id, 0.0f);
        for (const char* id : { "octSub2", "octSub1", "octUp1" })
            rig.set (id, -60.0f);
    };
    for (const double note : { 48.0, 77.0, 84.0 })
    {
        const auto input = flatHarmonics (noteHz (note));
        allOff();
        rig.engine.reset();
        rig.run (input);
        const auto lead = rig.outL;
        const int from = rig.engine.latencySamples + (int) (0.2 * engineRate);
        const double leadDb = levelDb (lead, from);

        for (const auto& v : voices)
        {
            SCOPED_TRACE (std::string (v.name) + " on note " + std::to_string ((int) note));
            allOff();
            v.on (rig);
            rig.engine.reset();
            rig.run (input);
            EXPECT_NEAR (levelDb (difference (rig.outL, lead), from) - v.panDb, leadDb, 3.0);
        }
    }
}

// A processor whose voices measured their delays (the first at a rate in the
// process) sounds like every later one to the bit: a reset alone leaves traces of
// the measurement in the shifters.
TEST (PitchEngine, TheInstanceThatMeasuredTheVoicesSoundsLikeTheOthers)
{
    const double rate = 47250.0; // no other test prepares at this rate
    std::vector<float> outs[2];
    std::unique_ptr<TrillithAudioProcessor> processors[2];
    for (auto& p : processors)
    {
        p = std::make_unique<TrillithAudioProcessor>();
        p->prepareToPlay (rate, 512);
    }
    for (int k = 0; k < 2; ++k)
    {
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        for (int b = 0; b < 30; ++b)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 512; ++i)
                {
                    const double n = b * 512.0 + i;
                    buffer.setSample (ch, i, 0.4f * (float) (std::sin (0.031 * n + ch) * std::sin (0.0007 * n)));
                }
            processors[k]->processBlock (buffer, midi);
            outs[k].insert (outs[k].end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + 512);
        }
    }
    EXPECT_EQ (outs[0], outs[1]);
    EXPECT_GT (*std::max_element (outs[0].begin(), outs[0].end()), 0.05f);
}

// The onset lags over a noise floor are measured after prepare, beside the audio: a
// prepare at another quality gives up the measurement under way, which leaves nothing
// behind for the next engine at that quality; tables measured stay for every engine.
TEST (PitchEngine, FloorLagsAreMeasuredAfterPrepareForTheQualityPrepared)
{
    const double rate = 32000.0; // no other test prepares at this rate
    TrillithAudioProcessor processor;
    auto& engine = processor.engine;
    engine.prepare (rate, 512, false);
    EXPECT_FALSE (engine.floorLagsReady());
    engine.prepare (rate, 512, true);
    EXPECT_FALSE (engine.floorLagsReady());
    ASSERT_TRUE (engine.waitForFloorLags (120000));

    {
        // Another engine at the quality given up measures it afresh; destroyed meanwhile,
        // it gives up that measurement too, and one that waits for it hears so.
        auto leaving = std::make_unique<trl::PitchEngine>();
        leaving->prepare (rate, 512, false);
        trl::PitchEngine waiting;
        waiting.prepare (rate, 512, false);
        EXPECT_FALSE (waiting.floorLagsReady());
        leaving.reset();
        EXPECT_FALSE (waiting.waitForFloorLags (120000));
    }
    engine.prepare (rate, 512, false);
    EXPECT_FALSE (engine.floorLagsReady());
    ASSERT_TRUE (engine.waitForFloorLags (120000));

    TrillithAudioProcessor later;
    for (bool lowLatency : { true, false })
    {
        later.engine.prepare (rate, 512, lowLatency);
        EXPECT_TRUE (later.engine.floorLagsReady());
    }
}

// ROBOT on C5 over a sampled "aah" on A3 with nothing above 5 kHz (tests/fixtures): the
// voice moves up 15 semitones with its formants, so nothing of it rises into the band
// above 9.5 kHz (the shifter's own formant mode leaves a band at 10 to 12 kHz there:
// -53 dB of the whole).
TEST (PitchEngine, RobotAddsNoHighBandTheVoiceDoesNotHave)
{
    double rate = 0.0;
    const auto input = trltest::readWavMono (std::string (TRILLITH_TEST_FIXTURES) + "aahs-a3-lp-48k.wav", &rate);
    ASSERT_EQ (rate, engineRate);

    EngineRig rig (false);
    rig.set ("mode", 2.0f);
    rig.set ("pitch", 0.0f);
    rig.set ("fine", 0.0f);
    rig.engine.reset();
    rig.run (input);

    const auto bandShare = [&] (const std::vector<float>& x) {
        constexpr int order = 12, size = 1 << order;
        juce::dsp::FFT fft (order);
        double high = 0.0, all = 0.0;
        for (size_t at = (size_t) (0.4 * rate); at + size <= x.size(); at += size / 2)
        {
            std::vector<float> data (2 * size, 0.0f);
            for (int i = 0; i < size; ++i)
                data[(size_t) i] = x[at + (size_t) i] * (float) (0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * i / size));
            fft.performFrequencyOnlyForwardTransform (data.data());
            for (int b = 1; b < size / 2; ++b)
            {
                const double p = (double) data[(size_t) b] * data[(size_t) b];
                all += p;
                high += b * rate / size > 9500.0 ? p : 0.0;
            }
        }
        return 10.0 * std::log10 (high / all);
    };
    ASSERT_LT (bandShare (input), -80.0);
    EXPECT_NEAR (medianPitch (rig.outL, 0.5, 1.4), noteHz (72), noteHz (72) * 0.01);
    EXPECT_LT (bandShare (rig.outL), -65.0);
}

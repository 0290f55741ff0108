#include "ProcessorHarness.h"
#include "engine/pitch/PitchTracker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstring>
#include <functional>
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

/** The tracker's readings of a signal: (time the reading belongs to, note; 0 unvoiced). */
std::vector<std::pair<double, double>> readNotes (const std::vector<float>& x, double rate)
{
    trl::PitchTracker tracker;
    tracker.prepare (rate);
    std::vector<std::pair<double, double>> readings;
    for (int start = 0; start + 128 <= (int) x.size(); start += 128)
    {
        tracker.push (x.data() + start, 128);
        const float hz = tracker.getHz();
        readings.emplace_back ((start + 128 - tracker.getLatencySamples()) / rate, hz > 0.0f ? noteOf (hz) : 0.0);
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

/** Milliseconds of readings within 0.12 semitones of a note, between two times (s). */
double msNear (const std::vector<std::pair<double, double>>& readings, double note, double from, double to, double rate)
{
    int count = 0;
    for (auto [t, n] : readings)
        if (t >= from && t < to && std::abs (n - note) < 0.12)
            ++count;
    return count * 128.0 / rate * 1000.0;
}
} // namespace

// TUNE in C major, glide 0: the voice steps from E a little sharp to F# a little
// sharp of G. Before the step the output is E, after it G; a correction heard
// early puts the old audio 0.35 semitones sharp of E, a late one leaves the new
// audio 0.35 flat of G, each for as long as the correction is off.
TEST (PitchTiming, TuneStepLandsWithItsAudio)
{
    for (double rate : { 44100.0, 48000.0 })
        for (bool hq : { false, true })
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, quality " << hq);
            Engine e (rate, hq);
            setParam (e.processor, "mode", 1.0f);
            setParam (e.processor, "glide", 0.0f);
            setParam (e.processor, "key", 0.0f);
            setParam (e.processor, "scale", 1.0f);
            setParam (e.processor, "mix", 100.0f);
            e.engine.reset();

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
        }
}

// The threaded voices give the same bytes as the voices run one after another,
// with every voice on and the pitch moving.
TEST (PitchTiming, ThreadedVoicesMatchSerialToTheBit)
{
    const double rate = 48000.0;
    std::vector<float> outputs[2];
    for (int threaded = 0; threaded < 2; ++threaded)
    {
        Engine e (rate, false);
        for (const char* id : { "harmOn", "octOn", "dblOn", "vibOn" })
            setParam (e.processor, id, 1.0f);
        const char* harm[4] = { "harmVoice1", "harmVoice2", "harmVoice3", "harmVoice4" };
        const float intervals[4] = { 10.0f, 12.0f, 5.0f, 15.0f };
        for (int j = 0; j < 4; ++j)
            setParam (e.processor, harm[j], intervals[j]);
        for (const char* id : { "octSub2", "octSub1", "octUp1" })
            setParam (e.processor, id, -6.0f);
        setParam (e.processor, "mode", 1.0f);
        e.engine.threaded = threaded != 0;
        if (threaded != 0 && e.engine.workers.size() == 0)
            GTEST_SKIP() << "no core to spare for a worker";
        e.engine.reset();
        const auto input = toneOfNotes ((int) (3.0 * rate), rate, [] (double t) { return 57.0 + 3.0 * std::sin (t * 2.1); });
        outputs[threaded] = e.run (input);
    }
    ASSERT_EQ (outputs[0].size(), outputs[1].size());
    EXPECT_EQ (std::memcmp (outputs[0].data(), outputs[1].data(), outputs[0].size() * sizeof (float)), 0);
    EXPECT_GT (*std::max_element (outputs[1].begin(), outputs[1].end()), 0.05f);
}

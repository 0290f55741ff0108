#pragma once

#include "ProcessorHarness.h"
#include "engine/pitch/PitchTracker.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace trltest
{
constexpr double engineRate = 48000.0;

inline double noteHz (double note) { return 440.0 * std::exp2 ((note - 69.0) / 12.0); }
inline double centsBetween (double hz, double reference) { return 1200.0 * std::log2 (hz / reference); }

/** A harmonic tone (six partials falling as 1/k) whose pitch follows a curve in
    Hz over time in seconds. */
inline std::vector<float> harmonicTone (int numSamples, const std::function<double (double)>& hz, float amp = 0.3f)
{
    std::vector<float> out ((size_t) numSamples);
    double phase = 0.0;
    for (int i = 0; i < numSamples; ++i)
    {
        double v = 0.0;
        for (int k = 1; k <= 6; ++k)
            v += std::sin (phase * k) / k;
        out[(size_t) i] = amp * (float) (v / 2.45);
        phase += 2.0 * juce::MathConstants<double>::pi * hz (i / engineRate) / engineRate;
    }
    return out;
}

/** A pitch engine bound to a processor's parameters, driven directly. */
struct EngineRig
{
    explicit EngineRig (bool highQuality = false, int maxBlock = 512) { prepare (highQuality, maxBlock); }

    void prepare (bool highQuality, int maxBlock = 512) { engine.prepare (engineRate, maxBlock, ! highQuality); }

    void set (const juce::String& id, float value) { setParam (processor, id, value); }

    /** Runs both channels through the engine in blocks; `beforeBlock` may add MIDI. */
    void run (const std::vector<float>& inL, const std::vector<float>& inR, int block = 512,
              const std::function<void (int, juce::MidiBuffer&)>& beforeBlock = {})
    {
        outL = inL;
        outR = inR;
        juce::MidiBuffer midi;
        for (int start = 0; start < (int) inL.size(); start += block)
        {
            const int n = std::min (block, (int) inL.size() - start);
            midi.clear();
            if (beforeBlock)
                beforeBlock (start, midi);
            engine.process (outL.data() + start, outR.data() + start, n, midi, context);
        }
    }
    void run (const std::vector<float>& in, int block = 512) { run (in, in, block); }

    TrillithAudioProcessor processor; // owns the parameters the engine reads
    trl::PitchEngine& engine = processor.engine;
    trl::ProcessContext context;
    std::vector<float> outL, outR;
};

/** An engine that is only reset, not prepared: its hosted effects, smoothers and
    shift state are live, its voices and tracker are not. Cheap to make. */
struct ResetRig
{
    ResetRig()
    {
        engine.sampleRate = engineRate;
        engine.reset();
    }
    void set (const juce::String& id, float value) { setParam (processor, id, value); }
    /** One chunk of the shift computation with a sung note (0: unvoiced). */
    float chunk (double note) { return engine.computeShift (note > 0.0 ? (float) noteHz (note) : 0.0f, 128); }

    TrillithAudioProcessor processor;
    trl::PitchEngine& engine = processor.engine;
};

/** The pitch a tracker hears in a signal: the median of its readings between two
    times (seconds), 0 when it hears nothing there. */
inline double medianPitch (const std::vector<float>& x, double from, double to)
{
    trl::PitchTracker tracker;
    tracker.prepare (engineRate);
    std::vector<float> readings;
    const int latency = tracker.getLatencySamples();
    for (int start = 0; start + 128 <= (int) x.size(); start += 128)
    {
        tracker.push (x.data() + start, 128);
        const double t = (start + 128 - latency) / engineRate; // the time the reading belongs to
        if (t >= from && t < to && tracker.getHz() > 0.0f)
            readings.push_back (tracker.getHz());
    }
    if (readings.size() < 4)
        return 0.0;
    std::nth_element (readings.begin(), readings.begin() + (long) readings.size() / 2, readings.end());
    return readings[readings.size() / 2];
}

inline std::vector<float> difference (const std::vector<float>& a, const std::vector<float>& b)
{
    std::vector<float> d (a.size());
    for (size_t i = 0; i < a.size(); ++i)
        d[i] = a[i] - b[i];
    return d;
}

/** Magnitude of a signal's component at a frequency, over a window (Hann-weighted). */
inline double magnitudeAt (const std::vector<float>& x, double hz, int from, int length)
{
    double re = 0.0, im = 0.0;
    for (int i = 0; i < length; ++i)
    {
        const double w = 0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * i / length);
        const double a = 2.0 * juce::MathConstants<double>::pi * hz * (from + i) / engineRate;
        re += x[(size_t) (from + i)] * w * std::cos (a);
        im += x[(size_t) (from + i)] * w * std::sin (a);
    }
    return 4.0 * std::sqrt (re * re + im * im) / length;
}
} // namespace trltest

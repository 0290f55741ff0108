#include "ProcessorHarness.h"
#include "Yin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

// Hard tune through the processor (TUNE, glide 0, C major, quality on), judged by
// a YIN of the test's own on the output aligned by the reported latency.
using namespace trltest;

namespace
{
constexpr double twoPi = 2.0 * juce::MathConstants<double>::pi;

/** A sung "ah": glottal pulses (a Rosenberg pulse, differentiated) through four
    formant resonators, at -18 dBFS RMS, with its note following a curve in seconds. */
std::vector<float> sungVoice (double rate, int numSamples, const std::function<double (double)>& noteAt)
{
    struct Resonator
    {
        double b0, a1, a2, y1 = 0.0, y2 = 0.0;
        double run (double x)
        {
            const double y = b0 * x - a1 * y1 - a2 * y2;
            y2 = y1;
            y1 = y;
            return y;
        }
    };
    Resonator formants[4];
    const double centres[4] = { 700.0, 1220.0, 2600.0, 3300.0 }, widths[4] = { 80.0, 90.0, 120.0, 150.0 };
    for (int k = 0; k < 4; ++k)
    {
        const double r = std::exp (-juce::MathConstants<double>::pi * widths[k] / rate);
        formants[k] = { 1.0 - r, -2.0 * r * std::cos (twoPi * centres[k] / rate), r * r };
    }

    std::vector<double> y ((size_t) numSamples);
    double phase = 0.0, previous = 0.0;
    for (int i = 0; i < numSamples; ++i)
    {
        const double open = 0.4, closing = 0.16;
        double g = 0.0;
        if (phase < open)
            g = 0.5 * (1.0 - std::cos (juce::MathConstants<double>::pi * phase / open));
        else if (phase < open + closing)
            g = std::cos (0.5 * juce::MathConstants<double>::pi * (phase - open) / closing);
        double v = g - previous;
        previous = g;
        for (auto& f : formants)
            v = f.run (v) * 2.0;
        y[(size_t) i] = v;
        phase += 440.0 * std::exp2 ((noteAt (i / rate) - 69.0) / 12.0) / rate;
        phase -= std::floor (phase);
    }
    double sum = 0.0;
    for (double v : y)
        sum += v * v;
    const double gain = std::pow (10.0, -18.0 / 20.0) / std::sqrt (sum / numSamples);
    std::vector<float> out ((size_t) numSamples);
    for (int i = 0; i < numSamples; ++i)
        out[(size_t) i] = (float) (y[(size_t) i] * gain);
    return out;
}

/** TUNE in C major with glide 0 and nothing else on, at a rate, quality on. */
void hardTune (TrillithAudioProcessor& p, double rate)
{
    setParam (p, "mode", 1.0f);
    setParam (p, "glide", 0.0f);
    setParam (p, "key", 0.0f);
    setParam (p, "scale", 1.0f);
    setParam (p, "mix", 100.0f);
    setParam (p, "quality", 1.0f);
    p.prepareToPlay (rate, 512);
}

/** The processor's left output, its reported latency taken off. */
std::vector<float> tunedOutput (TrillithAudioProcessor& p, const std::vector<float>& input, double rate)
{
    hardTune (p, rate);
    const int latency = p.getLatencySamples();
    std::vector<float> padded (input);
    padded.resize (input.size() + (size_t) latency, 0.0f);
    const auto run = process (p, (int) padded.size(), 512, [&] (int i) { return padded[(size_t) i]; });
    return { run.outL.begin() + latency, run.outL.end() };
}

/** Cents of the voiced readings between two times (s) against a note. */
std::vector<double> centsAround (const std::vector<PitchReading>& readings, double note, double from, double to)
{
    std::vector<double> cents;
    for (const auto& r : readings)
        if (r.seconds >= from && r.seconds < to && r.hz > 0.0)
            cents.push_back (1200.0 * std::log2 (r.hz / (440.0 * std::exp2 ((note - 69.0) / 12.0))));
    return cents;
}

bool printFigures() { return std::getenv ("TRILLITH_FIGURES") != nullptr; }
} // namespace

// Three notes sung with half a semitone of vibrato at 5.5 Hz, a little flat, a
// little sharp or centred: the output sits on each note. A correction that lands
// off its audio in either direction leaves part of the vibrato (1.7 cents per
// millisecond) and pulls the mean towards the side that is late. Each time the
// correction turns from down to up the audio inside the shifter comes out
// unshifted, for about 55 ms (60 ms at 44.1 kHz): off a voice sung flat or sharp
// that falls where the vibrato is near its note, but a centred voice turns at the
// note itself twice a cycle and keeps a share of its vibrato there (measured 12 to
// 15 cents RMS, 64 to 76 cents from the 1st to the 99th percentile). Off a voice
// sung sharp that stretch is a little flat, and the other way round: the mean
// moves by up to 4 cents (measured 4.2 on D4 sharp at 44.1 kHz).
TEST (HardTune, TakesTheVibratoAndTheOffsetOffEveryNote)
{
    struct Voice
    {
        const char* name;
        double cents, rms, spread; // as sung, and the most left around the note
    };
    const Voice voices[] = { { "flat", -35.0, 12.0, 55.0 }, { "sharp", 35.0, 12.0, 55.0 }, { "centred", 0.0, 16.0, 80.0 } };
    const double notes[] = { 55.0, 57.0, 62.0 }; // G3, A3, D4
    const double noteSeconds = 3.0, glide = 0.04;

    for (double rate : { 44100.0, 48000.0 })
        for (const auto& voice : voices)
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, " << voice.name);
            const auto noteAt = [&] (double t) {
                const int k = std::min (2, (int) (t / noteSeconds));
                const double into = t - k * noteSeconds;
                double note = notes[k];
                if (k > 0 && into < glide) // legato from the note before
                    note = notes[k - 1] + (notes[k] - notes[k - 1]) * 0.5 * (1.0 - std::cos (juce::MathConstants<double>::pi * into / glide));
                return note + voice.cents * 0.01 + 0.5 * std::sin (twoPi * 5.5 * t);
            };
            const auto input = sungVoice (rate, (int) (3 * noteSeconds * rate), noteAt);
            TrillithAudioProcessor p;
            const auto readings = yinPitch (tunedOutput (p, input, rate), rate, 128, 150.0, 420.0);
            for (int k = 0; k < 3; ++k)
            {
                SCOPED_TRACE (testing::Message() << "note " << notes[k]);
                auto cents = centsAround (readings, notes[k], k * noteSeconds + 0.4, (k + 1) * noteSeconds - 0.1);
                ASSERT_GT (cents.size(), (size_t) (2.0 * rate / 128.0));
                double mean = 0.0, square = 0.0;
                for (double c : cents)
                    mean += c / (double) cents.size();
                for (double c : cents)
                    square += (c - mean) * (c - mean) / (double) cents.size();
                std::sort (cents.begin(), cents.end());
                const double spread = cents[cents.size() * 99 / 100] - cents[cents.size() / 100];
                if (printFigures())
                    std::printf ("hard tune %5.0f Hz %-7s note %2.0f: mean %+5.1f RMS %5.1f p1-p99 %5.1f ct\n", rate,
                                 voice.name, notes[k], mean, std::sqrt (square), spread);
                EXPECT_NEAR (mean, 0.0, 4.5);
                EXPECT_LE (std::sqrt (square), voice.rms);
                EXPECT_LE (spread, voice.spread);
            }
        }
}

// Legato steps between notes sung 30 cents off, up and down, with the needed
// correction the same or turned round: the output settles on the new note within
// 30 ms of the input settling on its own, and stays there. Stepping down from a
// note sung sharp to one sung flat the correction turns from down to up as the
// input arrives, and the audio then inside the shifter comes out unshifted (about
// 60 ms at 44.1 kHz; measured 35 ms past the input's settling).
TEST (HardTune, LegatoStepsSettleOnTheNewNote)
{
    struct Step
    {
        double from, to; // notes as sung
        int target;      // the scale note after the step
        double latestMs;
    };
    const Step steps[] = {
        { 55.3, 57.3, 57, 30.0 }, { 57.3, 55.3, 55, 30.0 }, { 54.7, 56.7, 57, 30.0 }, { 56.7, 54.7, 55, 30.0 },
        { 54.7, 57.3, 57, 30.0 }, { 57.3, 54.7, 55, 40.0 }, { 55.3, 56.7, 57, 30.0 }, { 56.7, 55.3, 55, 30.0 },
    };
    const double at = 0.8, glide = 0.04, length = 1.6;

    for (double rate : { 44100.0, 48000.0 })
        for (const auto& step : steps)
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, " << step.from << " to " << step.to);
            const auto noteAt = [&] (double t) {
                if (t < at)
                    return step.from;
                if (t >= at + glide)
                    return step.to;
                return step.from + (step.to - step.from) * 0.5 * (1.0 - std::cos (juce::MathConstants<double>::pi * (t - at) / glide));
            };
            const auto input = sungVoice (rate, (int) (length * rate), noteAt);
            TrillithAudioProcessor p;
            // Readings 5 ms apart around the step.
            const auto around = [&] (const std::vector<float>& x) {
                const auto from = (long) ((at - 0.1) * rate);
                auto readings = yinPitch ({ x.begin() + from, x.begin() + (long) ((at + 0.5) * rate) }, rate, (int) (0.005 * rate), 150.0, 300.0);
                for (auto& r : readings)
                    r.seconds += (double) from / rate;
                return readings;
            };
            const auto sung = around (input);
            const auto out = around (tunedOutput (p, input, rate));

            // The last reading more than 10 cents off its final note, from the step on.
            const auto lastOff = [&] (const std::vector<PitchReading>& readings, double note) {
                double last = at;
                for (const auto& r : readings)
                    if (r.seconds >= at && r.seconds < length - 0.05
                        && (r.hz <= 0.0 || std::abs (1200.0 * std::log2 (r.hz / (440.0 * std::exp2 ((note - 69.0) / 12.0)))) > 10.0))
                        last = r.seconds;
                return last;
            };
            const double settled = lastOff (sung, step.to);
            const double landed = lastOff (out, step.target);
            if (printFigures())
                std::printf ("legato %5.0f Hz %4.1f -> %4.1f: output settles %+5.1f ms after the input\n", rate, step.from,
                             step.to, (landed - settled) * 1000.0);
            EXPECT_LE (landed - settled, step.latestMs * 0.001);
            EXPECT_GT (settled, at); // the input did step
        }
}

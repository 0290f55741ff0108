#include "ProcessorHarness.h"
#include "SongJudge.h"
#include "SungVoice.h"
#include "SwitchBand.h"
#include "VoiceJudge.h"
#include "Yin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

// Hard tune through the processor (TUNE, glide 0, C major, quality on), judged by
// a YIN of the test's own on the output aligned by the reported latency.
using namespace trltest;

namespace
{
constexpr double twoPi = 2.0 * juce::MathConstants<double>::pi;

/** TUNE in C major with glide 0 and nothing else on, at a rate, quality on unless asked. */
void hardTune (TrillithAudioProcessor& p, double rate, bool quality = true)
{
    setParam (p, "mode", 1.0f);
    setParam (p, "glide", 0.0f);
    setParam (p, "key", 0.0f);
    setParam (p, "scale", 1.0f);
    setParam (p, "mix", 100.0f);
    setParam (p, "quality", quality ? 1.0f : 0.0f);
    p.prepareToPlay (rate, 512);
}

/** The processor's left output, its reported latency taken off. */
std::vector<float> tunedOutput (TrillithAudioProcessor& p, const std::vector<float>& input, double rate, bool quality = true)
{
    hardTune (p, rate, quality);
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

/** A recorded voice of tests/fixtures and the note it holds. */
struct Recording
{
    std::vector<float> samples;
    double rate = 0.0, note = 0.0;

    explicit Recording (const char* name)
    {
        samples = readWavMono (std::string (TRILLITH_TEST_FIXTURES) + name, &rate);
        if (! samples.empty())
            note = medianTrackNote (yinTrack (samples, rate));
    }
};

/** A sung word: its scale note, the cents it is sung off it, its voiced length (s), how far
    (cents) the voice glides off the note over a further 60 ms before the consonant after it,
    and how far off it the voice starts, gliding there over the word's first 40 ms. */
struct Word
{
    int note;
    double cents, seconds, tail, onset = 0.0;
};

/** The words sung by the synthetic voice from 0.2 s on, each followed by 70 ms of breath
    noise at -34 dBFS (an unvoiced consonant), with 4 ms fades; their starts go to `starts`. */
std::vector<float> sungWords (double rate, const std::vector<Word>& words, std::vector<double>& starts)
{
    constexpr double glideOff = 0.06, glideIn = 0.04, consonant = 0.07, fade = 0.004;
    struct Span
    {
        double from, to;
        const Word* word;
    };
    std::vector<Span> spans;
    double t = 0.2;
    for (const auto& w : words)
    {
        spans.push_back ({ t, t + w.seconds + (w.tail != 0.0 ? glideOff : 0.0), &w });
        starts.push_back (t);
        t = spans.back().to + consonant;
    }
    const auto noteAt = [&] (double x) {
        for (const auto& s : spans)
            if (x < s.to + consonant)
                return s.word->note + 0.01 * (s.word->cents + s.word->tail * std::clamp ((x - s.from - s.word->seconds) / glideOff, 0.0, 1.0)
                                              + s.word->onset * std::clamp (1.0 - (x - s.from) / glideIn, 0.0, 1.0));
        return (double) words.back().note;
    };
    const int length = (int) ((t + 0.2) * rate);
    auto voice = sungVoice (rate, length, noteAt);
    juce::Random noise (3);
    for (int i = 0; i < length; ++i)
    {
        const double x = i / rate;
        double g = 0.0;
        for (const auto& s : spans)
            g = std::max (g, std::clamp (std::min (x - s.from, s.to - x) / fade, 0.0, 1.0));
        voice[(size_t) i] = (float) (g * voice[(size_t) i] + (1.0 - g) * 0.02 * (2.0 * noise.nextFloat() - 1.0));
    }
    return voice;
}

/** The words as notes to judge, their starts moved past the fade in. */
std::vector<SungNote> judgedWords (const std::vector<Word>& words, std::vector<double>& starts)
{
    for (auto& s : starts)
        s += 0.005;
    std::vector<SungNote> notes;
    for (const auto& w : words)
        notes.push_back ({ "", w.note, w.cents, w.seconds });
    return notes;
}
} // namespace

// Three notes sung with half a semitone of vibrato at 5.5 Hz, a little flat, a
// little sharp or centred: the output sits on each note. A correction that lands
// off its audio in either direction leaves part of the vibrato (1.7 cents per
// millisecond) and pulls the mean towards the side that is late. The centred voice
// needs its correction to turn round at the note twice a cycle: a voice that sent
// the audio inside its shifter out unshifted at each turn kept 12 to 15 cents RMS.
TEST (HardTune, TakesTheVibratoAndTheOffsetOffEveryNote)
{
    struct Voice
    {
        const char* name;
        double cents, rms, spread; // as sung, and the most left around the note
    };
    const Voice voices[] = { { "flat", -35.0, 12.0, 55.0 }, { "sharp", 35.0, 12.0, 55.0 }, { "centred", 0.0, 12.0, 55.0 } };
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
                EXPECT_NEAR (mean, 0.0, 4.0);
                EXPECT_LE (std::sqrt (square), voice.rms);
                EXPECT_LE (spread, voice.spread);
            }
        }
}

// Legato steps between notes sung 30 cents off, up and down, with the needed
// correction the same or turned round: the output settles on the new note within
// 30 ms of the input settling on its own, and stays there.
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
        { 54.7, 57.3, 57, 30.0 }, { 57.3, 54.7, 55, 30.0 }, { 55.3, 56.7, 57, 30.0 }, { 56.7, 55.3, 55, 30.0 },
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

// A voice whose correction crosses 0 again and again (its pitch swings about the note: a
// vibrato centred on it, or a voice's own wobble) comes out of hard tune as clean as it went
// in. Judged at each crossing of the note by the test's own YIN and by heterodyned harmonic
// levels: the pitch stays within 15 cents of the note and at most 2 % of frames are
// aperiodic in every case, and over a voice's cases a strong harmonic dips by more than 6 dB
// at no more than 10 % more of the crossings than in the input. Two shifters faded over
// where the correction crossed 1 left comb notches that took a strong harmonic down at three
// crossings in four, and 6 to 10 % aperiodic frames. Recorded voices (a sampled "ooh" and a
// diphone "ah", bent along the note curve) and the synthetic one.
TEST (HardTune, CrossingsOfTheNoteLeaveTheVoiceClean)
{
    const Recording sampled ("oohs-a3-24k.wav"), diphone ("kal-ah-a3-16k.wav");
    ASSERT_FALSE (sampled.samples.empty());
    ASSERT_FALSE (diphone.samples.empty());
    struct Voice
    {
        const char* name;
        const Recording* recording; // none: the synthetic voice
    };
    struct Swing
    {
        const char* name;
        double cents; // of vibrato at 5.5 Hz; none: the voice's own wobble (a slow one for the synthetic voice)
    };
    const Voice voices[] = { { "synthetic", nullptr }, { "sampled", &sampled }, { "diphone", &diphone } };
    const Swing swings[] = { { "on pitch", 0.0 }, { "±20 ct", 20.0 }, { "±50 ct", 50.0 } };
    const double note = 57.0, seconds = 6.0;

    for (double rate : { 44100.0, 48000.0 })
        for (const auto& voice : voices)
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, " << voice.name);
            double dipped[2] {}; // crossings with a dip, input and output
            int crossings = 0;
            for (const auto& swing : swings)
            {
                SCOPED_TRACE (swing.name);
                const auto noteAt = [&] (double t) {
                    if (swing.cents > 0.0)
                        return note + 0.01 * swing.cents * std::sin (twoPi * 5.5 * t);
                    return voice.recording != nullptr ? note : note + 0.08 * std::sin (twoPi * 2.3 * t) + 0.04 * std::sin (twoPi * 7.7 * t);
                };
                const int length = (int) (seconds * rate);
                const auto input = voice.recording == nullptr
                                       ? sungVoice (rate, length, noteAt)
                                       : bend (voice.recording->samples, voice.recording->rate, rate, length, voice.recording->note, noteAt);
                TrillithAudioProcessor p;
                JudgeSettings settings;
                settings.from = 0.5;
                const auto report = judgeCrossings (input, tunedOutput (p, input, rate), rate, note, settings);
                const auto& in = report.input;
                const auto& out = report.output;
                if (printFigures())
                    std::printf ("crossings %5.0f Hz %-9s %-8s %3d: peak %5.1f ct (input %5.1f), aperiodic %4.1f %%, dipped %3.0f %% "
                                 "(input %3.0f %%), worst dip %4.1f dB\n",
                                 rate, voice.name, swing.name, out.crossings, out.peakCents, in.peakCents, 100.0 * out.aperiodicShare,
                                 100.0 * out.dippedShare, 100.0 * in.dippedShare, out.worstDipDb);
                EXPECT_LE (out.aperiodicShare, 0.02);
                if (swing.cents <= 0.0 && voice.recording == &diphone)
                    continue; // it holds its note too well to cross it
                ASSERT_GE (out.crossings, 20);
                EXPECT_LE (out.peakCents, 15.0);
                dipped[0] += in.dippedShare * in.crossings;
                dipped[1] += out.dippedShare * out.crossings;
                crossings += out.crossings;
            }
            EXPECT_LE (dipped[1] / crossings, dipped[0] / crossings + 0.10);
        }
}

// A voice whose mean offset moves from one side of its note to the other (slowly, sung 25
// cents flat going to 25 cents sharp and back, and at once, by notes sung off the other
// way) makes the shifter go over to the other side of scale 1: through 1 itself, without a
// click. On a vowel whose band above 8 kHz stands near -70 dBFS, that band stays within
// 6 dB of its steady floor around each change, and the level in 20 ms windows within 2 dB
// of the steady levels either side.
TEST (HardTune, TheShifterGoesOverToTheOtherSideWithoutAClick)
{
    struct Case
    {
        const char* name;
        std::function<double (double)> offsetCents;
    };
    const Case cases[] = {
        { "drifting", [] (double t) { return t < 1.0 ? -25.0 : t < 3.0 ? -25.0 + 25.0 * (t - 1.0) : t < 4.0 ? 25.0 : 25.0 - 25.0 * (t - 4.0); } },
        { "stepping", [] (double t) { return t < 1.5 ? -25.0 : t < 3.0 ? 125.0 : t < 4.5 ? -25.0 : 125.0; } }, // A3 flat, A#3 sharp
    };
    for (double rate : { 44100.0, 48000.0 })
        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, " << c.name);
            TrillithAudioProcessor p;
            hardTune (p, rate);
            setParam (p, "scale", 0.0f); // chromatic: every step is a note of its own
            const int length = (int) (6.5 * rate), chunk = 128;
            const auto input = band::heldVowel (rate, length, c.offsetCents);
            std::vector<float> outL (input.size()), outR (input.size());
            std::vector<long> changes; // where the audio at each change of side comes out
            juce::AudioBuffer<float> buffer (2, chunk);
            juce::MidiBuffer midi;
            int sides = 0;
            for (int s = 0; s + chunk <= length; s += chunk)
            {
                for (int ch = 0; ch < 2; ++ch)
                    buffer.copyFrom (ch, 0, input.data() + s, chunk);
                p.processBlock (buffer, midi);
                std::copy (buffer.getReadPointer (0), buffer.getReadPointer (0) + chunk, outL.begin() + s);
                std::copy (buffer.getReadPointer (1), buffer.getReadPointer (1) + chunk, outR.begin() + s);
                if (p.engine.bendLine.sideChanges() != sides)
                {
                    sides = p.engine.bendLine.sideChanges();
                    changes.push_back (s + p.engine.mainVoice.paddedDelay);
                }
            }
            EXPECT_GE (changes.size(), (size_t) 2);

            const auto db = band::highBandDb (outL, outR, rate);
            const auto levelDb = [&] (long from) {
                double sum = 0.0;
                const long n = (long) (0.02 * rate);
                for (long i = from; i < from + n; ++i)
                    sum += (double) outL[(size_t) i] * outL[(size_t) i];
                return 10.0 * std::log10 (sum / (double) n + 1.0e-20);
            };
            const long reach = (long) (0.06 * rate), steady = (long) (0.08 * rate), w20 = (long) (0.02 * rate);
            for (long at : changes)
            {
                if (at < (long) rate || at + reach + steady + w20 >= length)
                    continue;
                auto s = band::aroundSwitch (db, at, reach, steady, rate, reach);
                s.floorDb = std::max (s.floorDb, -96.0); // below that counts as silence
                EXPECT_LE (s.excessDb(), 6.0) << "change at " << at / rate << " s: " << s.peakDb << " dBFS, "
                                              << s.peakMs << " ms after it, against a steady " << s.floorDb << " dBFS";
                const auto meanDb = [&] (long from) {
                    double sum = 0.0;
                    for (long w = from; w < from + steady; w += w20)
                        sum += levelDb (w) / (double) (steady / w20);
                    return sum;
                };
                const double before = meanDb (at - reach - steady), after = meanDb (at + reach);
                double worst = 0.0;
                for (long w = at - reach; w + w20 <= at + reach; w += w20 / 8)
                {
                    const double l = levelDb (w);
                    worst = std::max ({ worst, std::min (before, after) - l, l - std::max (before, after) });
                }
                EXPECT_LE (worst, 2.0) << "change at " << at / rate << " s";
                if (printFigures())
                    std::printf ("side change %5.0f Hz %-8s at %5.2f s: high band %+5.1f dB over the floor (%.1f dBFS), level within %.2f dB\n",
                                 rate, c.name, at / rate, s.excessDb(), s.floorDb, worst);
            }
        }
}

// With the quality off the correction reaches the voice about a third of a vibrato cycle
// after the audio it was read from, so following the readings as they come adds to a
// vibrato (a voice sung 35 ct flat with ±50 ct at 5.5 Hz came out wider than it went
// in: 40 ct RMS about the note where it came in at 46, 131 ct from the 1st to the 99th
// percentile where it came in at 101). Sampled and diphone voices, flat, centred and
// sharp, at 48 kHz: the output is no wider about its note than the input, and centred on it.
TEST (HardTune, WithTheQualityOffAVibratoComesOutNoWider)
{
    const Recording sampled ("oohs-a3-24k.wav"), diphone ("kal-ah-a3-16k.wav");
    ASSERT_FALSE (sampled.samples.empty());
    ASSERT_FALSE (diphone.samples.empty());
    const Recording* voices[] = { &sampled, &diphone };
    const double offsets[] = { -35.0, 0.0, 35.0 };
    const double rate = 48000.0, note = 57.0, seconds = 5.0, from = 0.8, to = 4.9;
    for (const Recording* voice : voices)
        for (double offset : offsets)
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, " << (voice == &sampled ? "sampled" : "diphone") << ", "
                                             << offset << " ct");
            const auto noteAt = [&] (double t) { return note + 0.01 * offset + 0.5 * std::sin (twoPi * 5.5 * t); };
            const auto input = bend (voice->samples, voice->rate, rate, (int) (seconds * rate), voice->note, noteAt);
            TrillithAudioProcessor p;
            const auto in = judgeNote (yinTrack (input, rate), note, from, to);
            const auto out = judgeNote (yinTrack (tunedOutput (p, input, rate, false), rate), note, from, to);
            if (printFigures())
                std::printf ("quality off %5.0f Hz %-7s %+4.0f ct: mean %+5.1f RMS %5.1f spread %5.1f ct (input %+5.1f / %5.1f / %5.1f)\n",
                             rate, voice == &sampled ? "sampled" : "diphone", offset, out.mean, out.rms, out.spread, in.mean,
                             in.rms, in.spread);
            ASSERT_GT (out.readings, (int) (0.9 * (to - from) / 0.001));
            EXPECT_LE (out.rms, in.rms);
            EXPECT_LE (out.spread, in.spread);
            EXPECT_NEAR (out.mean, 0.0, 5.0);
        }
}

// Words whose voice glides 60 cents off the note into the consonant after it, each followed
// by a word too short for the tracker to read (30 ms, sung on its note) and the next long
// word: every word starts within 30 cents of its scale note (the median of the readings of its
// first 60 ms, or of the whole of a short word). A correction held across the consonant from
// where the glide left it put two of the short words 41 and 51 cents off their notes; what a
// dropout inside a note needs is the note's own correction (15 cents here), and that is held.
TEST (HardTune, NotesAfterConsonantsStartOnTheirOwnScaleNote)
{
    const std::vector<Word> words = {
        { 55, 15.0, 0.5, 60.0 },  { 57, 0.0, 0.03, 0.0 }, { 57, -15.0, 0.5, -60.0 }, { 60, 0.0, 0.03, 0.0 },
        { 55, 15.0, 0.5, -60.0 }, { 53, 0.0, 0.03, 0.0 }, { 55, 0.0, 0.4, 0.0 },
    };
    for (double rate : { 44100.0, 48000.0 })
        for (bool quality : { true, false })
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, quality " << (quality ? "on" : "off"));
            std::vector<double> starts;
            const auto input = sungWords (rate, words, starts);
            const auto notes = judgedWords (words, starts);
            TrillithAudioProcessor p;
            const auto output = yinTrack (tunedOutput (p, input, rate, quality), rate);
            const auto longStarts = judgeNoteStarts (output, notes, starts, 0.06);
            const auto shortWords = judgeNoteStarts (output, notes, starts, 0.025);
            for (size_t k = 0; k < words.size(); ++k)
            {
                SCOPED_TRACE (testing::Message() << "word " << k + 1);
                const auto& figure = words[k].seconds < 0.06 ? shortWords[k] : longStarts[k];
                if (printFigures())
                    std::printf ("note start %5.0f Hz quality %d word %zu (%2d %+3.0f ct, %3.0f ms): %5.1f ct of %d readings\n", rate,
                                 quality ? 1 : 0, k + 1, words[k].note, words[k].cents, 1000.0 * words[k].seconds,
                                 figure.medianCents, figure.readings);
                ASSERT_GE (figure.readings, words[k].seconds < 0.06 ? 6 : 40);
                EXPECT_LE (figure.medianCents, 30.0);
            }
        }
}

// A word sung just past the midpoint between two scale notes, after a consonant that follows a
// word on the farther one: it lands on its own nearest note. The hysteresis that keeps a voice
// moving about its note on that note held the word before's note across the consonant, and
// the whole word came out a semitone or a whole tone off.
TEST (HardTune, AWordPastTheMidpointAfterAConsonantTakesItsNearestNote)
{
    struct Pair
    {
        Word before, after;
    };
    const Pair pairs[] = {
        { { 60, 0.0, 0.4, 0.0 }, { 59, 38.0, 0.4, 0.0 } }, // after C4, B3 + 38 ct (12 ct past the midpoint)
        { { 64, 0.0, 0.4, 0.0 }, { 65, -44.0, 0.4, 0.0 } }, // after E4, F4 - 44 ct (6 ct past)
        { { 55, 0.0, 0.4, 0.0 }, { 57, -90.0, 0.4, 0.0 } }, // after G3, A3 - 90 ct (10 ct past)
    };
    for (double rate : { 44100.0, 48000.0 })
        for (bool quality : { true, false })
            for (const auto& pair : pairs)
            {
                SCOPED_TRACE (testing::Message() << rate << " Hz, quality " << (quality ? "on" : "off") << ", "
                                                 << pair.before.note << " then " << pair.after.note << " " << pair.after.cents << " ct");
                const std::vector<Word> words = { pair.before, pair.after };
                std::vector<double> starts;
                const auto input = sungWords (rate, words, starts);
                const std::vector<SungNote> sung { { "", pair.after.note, pair.after.cents, pair.after.seconds } };
                TrillithAudioProcessor p;
                const auto output = yinTrack (tunedOutput (p, input, rate, quality), rate);
                // The first 60 ms (the correction with the quality off lands that late) and the rest.
                const auto start = judgeNoteStarts (output, sung, { starts[1] + 0.005 }, 0.06);
                const auto rest = judgeNoteStarts (output, sung, { starts[1] + 0.1 }, 0.25);
                if (printFigures())
                    std::printf ("midpoint %5.0f Hz quality %d %d then %d %+3.0f ct: start %5.1f ct, rest %5.1f ct\n", rate,
                                 quality ? 1 : 0, pair.before.note, pair.after.note, pair.after.cents, start[0].medianCents,
                                 rest[0].medianCents);
                ASSERT_GE (rest[0].readings, 200);
                EXPECT_LE (rest[0].medianCents, 10.0);
                if (quality)
                {
                    EXPECT_LE (start[0].medianCents, 30.0);
                }
            }
}

// Words whose voice glides into them from up to 90 cents away over their first 40 ms, and short
// words that glide 120 to 140 cents through their note over 60 ms (a sung "the"): with the quality on
// each starts on its scale note, its first 60 ms within 12 cents (the median). The tracker's
// first readings of a word come from frames that reach past the audio the shifter is given:
// taking each reading's correction as it came left 20 to 40 cents of the glide.
TEST (HardTune, AGlideIntoAWordIsCorrectedAsItSounds)
{
    const std::vector<Word> words = {
        { 57, 20.0, 0.3, 0.0, -80.0 }, { 60, -25.0, 0.3, 0.0, 90.0 }, { 55, -30.0, 0.3, 0.0, -70.0 },
        { 59, 30.0, 0.0, -130.0 },     { 57, 0.0, 0.3, 0.0, 60.0 },    { 62, 35.0, 0.0, -140.0 },
        { 53, -30.0, 0.0, 120.0 },     { 60, 0.0, 0.3, 0.0, 0.0 },
    };
    for (double rate : { 44100.0, 48000.0 })
    {
        SCOPED_TRACE (testing::Message() << rate << " Hz");
        std::vector<double> starts;
        const auto input = sungWords (rate, words, starts);
        const auto notes = judgedWords (words, starts);
        TrillithAudioProcessor p;
        const auto output = yinTrack (tunedOutput (p, input, rate), rate);
        const auto sung = judgeNoteStarts (yinTrack (input, rate), notes, starts, 0.06);
        const auto figures = judgeNoteStarts (output, notes, starts, 0.06);
        for (size_t k = 0; k < words.size(); ++k)
        {
            SCOPED_TRACE (testing::Message() << "word " << k + 1);
            if (printFigures())
                std::printf ("glide into a word %5.0f Hz word %zu (%2d %+3.0f ct from %+3.0f): sung %5.1f ct, out %5.1f ct of %d readings\n",
                             rate, k + 1, words[k].note, words[k].cents, words[k].onset, sung[k].medianCents,
                             figures[k].medianCents, figures[k].readings);
            ASSERT_GE (figures[k].readings, 40);
            EXPECT_LE (figures[k].medianCents, 12.0);
        }
    }
}

/** Turns the voice to breath noise (-38 dBFS peak) for `gap` seconds from `from`, with
    `ramp`-second cross-fades at both ends. */
static void breatheThrough (std::vector<float>& input, double rate, double from, double gap, double ramp, int seed)
{
    juce::Random noise (seed);
    for (size_t i = 0; i < input.size(); ++i)
    {
        const double t = (double) i / rate;
        const double g = 1.0 - std::clamp (std::min (t - from, from + gap - t) / ramp, 0.0, 1.0);
        input[i] = (float) (g * input[i] + (1.0 - g) * 0.0126 * (2.0 * noise.nextFloat() - 1.0));
    }
}

// A vowel that glides from A3 to 10 cents under the midpoint towards G3 stays on A3 (the
// hysteresis), and a 40 ms break in it does not move it to G3: it comes back where it left.
// Taking the nearest note after every gap put the rest of the vowel on G3, 200 cents off.
TEST (HardTune, ABreakInsideAVowelKeepsItsScaleNote)
{
    for (double rate : { 44100.0, 48000.0 })
        for (bool quality : { true, false })
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, quality " << (quality ? "on" : "off"));
            const double from = 1.2, gap = 0.04, ramp = 0.002;
            const int length = (int) (2.0 * rate);
            auto input = sungVoice (rate, length, [] (double t) { return 56.6 - 0.7 * std::clamp ((t - 0.4) / 0.2, 0.0, 1.0); });
            breatheThrough (input, rate, from, gap, ramp, 11);
            const std::vector<SungNote> held { { "ah", 57, -110.0, 2.0 } };
            TrillithAudioProcessor p;
            const auto output = yinTrack (tunedOutput (p, input, rate, quality), rate);
            const auto before = judgeNoteStarts (output, held, { from - 0.4 }, 0.35);
            const auto after = judgeNoteStarts (output, held, { from + 0.1 }, 0.5);
            if (printFigures())
                std::printf ("break in a vowel %5.0f Hz quality %d: %.1f ct before, %.1f ct after (%d readings)\n", rate, quality ? 1 : 0,
                             before[0].medianCents, after[0].medianCents, after[0].readings);
            ASSERT_GE (after[0].readings, 300);
            EXPECT_LE (before[0].medianCents, 10.0);
            EXPECT_LE (after[0].medianCents, 10.0);
        }
}

// A vowel held 35 cents flat of A3 whose voice drops out for 60 ms (it turns to breath noise
// and back) keeps its correction across the dropout: the 60 ms after it lie on A3, not 35
// cents flat while the pitch is read again.
TEST (HardTune, ADropoutInsideANoteKeepsItsCorrection)
{
    for (double rate : { 44100.0, 48000.0 })
        for (bool quality : { true, false })
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, quality " << (quality ? "on" : "off"));
            const double from = 1.0, gap = 0.06, ramp = 0.005;
            const int length = (int) (2.0 * rate);
            auto input = sungVoice (rate, length, [] (double) { return 56.65; });
            breatheThrough (input, rate, from, gap, ramp, 7);
            const std::vector<SungNote> held { { "ah", 57, -35.0, 2.0 } };
            TrillithAudioProcessor p;
            const auto output = yinTrack (tunedOutput (p, input, rate, quality), rate);
            const auto after = judgeNoteStarts (output, held, { from + gap }, 0.06);
            const auto before = judgeNoteStarts (output, held, { from - 0.3 }, 0.3);
            if (printFigures())
                std::printf ("dropout %5.0f Hz quality %d: %.1f ct after it (%d readings), %.1f ct before it\n", rate, quality ? 1 : 0,
                             after[0].medianCents, after[0].readings, before[0].medianCents);
            ASSERT_GE (after[0].readings, 30);
            EXPECT_LE (after[0].medianCents, 10.0);
            EXPECT_LE (before[0].medianCents, 10.0);
        }
}

#include "ProcessorHarness.h"
#include "SongJudge.h"
#include "SungVoice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

// Where a note begins after a consonant, hard tune (TUNE, C major, glide 0) puts it on its own
// scale note, or as near as it was sung, from its first moments; inside a note, a short
// dropout keeps the note's correction.
using namespace trltest;

namespace
{
bool printFigures() { return std::getenv ("TRILLITH_FIGURES") != nullptr; }

/** The processor's left output for a mono input, hard tuned, its reported latency taken off. */
std::vector<float> hardTuned (const std::vector<float>& input, double rate, bool quality)
{
    TrillithAudioProcessor p;
    setParam (p, "mode", 1.0f);
    setParam (p, "glide", 0.0f);
    setParam (p, "key", 0.0f);
    setParam (p, "scale", 1.0f);
    setParam (p, "mix", 100.0f);
    setParam (p, "quality", quality ? 1.0f : 0.0f);
    p.prepareToPlay (rate, 512);
    const int latency = p.getLatencySamples();
    std::vector<float> padded (input);
    padded.resize (input.size() + (size_t) latency, 0.0f);
    const auto run = process (p, (int) padded.size(), 512, [&] (int i) { return padded[(size_t) i]; });
    return { run.outL.begin() + latency, run.outL.end() };
}

/** A sung word: its scale note, the cents it is sung off it, its voiced length (s), and how far
    (cents) the voice glides off the note over a further 60 ms before the consonant after it. */
struct Word
{
    int note;
    double cents, seconds, tail;
};

/** The words sung by the synthetic voice from 0.2 s on, each followed by 70 ms of breath
    noise at -34 dBFS (an unvoiced consonant), with 4 ms fades; their starts go to `starts`. */
std::vector<float> sungWords (double rate, const std::vector<Word>& words, std::vector<double>& starts)
{
    constexpr double glideOff = 0.06, consonant = 0.07, fade = 0.004;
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
                return s.word->note + 0.01 * (s.word->cents + s.word->tail * std::clamp ((x - s.from - s.word->seconds) / glideOff, 0.0, 1.0));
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
} // namespace

// Words whose voice glides 60 cents off the note into the consonant after it, each followed
// by a word too short for the tracker to read (30 ms, sung on its note) and the next long
// word: every word starts within 30 cents of its scale note (the median of the readings of its
// first 60 ms, or of the whole of a short word). A correction held across the consonant from
// where the glide left it put two of the short words 41 and 51 cents off their notes; what a
// dropout inside a note needs is the note's own correction (15 cents here), and that is held.
TEST (NoteStarts, NotesAfterConsonantsStartOnTheirOwnScaleNote)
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
            std::vector<SungNote> notes;
            for (auto& s : starts)
                s += 0.005; // past the fade in
            for (const auto& w : words)
                notes.push_back ({ "", w.note, w.cents, w.seconds });
            const auto output = yinTrack (hardTuned (input, rate, quality), rate);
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

// A vowel held 35 cents flat of A3 whose voice drops out for 60 ms (it turns to breath noise
// and back) keeps its correction across the dropout: the 60 ms after it lie on A3, not 35
// cents flat while the pitch is read again.
TEST (NoteStarts, ADropoutInsideANoteKeepsItsCorrection)
{
    for (double rate : { 44100.0, 48000.0 })
        for (bool quality : { true, false })
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, quality " << (quality ? "on" : "off"));
            const double from = 1.0, gap = 0.06, ramp = 0.005;
            const int length = (int) (2.0 * rate);
            auto input = sungVoice (rate, length, [] (double) { return 56.65; });
            juce::Random noise (7);
            for (int i = 0; i < length; ++i)
            {
                const double t = i / rate;
                const double g = 1.0 - std::clamp (std::min (t - from, from + gap - t) / ramp, 0.0, 1.0);
                input[(size_t) i] = (float) (g * input[(size_t) i] + (1.0 - g) * 0.0126 * (2.0 * noise.nextFloat() - 1.0));
            }
            const std::vector<SungNote> held { { "ah", 57, -35.0, 2.0 } };
            const auto output = yinTrack (hardTuned (input, rate, quality), rate);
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

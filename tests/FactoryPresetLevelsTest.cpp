#include "core/Presets.h"
#include "tools/gainstage/PresetLevels.h"
#include "Yin.h"

#include <BinaryData.h>

#include <gtest/gtest.h>
#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cctype>

// The factory presets are gain-staged by their output level alone: played the stager's
// recorded phrases at -18 dBFS RMS (a choir low, a voice high, sung words and speech, with
// four held notes where a preset plays MIDI notes), every preset's true peak is at -1 dBFS or
// below on all, and on every phrase it sounds within 3 LU of the default state's integrated
// loudness; a whisper may sit up to 9 LU below it, and a preset whose own true peak stands
// within 1.5 dB of the limit may stay below its window, since no output level can raise it.
// Every preset's phrases lie close enough together for one output level to put them all in
// its window (the stager's rule for presets that do not is checked on its own cases below).
// No preset bursts: its loudest 10 ms window lies at most 17 dB over the 90th percentile of
// its windows on a phrase, which staging could otherwise hide by lowering the whole preset.
// tools/gainstage sets the levels; one row per category, so that each run measures the
// default state once.

namespace gs = trl::gainstage;

namespace
{
std::vector<juce::String> categories()
{
    std::vector<juce::String> list;
    for (const auto& preset : trl::factoryPresets())
        if (list.empty() || list.back() != preset.category)
            list.push_back (preset.category);
    return list;
}

const gs::Levels& defaultLevels()
{
    static const auto levels = gs::measure ({});
    return levels;
}

std::string rowName (const juce::String& category)
{
    std::string name;
    for (const char c : category.toStdString())
        if (std::isalnum ((unsigned char) c))
            name += c;
    return name;
}

class FactoryPresetLevels : public ::testing::TestWithParam<juce::String>
{
};
} // namespace

TEST_P (FactoryPresetLevels, PeakAtMostMinus1dBFSAndEveryPhraseNearTheDefaultState)
{
    const auto& reference = defaultLevels();
    int presets = 0;
    for (const auto& preset : trl::factoryPresets())
    {
        if (preset.category != GetParam())
            continue;
        ++presets;
        const auto levels = gs::measure (preset);
        std::string figures;
        for (const auto phrase : gs::recordings)
        {
            const auto& level = levels[(size_t) phrase];
            figures += std::string (figures.empty() ? "" : "; ") + gs::nameOf (phrase) + " " + juce::String (level.peakDb, 1).toStdString()
                     + " dBFS, " + juce::String (level.loudness - reference[(size_t) phrase].loudness, 1).toStdString() + " LU, burst "
                     + juce::String (level.burstDb, 1).toStdString() + " dB";
        }
        for (const auto phrase : gs::recordings)
            EXPECT_LE (levels[(size_t) phrase].burstDb, gs::Limits::burstDb) << preset.name << " on " << gs::nameOf (phrase) << ": " << figures;
        RecordProperty (preset.name.toStdString(), figures);
        // Below its window only where its own peaks leave the output no room to raise it.
        const auto staging = gs::stagingOf (levels, reference);
        const auto window = gs::loudnessWindow (preset.name);
        EXPECT_LE (staging.peakDb, gs::Limits::peakDb) << preset.name << ": " << figures;
        EXPECT_TRUE (gs::spreadFits (staging, window)) << preset.name << ": " << figures;
        EXPECT_EQ (gs::phrasesWithin (staging, window), (int) staging.offsets.size()) << preset.name << ": " << figures;
    }
    EXPECT_GT (presets, 0);
}

INSTANTIATE_TEST_SUITE_P (EveryCategory, FactoryPresetLevels, ::testing::ValuesIn (categories()),
                          [] (const ::testing::TestParamInfo<juce::String>& p) { return rowName (p.param); });

// The stager's choice of output level, on made-up figures (peak dBFS, offsets LU on the four
// phrases, the present output dB): it centres phrases that fit in the window, puts the most
// that fit where they do not, the straying one as near as it can and below rather than above,
// stops at the peak's limit, aims a whisper low, and leaves a preset that sits well alone.
TEST (FactoryPresetLevels, OutputLevelPutsTheMostPhrasesInTheWindow)
{
    struct Case
    {
        const char* what;
        const char* name;
        double peakDb;
        std::array<double, 4> offsets;
        float present, expected;
    };
    const Case cases[] = {
        { "off-centre, fits", "Voice", -10.0, { 1.5, 2.5, 3.8, 0.0 }, 0.0f, -1.9f },
        { "one far below", "Voice", -10.0, { 0.0, 0.5, 1.0, -10.0 }, 0.0f, 1.5f },
        { "one far above", "Voice", -20.0, { 0.0, 0.5, 9.0, 1.0 }, 2.0f, -0.5f },
        { "a little too far apart", "Voice", -20.0, { 1.0, -1.5, 2.0, 5.0 }, 0.0f, -2.5f },
        { "peak stops the rise", "Voice", -3.0, { -4.0, -4.5, -3.5, -5.0 }, -2.0f, -0.5f },
        { "over the peak", "Voice", 0.5, { 0.0, 0.0, 0.0, 0.0 }, 0.0f, -2.0f },
        { "a whisper", "Some Whisper", -20.0, { 2.0, 3.0, 4.0, 1.0 }, 0.0f, -8.5f },
        { "sits well", "Voice", -5.0, { -2.0, 2.0, 0.0, 1.0 }, 3.0f, 3.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        gs::Staging staging;
        staging.peakDb = c.peakDb;
        std::copy (c.offsets.begin(), c.offsets.end(), staging.offsets.begin());
        const auto window = gs::loudnessWindow (c.name);
        const float output = gs::outputFor (c.present, staging, window);
        EXPECT_NEAR (output, c.expected, 1.0e-4);
        const auto staged = staging.raisedBy (output - c.present);
        EXPECT_TRUE (gs::meetsLimits (staged, window));
    }
}

// Every recording the presets are staged on is there, at the phrases' rate, at -18 dBFS RMS
// and with its true peak below full scale and above its sample peak's floor.
TEST (FactoryPresetLevels, TheRecordingsLoadAtTheirLevel)
{
    for (const auto recording : gs::recordings)
    {
        SCOPED_TRACE (gs::nameOf (recording));
        const auto& x = gs::recordedPhrase (recording);
        ASSERT_GT (x.size(), (size_t) (2.0 * gs::rate));
        double sum = 0.0;
        float peak = 0.0f;
        for (const float v : x)
        {
            sum += (double) v * v;
            peak = std::max (peak, std::abs (v));
        }
        EXPECT_NEAR (10.0 * std::log10 (sum / (double) x.size()), -18.0, 0.3);
        EXPECT_LT (gs::truePeakDb (x), -1.0);
        EXPECT_GE (gs::truePeakDb (x), 20.0 * std::log10 (peak) - 0.01);
    }
}

// The true peak finds what lies between the samples: a sine at a quarter of the rate, sampled
// 45 degrees off its crests, peaks 3 dB over its samples (faded in and out over 10 ms).
TEST (FactoryPresetLevels, TruePeakLiesBetweenTheSamples)
{
    const double pi = juce::MathConstants<double>::pi;
    std::vector<float> x (4800);
    for (size_t i = 0; i < x.size(); ++i)
    {
        const double edge = std::min (1.0, (double) std::min (i, x.size() - 1 - i) / 480.0);
        x[i] = (float) ((0.5 - 0.5 * std::cos (pi * edge)) * 0.5 * std::sin (0.5 * pi * (double) i + 0.25 * pi));
    }
    EXPECT_NEAR (gs::truePeakDb (x), 20.0 * std::log10 (0.5), 0.05);
}

// The gain stager rewrites the factory document's "output" values and nothing else: a value
// it lists is replaced, one it does not is added as the preset's last parameter.
TEST (FactoryPresetLevels, RewritingTheDocumentChangesOnlyTheOutputLevels)
{
    int size = 0;
    const auto* data = BinaryData::getNamedResource ("factory_json", size);
    ASSERT_NE (data, nullptr);
    const auto document = juce::String::fromUTF8 (data, size);
    EXPECT_EQ (gs::withOutputs (document, {}), document);

    // One preset that has an output value and one that has none, wherever staging left them.
    const auto& before = trl::factoryPresets();
    int with = -1, without = -1;
    for (int i = 0; i < before.size() && (with < 0 || without < 0); ++i)
    {
        auto& slot = before.getReference (i).params.contains ("output") ? with : without;
        if (slot < 0)
            slot = i;
    }
    ASSERT_GE (with, 0);
    ASSERT_GE (without, 0);
    const auto staged = before[with], unstaged = before[without];
    const auto rewritten = gs::withOutputs (document, { { staged.name, -0.5f }, { unstaged.name, 1.5f } });
    const auto after = trl::parsePresets (rewritten);
    ASSERT_EQ (after.size(), before.size());
    for (int i = 0; i < before.size(); ++i)
    {
        const auto& a = before.getReference (i);
        const auto& b = after.getReference (i);
        EXPECT_EQ (a.name, b.name);
        EXPECT_EQ (a.category, b.category);
        EXPECT_EQ (a.notes, b.notes);
        auto kept = b.params;
        if (i == with || i == without)
        {
            EXPECT_EQ ((double) b.params["output"], i == without ? 1.5 : -0.5) << b.name;
            EXPECT_EQ (b.params.getName (b.params.size() - 1).toString(), i == without ? "output" : a.params.getName (a.params.size() - 1).toString());
            kept.remove ("output");
            auto original = a.params;
            original.remove ("output");
            EXPECT_TRUE (kept == original) << b.name;
        }
        else
        {
            EXPECT_TRUE (a.params == b.params) << b.name;
        }
    }
    // Two lines differ, and one more is there: the comma that the added value needs.
    juce::StringArray oldLines, newLines;
    oldLines.addLines (document);
    newLines.addLines (rewritten);
    EXPECT_EQ (newLines.size(), oldLines.size() + 1);
}

// The phrases the presets are staged on sound like a close-miked sung vocal: their crest,
// register, vowels' top and consonants' bands and levels, measured on each phrase itself.
namespace
{
using gs::PhraseSound;

double meanSquare (const std::vector<float>& x, double from, double to)
{
    const auto a = (size_t) (from * gs::rate), b = std::min (x.size(), (size_t) (to * gs::rate));
    double sum = 0.0;
    for (size_t i = a; i < b; ++i)
        sum += (double) x[i] * x[i];
    return sum / (double) (b - a);
}

double decibels (double power) { return 10.0 * std::log10 (power + 1.0e-30); }

/** Power per bin of a Hann-windowed stretch of the phrase, 2.9 Hz apart. */
std::vector<double> powerSpectrum (const std::vector<float>& x, double from, double to)
{
    constexpr int order = 14;
    const auto a = (size_t) (from * gs::rate), n = std::min ((size_t) 1 << order, (size_t) ((to - from) * gs::rate));
    std::vector<float> data ((size_t) 2 << order);
    for (size_t i = 0; i < n; ++i)
        data[i] = x[a + i] * (float) (0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * (double) i / (double) n));
    juce::dsp::FFT (order).performFrequencyOnlyForwardTransform (data.data(), true);
    std::vector<double> power ((size_t) (1 << (order - 1)) + 1);
    for (size_t k = 0; k < power.size(); ++k)
        power[k] = (double) data[k] * data[k];
    return power;
}

double binHz (size_t k) { return (double) k * gs::rate / (double) (1 << 14); }

/** The bins of a band, lowest to highest frequency. */
std::vector<double> bandOf (const std::vector<double>& power, double low, double high)
{
    std::vector<double> band;
    for (size_t k = 1; k < power.size(); ++k)
        if (binHz (k) >= low && binHz (k) < high)
            band.push_back (power[k]);
    return band;
}

/** A band's power against the whole stretch's, dB. */
double bandShareDb (const std::vector<double>& power, double low, double high)
{
    const auto band = bandOf (power, low, high);
    double sum = 0.0, whole = 0.0;
    for (const double p : band)
        sum += p;
    for (size_t k = 1; k < power.size(); ++k)
        whole += power[k];
    return decibels (sum / whole);
}

/** The mean power of the vowels, over each one's middle. */
double vowelsMeanSquare (const std::vector<float>& x)
{
    double sum = 0.0, time = 0.0;
    for (const auto& part : gs::phraseParts())
        if (part.sound == PhraseSound::vowel)
        {
            const double span = part.end - part.start - 0.12;
            sum += meanSquare (x, part.start + 0.06, part.end - 0.06) * span;
            time += span;
        }
    return sum / time;
}

bool isPlosive (PhraseSound sound) { return sound == PhraseSound::t || sound == PhraseSound::k; }

/** What each phrase is made to be. Its crest falls as the voice rises: at the higher
    pitch the formants still ring when the next pulse comes. The high phrase's harmonics stand
    further apart, so its softest vowel's top lies a little lower. */
struct PhraseFigures
{
    double crestDb;
    std::vector<double> notes; // each vowel's, in time order
    double lowestTopDb;        // the 8-11 kHz band against the vowel
};

const PhraseFigures& figuresOf (gs::Phrase phrase)
{
    static const PhraseFigures low { 14.0, { 55, 57, 59, 62, 55 }, -60.0 }, high { 10.4, { 62, 64, 66, 69, 62 }, -63.0 };
    return phrase == gs::Phrase::high ? high : low;
}

class SungPhrase : public ::testing::TestWithParam<gs::Phrase>
{
protected:
    const std::vector<float>& x = gs::sungPhrase (GetParam());
    const PhraseFigures& figures = figuresOf (GetParam());
};
} // namespace

TEST_P (SungPhrase, SitsAtMinus18dBFSRmsWithTheCrestOfASungVocal)
{
    float peak = 0.0f;
    for (const float v : x)
        peak = std::max (peak, std::abs (v));
    const double rms = decibels (meanSquare (x, 0.0, (double) x.size() / gs::rate));
    EXPECT_NEAR (rms, -18.0, 0.05);
    EXPECT_NEAR (20.0 * std::log10 (peak) - rms, figures.crestDb, 1.0);
}

// Each vowel sounds on its note: the low phrase from G3 to D4, the high one a fifth higher.
TEST_P (SungPhrase, VowelsSoundOnTheNotesOfTheirRegister)
{
    const auto& notes = figures.notes;
    const auto readings = trltest::yinPitch (x, gs::rate);
    size_t vowel = 0;
    for (const auto& part : gs::phraseParts())
    {
        if (part.sound != PhraseSound::vowel)
            continue;
        ASSERT_LT (vowel, notes.size());
        const double note = notes[vowel++];
        // The median over the vowel's middle: past the scoop into it, the vibrato about it.
        std::vector<double> heard;
        for (const auto& r : readings)
            if (r.seconds > part.start + 0.08 && r.seconds < part.end - 0.06 && r.hz > 0.0)
                heard.push_back (69.0 + 12.0 * std::log2 (r.hz / 440.0));
        ASSERT_GT (heard.size(), 20u) << "the vowel at " << part.start << " s";
        std::nth_element (heard.begin(), heard.begin() + (long) heard.size() / 2, heard.end());
        EXPECT_NEAR (heard[heard.size() / 2], note, 0.15) << "the vowel at " << part.start << " s";
    }
    EXPECT_EQ (vowel, notes.size());
}

TEST_P (SungPhrase, VowelsCarryHarmonicsUpToAbout10kHz)
{
    int vowels = 0;
    for (const auto& part : gs::phraseParts())
    {
        if (part.sound != PhraseSound::vowel)
            continue;
        ++vowels;
        SCOPED_TRACE ("the vowel at " + juce::String (part.start, 2).toStdString() + " s");
        // A top 30 to about 60 dB under the vowel, not the nothing above 4 kHz of a few harmonics.
        const double top = bandShareDb (powerSpectrum (x, part.start + 0.06, part.end - 0.06), 8000.0, 11000.0);
        EXPECT_GT (top, figures.lowestTopDb);
        EXPECT_LT (top, -30.0);
        // Harmonics there, not breath alone: before the vibrato sets in, their lines stand well
        // above the floor between them (noise's strongest bin stands about 9 dB over its median).
        auto band = bandOf (powerSpectrum (x, part.start + 0.04, part.start + 0.125), 8000.0, 11000.0);
        std::sort (band.begin(), band.end());
        EXPECT_GT (decibels (band.back()) - decibels (band[band.size() / 2]), 15.0);
    }
    EXPECT_EQ (vowels, 5);
}

namespace
{
/** A consonant's level against the vowels' and the band that holds its sound. */
struct ConsonantCase
{
    PhraseSound sound;
    double levelDb, bandLow, bandHigh;
};

const ConsonantCase consonantCases[] = {
    { PhraseSound::s, -6.0, 4000.0, 9000.0 },
    { PhraseSound::sh, -6.0, 2000.0, 6000.0 },
    { PhraseSound::t, -8.0, 2000.0, 24000.0 },
    { PhraseSound::k, -10.0, 1000.0, 4000.0 },
};
} // namespace

TEST_P (SungPhrase, ConsonantsSoundInTheirBandsAtTheLevelsOfASungVocal)
{
    const double vowels = vowelsMeanSquare (x);
    double sBelow4k = 0.0, shBelow4k = -100.0;
    for (const auto& c : consonantCases)
    {
        int found = 0;
        for (const auto& part : gs::phraseParts())
        {
            if (part.sound != c.sound)
                continue;
            ++found;
            SCOPED_TRACE ("the consonant at " + juce::String (part.start, 2).toStdString() + " s");
            // A sibilant over its middle, a plosive's burst over its first 12 ms.
            const double from = isPlosive (c.sound) ? part.start : part.start + 0.03;
            const double to = isPlosive (c.sound) ? part.start + 0.012 : part.end - 0.03;
            EXPECT_NEAR (decibels (meanSquare (x, from, to)) - decibels (vowels), c.levelDb, 1.0);
            const auto power = powerSpectrum (x, from, to);
            EXPECT_GT (bandShareDb (power, c.bandLow, c.bandHigh), -1.5); // 70 % of it
            if (c.sound == PhraseSound::s)
                sBelow4k = std::min (sBelow4k, bandShareDb (power, 0.0, 4000.0));
            if (c.sound == PhraseSound::sh)
                shBelow4k = std::max (shBelow4k, bandShareDb (power, 0.0, 4000.0));
        }
        EXPECT_GT (found, 0);
    }
    // The 'sh' lies lower than the 's'.
    EXPECT_GT (shBelow4k, sBelow4k + 6.0);
}

INSTANTIATE_TEST_SUITE_P (BothPhrases, SungPhrase, ::testing::ValuesIn (gs::phrases),
                          [] (const ::testing::TestParamInfo<gs::Phrase>& p) { return std::string (gs::nameOf (p.param)); });

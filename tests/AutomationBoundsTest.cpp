#include "DrivenRig.h"

#include <gtest/gtest.h>

#include <random>

// Automation that never blows the level up: every module and every pitch-engine stage,
// with random values written to all its parameters on every block, stays finite and within
// 6 dB of the loudest static setting of the same parameters. Each runs a minute of
// automation per rate, split into parts where it is costly to run, so that no part runs long.

using namespace trltest;
using trl::ModuleId;

namespace
{
bool isStage (ModuleId id) { return (int) id < (int) ModuleId::freqShift; }

/** How thoroughly the loudest static setting is looked for. */
enum class Search
{
    plain, // defaults, the ends of every slot, all low, all high and random settings
    wide,  // the same, then slot by slot through its range from the loudest, twice over
    few    // costly to run: defaults, the high ends, all high and random settings
};

/** How a row is run: its search, its random static settings, and the parts its minute of
    automation is split into below 88.2 kHz and above. */
struct Plan
{
    Search search;
    int randomSettings;
    int partsAt44k, partsAt96k;
};

Plan planFor (ModuleId id)
{
    // The shifters are costly to run, the cross-modulator modules at 44.1 kHz (where they
    // convert to and from its rate) and the reverbs with their long tails.
    if (isStage (id))
        return { Search::few, 1, 6, 8 };
    if (id == ModuleId::shimmer)
        return { Search::few, 1, 6, 8 };
    if (id == ModuleId::reverb)
        return { Search::few, 1, 4, 4 };
    if (id == ModuleId::freqShift || id == ModuleId::vocoder || id == ModuleId::ringMod)
        return { Search::plain, 1, 6, 2 };
    if (id == ModuleId::granular || id == ModuleId::delay)
        return { Search::plain, 4, 2, 2 };
    // Their loudest settings lie inside the ranges, where the plain settings miss them:
    // CRUSH with a few bits, low drive and high output, CHORUS with little depth and much
    // mix, FILTER with its resonance on the voice's harmonics.
    if (id == ModuleId::crush || id == ModuleId::chorus || id == ModuleId::filter)
        return { Search::wide, 16, 1, 1 };
    return { Search::plain, 4, 1, 1 };
}

int partsFor (ModuleId id, double rate)
{
    const auto plan = planFor (id);
    return rate < 88200.0 ? plan.partsAt44k : plan.partsAt96k;
}

struct Row
{
    ModuleId id;
    double rate;
    int part;

    double automatedSeconds() const { return 60.0 / partsFor (id, rate); }
};

std::vector<Row> rows()
{
    std::vector<Row> r;
    for (int m = 0; m < trl::moduleCount; ++m)
    {
        const auto& entry = trl::moduleCatalogue()[m];
        if (entry.make != nullptr || isStage (entry.id))
            for (const double rate : { 44100.0, 96000.0 })
                for (int part = 0; part < partsFor (entry.id, rate); ++part)
                    r.push_back ({ entry.id, rate, part });
    }
    return r;
}

/** A voice-like input around -10 dBFS, in half-second rounds: harmonics, a hiss burst, a
    pause, a loud passage. */
struct Voice
{
    explicit Voice (double sampleRate) : rate (sampleRate) {}

    float next()
    {
        const float hiss = noise.next();
        return voiceLike (i++ / rate, hiss, 8.0, 4, 0.12, 0.32, 0.6);
    }

    double rate;
    long i = 0;
    Noise noise { 3 };
};

float randomValue (const trl::ParamSpec& spec, std::mt19937& random)
{
    std::uniform_real_distribution<float> u (0.0f, 1.0f);
    const float x = u (random);
    if (spec.kind == trl::kindSwitch)
        return x >= 0.5f ? 1.0f : 0.0f;
    if (spec.kind == trl::kindChoice)
        return std::floor (spec.min + x * (spec.max - spec.min + 0.999f));
    return spec.min + x * (spec.max - spec.min);
}

/** One module or stage, built and prepared once; restart() clears it between runs. */
class Subject : public DrivenRig
{
public:
    Subject (ModuleId moduleId, double sampleRate) : id (moduleId), rate (sampleRate)
    {
        if (isStage())
        {
            processor = std::make_unique<TrillithAudioProcessor>();
            setParam (*processor, juce::String (info().idPrefix) + "On", 1.0f);
            prepareEngine (rate, 512);
        }
        else
        {
            rig = std::make_unique<ModuleRig> (id, rate, 512);
            if (id == ModuleId::talkbox)
                rig->context.pitchHz = 180.0f; // its synth plays the voice's pitch
        }
    }

    /** Back to silence at the present values. */
    void restart()
    {
        if (isStage())
            processor->engine.reset();
        else
            rig->module->reset();
    }

    const trl::ModuleInfo& info() const { return trl::moduleInfo (id); }
    bool isStage() const { return (int) id < (int) ModuleId::freqShift; }

    void set (int slot, float value)
    {
        if (isStage())
            setParam (*processor, trl::moduleParamId (id, slot), value);
        else
            rig->values[slot].store (value);
    }

    void set (const std::vector<float>& setting)
    {
        for (int slot = 0; slot < trl::moduleSlotCount; ++slot)
            if (info().params[slot].id != nullptr)
                set (slot, setting[(size_t) slot]);
    }

    /** Runs seconds of the voice in blocks; before each block, change (when set) gets a go.
        The peak counts from `from` seconds on. */
    float run (double seconds, std::mt19937& random, const std::function<void()>& change, bool& finite, double from = 0.0)
    {
        Voice voice (rate);
        std::vector<float> left (512), right (512);
        const long total = (long) (seconds * rate);
        const long first = (long) (from * rate);
        float peak = 0.0f;
        finite = true;
        for (long done = 0; done < total;)
        {
            if (change)
                change();
            const int n = std::min<long> (16 + (long) (random() % 497), total - done);
            for (int i = 0; i < n; ++i)
            {
                left[(size_t) i] = voice.next();
                right[(size_t) i] = 0.8f * left[(size_t) i];
            }
            process (left.data(), right.data(), n);
            for (int i = 0; i < n; ++i)
            {
                if (! std::isfinite (left[(size_t) i]) || ! std::isfinite (right[(size_t) i]))
                    finite = false;
                if (done + i >= first)
                    peak = std::max ({ peak, std::abs (left[(size_t) i]), std::abs (right[(size_t) i]) });
            }
            if (! finite)
                return peak;
            done += n;
        }
        return peak;
    }

    ModuleId id;
    double rate;
};

/** The loudest static setting found, with its peak. */
struct Loudest
{
    std::vector<float> setting;
    float peak = -1.0f;
};

/** The peak of one static setting, from a restart at that setting; the first 50 ms, where
    glides from the previous run settle, do not count. */
float staticPeak (Subject& s, const std::vector<float>& setting, std::mt19937& random)
{
    s.set (setting);
    s.restart();
    bool finite = true;
    // Long enough for echoes and tails to build up (a little less where runs are dear).
    const double tail = planFor (s.id).search == Search::few ? 1.0 : 2.0;
    const double seconds = s.isStage() ? 0.6 : 1.0 + std::min (tail, s.rig->module->getTailSeconds());
    const float peak = s.run (seconds, random, {}, finite, 0.05);
    EXPECT_TRUE (finite) << "a static setting gave a non-finite output";
    return peak;
}

void consider (Subject& s, Loudest& loudest, const std::vector<float>& setting, std::mt19937& random)
{
    const float peak = staticPeak (s, setting, random);
    if (peak > loudest.peak)
        loudest = { setting, peak };
}

/** The values tried for one slot when searching slot by slot. */
std::vector<float> valuesOf (const trl::ParamSpec& spec)
{
    std::vector<float> v;
    if (spec.kind == trl::kindSwitch)
        return { 0.0f, 1.0f };
    if (spec.kind == trl::kindChoice)
    {
        for (float c = spec.min; c <= spec.max; c += 1.0f)
            v.push_back (c);
        return v;
    }
    for (int k = 0; k <= 8; ++k)
        v.push_back (spec.min + (spec.max - spec.min) * (float) k / 8.0f);
    return v;
}

/** The loudest of the static settings tried: defaults, every slot at either end (few:
    the high end only), all slots low (not few), all high and random settings; a wide
    search then moves one slot at a time through its range from the loudest so far. */
Loudest loudestStatic (Subject& s, const Row& row, std::mt19937& random)
{
    const auto& info = s.info();
    const auto search = planFor (row.id).search;
    std::vector<float> defaults;
    for (int slot = 0; slot < trl::moduleSlotCount; ++slot)
        defaults.push_back (info.params[slot].id != nullptr ? info.params[slot].defaultValue : 0.0f);

    Loudest loudest;
    consider (s, loudest, defaults, random);
    std::vector<float> low = defaults, high = defaults;
    for (int slot = 0; slot < trl::moduleSlotCount; ++slot)
    {
        const auto& spec = info.params[slot];
        if (spec.id == nullptr)
            continue;
        low[(size_t) slot] = spec.min;
        high[(size_t) slot] = spec.max;
        for (const float end : { spec.min, spec.max })
        {
            if (search == Search::few && end == spec.min)
                continue; // low ends are quiet, and every run of these is dear
            auto one = defaults;
            one[(size_t) slot] = end;
            consider (s, loudest, one, random);
        }
        // A short choice's inner values can be its loudest (VOCODER's PULSE carrier); long
        // lists are left to the random settings.
        if (spec.kind == trl::kindChoice && search != Search::few && spec.max - spec.min <= 8.0f)
            for (float inner = spec.min + 1.0f; inner < spec.max; inner += 1.0f)
            {
                auto one = defaults;
                one[(size_t) slot] = inner;
                consider (s, loudest, one, random);
            }
    }
    if (search != Search::few)
        consider (s, loudest, low, random);
    consider (s, loudest, high, random);
    for (int k = 0; k < planFor (row.id).randomSettings; ++k)
    {
        auto any = defaults;
        for (int slot = 0; slot < trl::moduleSlotCount; ++slot)
            if (info.params[slot].id != nullptr)
                any[(size_t) slot] = randomValue (info.params[slot], random);
        consider (s, loudest, any, random);
    }

    if (search == Search::wide)
        for (int round = 0; round < 2; ++round)
            for (int slot = 0; slot < trl::moduleSlotCount; ++slot)
                if (info.params[slot].id != nullptr)
                    for (const float value : valuesOf (info.params[slot]))
                    {
                        auto moved = loudest.setting;
                        if (moved[(size_t) slot] == value)
                            continue;
                        moved[(size_t) slot] = value;
                        consider (s, loudest, moved, random);
                    }
    return loudest;
}

class AutomationBounds : public ::testing::TestWithParam<Row>
{
};
} // namespace

TEST_P (AutomationBounds, RandomValuesOnEveryBlockStayWithin6dBOfTheLoudestStaticSetting)
{
    juce::ScopedNoDenormals noDenormals;
    const auto row = GetParam();
    Subject subject (row.id, row.rate);
    // Every part of a row looks for the same loudest static setting.
    std::mt19937 searching (static_cast<unsigned> (row.rate) + 31u * static_cast<unsigned> (row.id));
    const auto loudest = loudestStatic (subject, row, searching);
    const float reference = loudest.peak;
    ASSERT_GT (reference, 0.0f);
    juce::StringArray setting;
    for (int slot = 0; slot < trl::moduleSlotCount; ++slot)
        if (subject.info().params[slot].id != nullptr)
            setting.add (juce::String (subject.info().params[slot].id) + " " + juce::String (loudest.setting[(size_t) slot], 2));
    RecordProperty ("loudestStaticSetting", setting.joinIntoString (", ").toStdString());
    std::mt19937 random (static_cast<unsigned> (row.rate) + 31u * static_cast<unsigned> (row.id) + 1000u * static_cast<unsigned> (row.part + 1));

    subject.restart();
    const auto& info = subject.info();
    bool finite = true;
    const float peak = subject.run (row.automatedSeconds(), random, [&]
    {
        for (int slot = 0; slot < trl::moduleSlotCount; ++slot)
            if (info.params[slot].id != nullptr)
                subject.set (slot, randomValue (info.params[slot], random));
    }, finite);

    RecordProperty ("automatedPeakDb", juce::String (juce::Decibels::gainToDecibels (peak), 2).toStdString());
    RecordProperty ("loudestStaticPeakDb", juce::String (juce::Decibels::gainToDecibels (reference), 2).toStdString());
    EXPECT_TRUE (finite);
    EXPECT_LE (juce::Decibels::gainToDecibels (peak) - juce::Decibels::gainToDecibels (reference), 6.0)
        << "automated peak " << juce::Decibels::gainToDecibels (peak) << " dBFS, loudest static "
        << juce::Decibels::gainToDecibels (reference) << " dBFS";
}

INSTANTIATE_TEST_SUITE_P (EveryModule, AutomationBounds, ::testing::ValuesIn (rows()),
                          [] (const ::testing::TestParamInfo<Row>& p)
                          {
                              return std::string (trl::moduleInfo (p.param.id).idPrefix) + "At"
                                   + std::to_string ((int) p.param.rate)
                                   + "Part" + std::to_string (p.param.part);
                          });

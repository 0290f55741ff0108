#include "core/Presets.h"
#include "tools/gainstage/PresetLevels.h"

#include <BinaryData.h>

#include <gtest/gtest.h>

#include <cctype>

// The factory presets are gain-staged by their output level alone: played the suite's sung
// phrase at -18 dBFS RMS (with four held notes where a preset plays MIDI notes), every preset
// peaks at -1 dBFS or below and sounds within 3 LU of the default state's integrated loudness;
// a whisper may sit up to 9 LU below it, and a preset whose own peaks stand within 0.7 dB of
// the limit may stay below its window, since no output level can raise it. tools/gainstage
// sets the levels; one row per category, so that each run measures the default state once.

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

double defaultLoudness()
{
    static const double loudness = gs::measure ({}).loudness;
    return loudness;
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

TEST_P (FactoryPresetLevels, PeakAtMostMinus1dBFSAndLoudnessNearTheDefaultState)
{
    const double reference = defaultLoudness();
    int presets = 0;
    for (const auto& preset : trl::factoryPresets())
    {
        if (preset.category != GetParam())
            continue;
        ++presets;
        const auto level = gs::measure (preset);
        RecordProperty (preset.name.toStdString(), juce::String (level.peakDb, 1).toStdString() + " dBFS, "
                                                       + juce::String (level.loudness - reference, 1).toStdString() + " LU");
        EXPECT_LE (level.peakDb, gs::Limits::peakDb) << preset.name;
        // Below its window only where its own peaks leave the output no room to raise it.
        const auto window = gs::loudnessWindow (preset.name);
        const double offset = level.loudness - reference;
        EXPECT_TRUE (window.contains (offset) || (offset < window.lowest && gs::heldBackByPeak (level)))
            << preset.name << ": " << level.loudness << " LUFS against " << reference << " LUFS, peak " << level.peakDb << " dBFS";
    }
    EXPECT_GT (presets, 0);
}

INSTANTIATE_TEST_SUITE_P (EveryCategory, FactoryPresetLevels, ::testing::ValuesIn (categories()),
                          [] (const ::testing::TestParamInfo<juce::String>& p) { return rowName (p.param); });

// The gain stager rewrites the factory document's "output" values and nothing else: a value
// it lists is replaced, one it does not is added as the preset's last parameter.
TEST (FactoryPresetLevels, RewritingTheDocumentChangesOnlyTheOutputLevels)
{
    int size = 0;
    const auto* data = BinaryData::getNamedResource ("factory_json", size);
    ASSERT_NE (data, nullptr);
    const auto document = juce::String::fromUTF8 (data, size);
    EXPECT_EQ (gs::withOutputs (document, {}), document);

    const auto& before = trl::factoryPresets();
    const auto robot = before[48], pop = before[0];
    ASSERT_TRUE (robot.params.contains ("output"));
    ASSERT_FALSE (pop.params.contains ("output"));
    const auto rewritten = gs::withOutputs (document, { { robot.name, -0.5f }, { pop.name, 1.5f } });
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
        if (i == 0 || i == 48)
        {
            EXPECT_EQ ((double) b.params["output"], i == 0 ? 1.5 : -0.5) << b.name;
            EXPECT_EQ (b.params.getName (b.params.size() - 1).toString(), i == 0 ? "output" : a.params.getName (a.params.size() - 1).toString());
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

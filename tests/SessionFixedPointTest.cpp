/*
 * Saves a processor's state, loads it into a new instance, saves again and requires identical
 * bytes, so that reopening a session can't slowly change it. The starting points are the defaults,
 * random values in both slots and each factory preset. All of them go through one helper, which
 * can also repeat the round trip to expose drift that a single load would hide.
 */
#include "ProcessorHarness.h"

#include "core/Presets.h"

#include <gtest/gtest.h>

#include <random>

using namespace trltest;

namespace
{
juce::MemoryBlock saveState (TrillithAudioProcessor& p)
{
    juce::MemoryBlock m;
    p.getStateInformation (m);
    return m;
}

/** The state restored into a fresh instance and saved again. */
juce::MemoryBlock resaved (const juce::MemoryBlock& state)
{
    TrillithAudioProcessor fresh;
    fresh.setStateInformation (state.getData(), (int) state.getSize());
    return saveState (fresh);
}

/** Where two saves first differ, for the failure message. */
std::string firstDifference (const juce::MemoryBlock& a, const juce::MemoryBlock& b)
{
    const auto ta = a.toString(), tb = b.toString();
    // If one save is the beginning of the other, the count stops at the end of the shorter one and
    // the excerpt shows where it breaks off.
    int i = 0;
    while (i < ta.length() && i < tb.length() && ta[i] == tb[i])
        ++i;
    return (ta.substring (i - 60, i + 60) + "\n  vs\n" + tb.substring (i - 60, i + 60)).toStdString();
}

// Each extra load starts from the previous result, not from the first save, so small errors would
// add up. The default of 3 makes four loads in all; 0 leaves just the first.
void expectFixedPoint (const juce::MemoryBlock& first, const std::string& what, int moreLoads = 3)
{
    auto again = resaved (first);
    EXPECT_TRUE (again == first) << what << ": " << firstDifference (first, again);

    // And it stays put over many sessions.
    for (int i = 0; i < moreLoads; ++i)
        again = resaved (again);
    EXPECT_TRUE (again == first) << what << " after " << 1 + moreLoads << " loads";
}

// The generator comes by reference so that successive calls draw different values; a copy would
// give both slots the same settings.
void randomise (TrillithAudioProcessor& p, std::mt19937& rng)
{
    std::uniform_real_distribution<float> u (0.0f, 1.0f);
    for (auto* param : p.getParameters())
        param->setValueNotifyingHost (u (rng));
}
} // namespace

TEST (SessionFixedPoint, DefaultsSaveTheSameBytesAfterALoad)
{
    TrillithAudioProcessor p;
    expectFixedPoint (saveState (p), "defaults");
}

TEST (SessionFixedPoint, RandomSettingsInBothSlotsSaveTheSameBytesAfterALoad)
{
    std::mt19937 rng (27);

    for (int round = 0; round < 4; ++round)
    {
        TrillithAudioProcessor p;
        randomise (p, rng);
        p.editHistory->selectSlot (1);    // the random A is stored, B shown
        randomise (p, rng);
        // Confirms that the second round of random values left slot 1 selected, so the state saved
        // next is one with B shown.
        EXPECT_EQ (p.editHistory->slot.load(), 1);
        expectFixedPoint (saveState (p), "random settings, round " + std::to_string (round));
    }
}

TEST (SessionFixedPoint, EveryFactoryPresetSavesTheSameBytesAfterALoad)
{
    // One processor serves the whole loop, so each preset is loaded on top of the one before it.
    TrillithAudioProcessor p;
    const int count = (int) trl::factoryPresets().size();
    ASSERT_GT (count, 0);

    for (int i = 0; i < count; ++i)
    {
        p.presetManager->loadFactory (i);
        expectFixedPoint (saveState (p), "factory preset " + std::to_string (i), 0);
    }
}

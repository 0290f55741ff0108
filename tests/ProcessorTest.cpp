#include "ProcessorHarness.h"

#include <gtest/gtest.h>

using namespace trltest;
using juce::AudioChannelSet;

namespace
{
struct ChangeCounter : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& d) override
    {
        ++changes;
        nonParameter += d.nonParameterStateChanged ? 1 : 0;
        latency += d.latencyChanged ? 1 : 0;
    }
    int changes = 0, nonParameter = 0, latency = 0;
};
} // namespace

TEST (Processor, AcceptsOnlyMonoAndStereoLayouts)
{
    TrillithAudioProcessor p;
    struct Case { AudioChannelSet in, out; bool ok; };
    const Case cases[] = {
        { AudioChannelSet::mono(), AudioChannelSet::mono(), true },
        { AudioChannelSet::stereo(), AudioChannelSet::stereo(), true },
        { AudioChannelSet::mono(), AudioChannelSet::stereo(), true },
        { AudioChannelSet::stereo(), AudioChannelSet::mono(), false },
        { AudioChannelSet::disabled(), AudioChannelSet::stereo(), false },
        { AudioChannelSet::disabled(), AudioChannelSet::mono(), false },
        { AudioChannelSet::createLCR(), AudioChannelSet::createLCR(), false },
        { AudioChannelSet::quadraphonic(), AudioChannelSet::quadraphonic(), false },
        { AudioChannelSet::mono(), AudioChannelSet::quadraphonic(), false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (p.checkBusesLayoutSupported (layout (c.in, c.out)), c.ok)
            << c.in.getDescription() << " -> " << c.out.getDescription();
}

TEST (Processor, DescribesItselfToTheHost)
{
    TrillithAudioProcessor p;
    EXPECT_EQ (p.getName(), "Trillith");
    EXPECT_TRUE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_TRUE (p.hasEditor());
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), "");
    EXPECT_EQ (p.getParameters().size(), 187);
    EXPECT_EQ (p.getBypassParameter(), nullptr);
    EXPECT_EQ (p.getBusCount (true), 1);
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
}

TEST (Processor, LatencyAndTailFollowTheEngine)
{
    TrillithAudioProcessor p;
    p.engine.setStandInLatency (480);
    p.prepareToPlay (48000.0, 256);
    EXPECT_EQ (p.getLatencySamples(), 480);
    EXPECT_EQ (p.getReportedLatency(), 480);
    EXPECT_DOUBLE_EQ (p.getTailLengthSeconds(), 0.01);
    p.prepareToPlay (96000.0, 256);
    EXPECT_DOUBLE_EQ (p.getTailLengthSeconds(), 0.005);
}

TEST (Processor, ZeroBlockSizePreparesForSingleSamples)
{
    TrillithAudioProcessor p;
    p.prepareToPlay (48000.0, 0);
    EXPECT_EQ (p.context.maxBlockSize, 1);
    setParam (p, "input", 6.0f);
    p.prepareToPlay (48000.0, 0);
    // A block of 16 is cut into 16 single-sample chunks and still gains correctly.
    const auto r = process (p, 16, 16, [] (int i) { return 0.01f * (float) i; });
    EXPECT_EQ (p.engine.calls.count, 16);
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR (r.outL[(size_t) i], r.inL[(size_t) i] * std::pow (10.0f, 0.3f), 1e-6f);
}

TEST (Processor, UnitSelectionTellsTheHostOnlyOnChange)
{
    TrillithAudioProcessor p;
    ChangeCounter counter;
    p.addListener (&counter);

    struct Step { int unit; int expectedUnit; int expectedNotifications; };
    const Step steps[] = {
        { 0, 1, 0 }, // 0 selects unit 1, already selected
        { 1, 1, 0 },
        { 2, 2, 1 },
        { 2, 2, 1 },
        { 5, 0, 2 }, // out of range: no voicing
        { 3, 3, 3 },
    };
    for (const auto& s : steps)
    {
        p.setUnit (s.unit);
        EXPECT_EQ (p.unitCharacter.unit.load(), s.expectedUnit) << s.unit;
        EXPECT_EQ (counter.nonParameter, s.expectedNotifications) << s.unit;
    }
    EXPECT_EQ (counter.changes, counter.nonParameter);

    p.setUnitLinked (true);
    EXPECT_EQ (counter.nonParameter, 3);
    p.setUnitLinked (false);
    EXPECT_FALSE (p.unitCharacter.linked.load());
    EXPECT_EQ (counter.nonParameter, 4);
    p.removeListener (&counter);
}

TEST (Processor, QualitySwitchRequestsExactlyOneRebuild)
{
    TrillithAudioProcessor p;
    p.prepareToPlay (48000.0, 128);
    EXPECT_FALSE (p.engine.lowLatency);

    ChangeCounter counter;
    p.addListener (&counter);
    setParam (p, "quality", 0.0f);
    process (p, 128 * 20, 128, [] (int i) { return sine (i); });
    EXPECT_TRUE (p.isRebuildPending());
    EXPECT_TRUE (p.isUpdatePending());
    EXPECT_FALSE (p.engine.lowLatency); // blocks keep the present mode until the rebuild

    p.handleUpdateNowIfNeeded();
    EXPECT_FALSE (p.isRebuildPending());
    EXPECT_TRUE (p.engine.lowLatency);
    EXPECT_EQ (counter.latency, 1);

    // In step again: no further request.
    process (p, 128 * 4, 128, [] (int i) { return sine (i); });
    EXPECT_FALSE (p.isRebuildPending());
    EXPECT_FALSE (p.isUpdatePending());
    p.removeListener (&counter);
}

TEST (Processor, TimerLeavesTheLatencyAloneWhileARebuildIsPending)
{
    TrillithAudioProcessor p;
    p.prepareToPlay (48000.0, 128);
    p.engine.setStandInLatency (64);
    p.engine.prepare (48000.0, 128, false);
    setParam (p, "quality", 0.0f);
    process (p, 128, 128, [] (int) { return 0.0f; });
    ASSERT_TRUE (p.isRebuildPending());
    p.timerCallback();
    EXPECT_EQ (p.getReportedLatency(), 0);
    p.handleUpdateNowIfNeeded();
    EXPECT_EQ (p.getReportedLatency(), 64);
    EXPECT_EQ (p.getLatencySamples(), 64);
}

TEST (Processor, EditorIsAFixedSizeWindowOverEveryParameter)
{
    TrillithAudioProcessor p;
    std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditor());
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getWidth(), 1050);
    EXPECT_EQ (editor->getHeight(), 675);
}

#include "ProbeModule.h"
#include "ProcessorHarness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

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
    for (double rate : { 48000.0, 96000.0 })
    {
        p.prepareToPlay (rate, 256);
        const int latency = p.engine.latencySamples;
        EXPECT_GT (latency, 0);
        EXPECT_EQ (p.getLatencySamples(), latency);
        EXPECT_EQ (p.getReportedLatency(), latency);
        EXPECT_DOUBLE_EQ (p.getTailLengthSeconds(), p.rack.getTailSeconds() + latency / rate);
    }
}

TEST (Processor, ZeroBlockSizePreparesForSingleSamples)
{
    TrillithAudioProcessor p;
    p.prepareToPlay (48000.0, 0);
    EXPECT_EQ (p.context.maxBlockSize, 1);
    setParam (p, "input", 6.0f);
    const int latency = prepareDry (p, 48000.0, 0);
    // One long block is cut into single-sample chunks and still gains correctly.
    const int n = latency + 16;
    const auto r = aligned (process (p, n, n, [] (int i) { return 0.0001f * (float) i; }), latency);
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

// A rebuild requested for a quality that the engine has by the time it runs (the host
// prepared, or restored a state, meanwhile) is skipped: the engine is set up once.
TEST (Processor, ARebuildForTheQualityTheEngineHasAlreadyIsSkipped)
{
    TrillithAudioProcessor p;
    auto probeOwned = std::make_unique<trltest::ProbeModule>();
    auto& probe = *probeOwned;
    p.rack.replaceModule (trl::ModuleId::reverb, std::move (probeOwned));
    p.prepareToPlay (48000.0, 128);
    process (p, 128, 128, [] (int i) { return sine (i); });
    setParam (p, "quality", 0.0f);
    process (p, 128, 128, [] (int i) { return sine (i); });
    ASSERT_TRUE (p.isRebuildPending());
    p.prepareToPlay (48000.0, 128);
    const int prepares = probe.prepares;
    p.handleUpdateNowIfNeeded();
    EXPECT_EQ (probe.prepares, prepares);
    EXPECT_FALSE (p.isRebuildPending());
    EXPECT_TRUE (p.engine.lowLatency);
}

TEST (Processor, QualitySwitchRequestsExactlyOneRebuild)
{
    TrillithAudioProcessor p;
    p.prepareToPlay (48000.0, 128);
    EXPECT_FALSE (p.engine.lowLatency);
    const int latencyBefore = p.getReportedLatency();

    ChangeCounter counter;
    p.addListener (&counter);
    process (p, 128, 128, [] (int i) { return sine (i); }); // playing: the switch waits for a rebuild
    setParam (p, "quality", 0.0f);
    process (p, 128 * 20, 128, [] (int i) { return sine (i); });
    EXPECT_TRUE (p.isRebuildPending());
    EXPECT_TRUE (p.isUpdatePending());
    EXPECT_FALSE (p.engine.lowLatency); // blocks keep the present mode until the rebuild

    p.handleUpdateNowIfNeeded();
    EXPECT_FALSE (p.isRebuildPending());
    EXPECT_TRUE (p.engine.lowLatency);
    EXPECT_NE (p.getReportedLatency(), latencyBefore);
    EXPECT_EQ (counter.latency, 2); // the new latency itself, and the rebuild's notice

    // In step again: no further request.
    process (p, 128 * 4, 128, [] (int i) { return sine (i); });
    EXPECT_FALSE (p.isRebuildPending());
    EXPECT_FALSE (p.isUpdatePending());
    p.removeListener (&counter);
}

TEST (Processor, StateRestoredBeforeTheFirstBlockSetsTheQualityAtOnce)
{
    // JUCE's LV2 client makes an instance at every rate change, prepares it with the default
    // quality and restores the session's state before the first block.
    const auto stateWithQuality = [] (float quality) {
        TrillithAudioProcessor source;
        setParam (source, "quality", quality);
        juce::MemoryBlock state;
        source.getStateInformation (state);
        return state;
    };
    const auto lowState = stateWithQuality (0.0f), highState = stateWithQuality (1.0f);

    TrillithAudioProcessor low;
    setParam (low, "quality", 0.0f);
    low.prepareToPlay (48000.0, 512);

    TrillithAudioProcessor p;
    p.prepareToPlay (48000.0, 512);
    p.setStateInformation (lowState.getData(), (int) lowState.getSize());
    EXPECT_TRUE (p.engine.lowLatency);
    EXPECT_EQ (p.getReportedLatency(), low.getReportedLatency());
    process (p, 512 * 4, 512, [] (int i) { return sine (i); });
    EXPECT_FALSE (p.isRebuildPending());

    // Once blocks run, a restored quality waits for the rebuild, as a switch does.
    p.setStateInformation (highState.getData(), (int) highState.getSize());
    EXPECT_TRUE (p.engine.lowLatency);
    process (p, 512, 512, [] (int i) { return sine (i); });
    EXPECT_TRUE (p.isRebuildPending());
    p.handleUpdateNowIfNeeded();
    EXPECT_FALSE (p.engine.lowLatency);
}

TEST (Processor, TimerLeavesTheLatencyAloneWhileARebuildIsPending)
{
    TrillithAudioProcessor p;
    setParam (p, "quality", 0.0f);
    p.prepareToPlay (48000.0, 128);
    const int shortLatency = p.engine.latencySamples;
    // The engine changes its latency behind the processor's back; the switch disagrees with it.
    p.engine.prepare (48000.0, 128, false);
    ASSERT_NE (p.engine.latencySamples, shortLatency);
    process (p, 128, 128, [] (int) { return 0.0f; });
    ASSERT_TRUE (p.isRebuildPending());
    p.timerCallback();
    EXPECT_EQ (p.getReportedLatency(), shortLatency);
    p.handleUpdateNowIfNeeded();
    EXPECT_EQ (p.getReportedLatency(), shortLatency);
    EXPECT_EQ (p.getLatencySamples(), shortLatency);
    EXPECT_TRUE (p.engine.lowLatency);
}

/** Quality rebuilds on the message thread while the host asks for the tail from a thread
    of its own: every tail it hears is that of one whole preparation, HQ or low latency.
    (A ThreadSanitizer build of this test shows that nothing is read unguarded.) */
TEST (Processor, TailAskedDuringQualityRebuildsIsOneWholePreparations)
{
    TrillithAudioProcessor p;
    p.prepareToPlay (48000.0, 128);
    const double tails[2] = { p.getTailLengthSeconds(), [&]
    {
        TrillithAudioProcessor low;
        setParam (low, "quality", 0.0f);
        low.prepareToPlay (48000.0, 128);
        return low.getTailLengthSeconds();
    }() };
    ASSERT_NE (tails[0], tails[1]);

    std::atomic<bool> done { false };
    std::atomic<int> heard { 0 }, strange { 0 };
    std::thread host ([&]
    {
        while (! done.load())
        {
            const double tail = p.getTailLengthSeconds();
            heard.fetch_add (1);
            if (tail != tails[0] && tail != tails[1])
                strange.fetch_add (1);
        }
    });
    for (int k = 1; k <= 6; ++k)
    {
        setParam (p, "quality", k % 2 == 0 ? 1.0f : 0.0f);
        process (p, 128, 128, [] (int i) { return sine (i); });
        p.handleUpdateNowIfNeeded();
        EXPECT_DOUBLE_EQ (p.getTailLengthSeconds(), tails[k % 2]);
    }
    done.store (true);
    host.join();
    EXPECT_GT (heard.load(), 0);
    EXPECT_EQ (strange.load(), 0);
}

TEST (Processor, EditorIsAFixedSizeWindowOverEveryParameter)
{
    TrillithAudioProcessor p;
    std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditor());
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getWidth(), 1050);
    EXPECT_EQ (editor->getHeight(), 675);
}

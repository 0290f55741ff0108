#include "ProbeModule.h"
#include "ProcessorHarness.h"

#include "core/QualityRebuild.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <thread>

namespace
{
using Path = trl::QualityRebuild::Path;

/** An audio thread that enters a block every `everyMs` and fades out at once when asked. */
struct PacedBlocks
{
    PacedBlocks (trl::QualityRebuild& r, int everyMs) : rebuild (r)
    {
        thread = std::thread ([this, everyMs] {
            while (! stop.load())
            {
                const auto path = rebuild.enter();
                if (path == Path::full && rebuild.isFadeOutAsked())
                {
                    faded = true;
                    rebuild.fadedOutNow();
                }
                rebuild.leave();
                std::this_thread::sleep_for (std::chrono::milliseconds (everyMs));
            }
        });
    }
    ~PacedBlocks()
    {
        stop = true;
        thread.join();
    }

    trl::QualityRebuild& rebuild;
    std::atomic<bool> stop { false }, faded { false };
    std::thread thread;
};

/** A rack module whose preparation throws while armed. */
struct FailingPreparation : trl::Module
{
    explicit FailingPreparation (std::shared_ptr<std::atomic<bool>> a) : armed (std::move (a)) {}
    void prepare (const trl::ProcessContext&) override
    {
        if (armed->load())
            throw std::runtime_error ("no memory for the module");
    }
    void reset() override {}
    void process (float*, float*, int, const trl::ProcessContext&) override {}
    std::shared_ptr<std::atomic<bool>> armed;
};

float sine (int i)
{
    return 0.25f * (float) std::sin (0.03 * i);
}

/** The longest run of output samples below -120 dB, after `from`. */
int longestSilence (const std::vector<float>& x, size_t from)
{
    int longest = 0, run = 0;
    for (size_t i = from; i < x.size(); ++i)
    {
        run = std::abs (x[i]) < 1.0e-6f ? run + 1 : 0;
        longest = std::max (longest, run);
    }
    return longest;
}
} // namespace

// At long blocks (here a second each, as 8192 samples are at 8 kHz) the rebuild waits for
// the block that fades the output out rather than give up after a short wall-clock time.
TEST (QualityRebuild, TheFadeOutIsWaitedForAsLongAsAPreparedBlockTakes)
{
    trl::QualityRebuild rebuild;
    rebuild.prepared (1.0);
    {
        const auto first = rebuild.enter(); // a block has sounded
        ASSERT_EQ (first, Path::full);
        rebuild.leave();
    }
    PacedBlocks blocks (rebuild, 150);
    bool fadedBeforeTheHold = false;
    ASSERT_EQ (rebuild.run (true, [&] { fadedBeforeTheHold = blocks.faded.load(); }), trl::QualityRebuild::Outcome::done);
    EXPECT_TRUE (fadedBeforeTheHold) << "the hold went ahead before any block faded out";
}

// A preparation that throws leaves nothing pending and no audio held: blocks take the dry
// path until a rebuild succeeds.
TEST (QualityRebuild, APreparationThatThrowsLeavesTheDryPathAndNothingPending)
{
    trl::QualityRebuild rebuild;
    rebuild.prepared (0.01);
    ASSERT_TRUE (rebuild.request());
    EXPECT_EQ (rebuild.run (false, [] { throw std::bad_alloc(); }), trl::QualityRebuild::Outcome::failed);
    EXPECT_FALSE (rebuild.isPending());
    EXPECT_TRUE (rebuild.hasFailed());
    EXPECT_EQ (rebuild.enter(), Path::dryOnly);
    rebuild.leave();
    EXPECT_TRUE (rebuild.waitWhileHeld (0)) << "a failed rebuild left the audio held";

    EXPECT_EQ (rebuild.run (false, [] {}), trl::QualityRebuild::Outcome::done);
    EXPECT_FALSE (rebuild.hasFailed());
    EXPECT_EQ (rebuild.enter(), Path::full);
    rebuild.leave();
}

// Through the processor: a module whose preparation throws during a quality rebuild leaves
// the dry signal passing (bypass on: the input, unbroken), and a later setting tries again.
TEST (QualityRebuild, AProcessorWhoseRebuildThrowsPassesTheDryPathAndTriesAgain)
{
    auto armed = std::make_shared<std::atomic<bool>> (false);
    TrillithAudioProcessor p;
    p.rack.replaceModule (trl::ModuleId::reverb, std::make_unique<FailingPreparation> (armed));
    p.prepareToPlay (48000.0, 256);
    trltest::setParam (p, "bypass", 1.0f);
    trltest::process (p, 48000, 256, sine);

    *armed = true;
    trltest::setParam (p, "quality", 0.0f);
    p.handleUpdateNowIfNeeded();
    EXPECT_FALSE (p.isRebuildPending());
    const auto held = trltest::process (p, 4800, 256, sine);
    EXPECT_LE (longestSilence (held.outL, 0), 1) << "the bypassed track dropped out";

    *armed = false;
    trltest::setParam (p, "bypass", 0.0f);
    EXPECT_TRUE (p.isRebuildPending());
    p.handleUpdateNowIfNeeded();
    EXPECT_TRUE (p.engine.lowLatency);
    const auto back = trltest::process (p, 48000, 256, sine);
    float peak = 0.0f;
    for (size_t i = 24000; i < back.outL.size(); ++i)
        peak = std::max (peak, std::abs (back.outL[i]));
    EXPECT_GT (peak, 0.05f) << "the processed sound did not come back";
}

// With the bypass on, a quality rebuild on another thread leaves the track sounding: while
// the audio is held the delayed dry signal passes.
TEST (QualityRebuild, BypassedTrackSoundsThroughARebuild)
{
    TrillithAudioProcessor p;
    p.prepareToPlay (48000.0, 256);
    trltest::setParam (p, "bypass", 1.0f);
    trltest::process (p, 48000, 256, sine);

    trltest::setParam (p, "quality", 0.0f);
    std::atomic<bool> rebuilt { false };
    std::thread messageThread ([&] {
        p.handleUpdateNowIfNeeded();
        rebuilt = true;
    });
    std::vector<float> out;
    int position = 48000;
    for (int blocks = 0; ! rebuilt.load() || blocks < 40; ++blocks)
    {
        const auto r = trltest::process (p, 256, 256, [&] (int i) { return sine (position + i); });
        out.insert (out.end(), r.outL.begin(), r.outL.end());
        position += 256;
    }
    messageThread.join();
    EXPECT_TRUE (p.engine.lowLatency);
    EXPECT_LE (longestSilence (out, 0), 1) << "the bypassed track dropped out during the rebuild";
}

// A restore that comes while a rebuild runs elsewhere does not wait for it (JUCE's LV2
// host restores under the lock its audio thread takes), and what it restores is taken once
// that rebuild ends.
TEST (QualityRebuild, ARestoreDuringARebuildIsQueuedNotWaitedFor)
{
    struct SlowPreparation : trl::Module
    {
        std::atomic<bool> armed { false }, entered { false }, release { false };
        void prepare (const trl::ProcessContext&) override
        {
            if (! armed.exchange (false))
                return;
            entered = true;
            while (! release.load())
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        void reset() override {}
        void process (float*, float*, int, const trl::ProcessContext&) override {}
    };

    juce::MemoryBlock lowState;
    {
        TrillithAudioProcessor source;
        trltest::setParam (source, "quality", 0.0f);
        source.getStateInformation (lowState);
    }

    auto owned = std::make_unique<SlowPreparation>();
    auto& slow = *owned;
    TrillithAudioProcessor p;
    p.rack.replaceModule (trl::ModuleId::reverb, std::move (owned));
    trltest::setParam (p, "quality", 0.0f);
    p.prepareToPlay (48000.0, 256);
    ASSERT_TRUE (p.engine.lowLatency);

    // A rebuild for HQ on another thread, kept inside its preparation until released.
    slow.armed = true;
    trltest::setParam (p, "quality", 1.0f);
    std::thread messageThread ([&] { p.handleUpdateNowIfNeeded(); });
    while (! slow.entered.load())
        std::this_thread::yield();

    std::atomic<bool> restored { false };
    std::thread host ([&] {
        p.setStateInformation (lowState.getData(), (int) lowState.getSize());
        restored = true;
    });
    for (int waited = 0; waited < 20000 && ! restored.load(); ++waited)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    EXPECT_TRUE (restored.load()) << "the restore waited for the rebuild";
    slow.release = true;
    host.join();
    messageThread.join();
    EXPECT_FALSE (p.engine.lowLatency);

    // The rebuild that ran asks for the quality restored meanwhile.
    EXPECT_TRUE (p.isRebuildPending());
    p.handleUpdateNowIfNeeded();
    EXPECT_TRUE (p.engine.lowLatency);
}

// HQ changes between prepare and playback (a host setting every parameter from its UI)
// make one rebuild, on the message thread, without a fade: the first block sounds.
TEST (QualityRebuild, ChangesBeforeTheFirstBlockMakeOneRebuild)
{
    TrillithAudioProcessor p;
    auto probeOwned = std::make_unique<trltest::ProbeModule>();
    auto& probe = *probeOwned;
    p.rack.replaceModule (trl::ModuleId::reverb, std::move (probeOwned));
    p.prepareToPlay (48000.0, 256);
    const int prepares = probe.prepares;
    for (int i = 0; i < 101; ++i)
        trltest::setParam (p, "quality", (float) (i % 2));
    EXPECT_EQ (probe.prepares, prepares) << "a change rebuilt on the thread that set it";
    EXPECT_TRUE (p.isRebuildPending());
    p.handleUpdateNowIfNeeded();
    EXPECT_EQ (probe.prepares, prepares + 1);
    EXPECT_TRUE (p.engine.lowLatency);
    EXPECT_FALSE (p.isRebuildPending());
}

// A host that runs a block of silence before restoring the session (Ardour does, to read
// the latency) and then renders from the start: the restored quality's rebuild, in the
// render or on the message thread, takes nothing off the first sound. Where the voice
// has sounded, the rebuild still fades: the output takes no step.
TEST (QualityRebuild, SilenceBeforeARestoreLeavesTheFirstSoundWholeAndSoundKeepsTheFades)
{
    constexpr double rate = 48000.0;
    constexpr int block = 1024;
    juce::MemoryBlock lowState;
    {
        TrillithAudioProcessor source;
        trltest::setParam (source, "quality", 0.0f);
        source.getStateInformation (lowState);
    }
    const auto peakIn = [] (const std::vector<float>& x, int from, int to) {
        float peak = 0.0f;
        for (int i = from; i < to; ++i)
            peak = std::max (peak, std::abs (x[(size_t) i]));
        return peak;
    };
    const auto largestStep = [] (const std::vector<float>& x, int from, int to) {
        float step = 0.0f;
        for (int i = from + 1; i < to; ++i)
            step = std::max (step, std::abs (x[(size_t) i] - x[(size_t) (i - 1)]));
        return step;
    };

    for (const bool offline : { true, false })
    {
        SCOPED_TRACE (offline ? "rebuilt in the offline render" : "rebuilt on the message thread");
        TrillithAudioProcessor p;
        p.prepareToPlay (rate, block);
        trltest::process (p, block, block, [] (int) { return 0.0f; });
        p.setNonRealtime (offline);
        p.setStateInformation (lowState.getData(), (int) lowState.getSize());
        if (! offline)
            p.handleUpdateNowIfNeeded(); // no block comes: the hold goes ahead without one

        // Two lone impulses, a second apart: the first answer is as loud as the second.
        constexpr int first = 12000, second = 60000;
        const auto r = trltest::process (p, 96000, block, [] (int i) { return i == first || i == second ? 0.5f : 0.0f; });
        EXPECT_TRUE (p.engine.lowLatency);
        const float firstPeak = peakIn (r.outL, first, second);
        const float secondPeak = peakIn (r.outL, second, 96000);
        ASSERT_GT (secondPeak, 0.1f);
        EXPECT_NEAR (20.0 * std::log10 (firstPeak / secondPeak), 0.0, 1.0);
    }

    // Offline, a tone sounds for half a second before the restore.
    TrillithAudioProcessor p;
    p.prepareToPlay (rate, block);
    p.setNonRealtime (true);
    const auto tone = [] (int i) { return 0.25f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * i / 48000.0); };
    const auto before = trltest::process (p, 24576, block, tone);
    p.setStateInformation (lowState.getData(), (int) lowState.getSize());
    const auto after = trltest::process (p, 48000, block, [&] (int i) { return tone (24576 + i); });
    EXPECT_TRUE (p.engine.lowLatency);
    const float steady = largestStep (before.outL, 14400, 24576);
    ASSERT_GT (steady, 0.005f);
    EXPECT_LT (largestStep (after.outL, 0, 48000), 2.0f * steady) << "the rebuild stepped the output";
    EXPECT_LT (std::abs (after.outL.front() - before.outL.back()), 2.0f * steady);
}

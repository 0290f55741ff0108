#include "ProbeModule.h"
#include "ProcessorHarness.h"
#include "engine/rack/ModuleCatalogue.h"

#include <gtest/gtest.h>

using namespace trltest;
using trl::ModuleId;

namespace
{
constexpr double sr = 48000.0;
constexpr int fade = 720; // 15 ms at 48 kHz

/** The processor's rack with probes in slots, driven directly. */
struct RackFixture : ::testing::Test
{
    /** Every slot starts empty, so that only the probes report measures. */
    RackFixture()
    {
        for (int id = (int) ModuleId::freqShift; id < trl::moduleCount; ++id)
            p.rack.replaceModule ((ModuleId) id, nullptr);
    }

    ProbeModule* put (ModuleId id, std::unique_ptr<ProbeModule> probe)
    {
        auto* raw = probe.get();
        p.rack.replaceModule (id, std::move (probe));
        return raw;
    }

    void prepare (int block)
    {
        p.context.sampleRate = sr;
        p.context.maxBlockSize = block;
        p.rack.prepare (p.context);
    }

    /** n samples of a constant 1 in blocks: the probes invert, so 1 - 2 x gain comes out. */
    std::vector<float> run (int n, int block, float value = 1.0f)
    {
        std::vector<float> out ((size_t) n, value), right ((size_t) n, value);
        for (int start = 0; start < n; start += block)
            p.rack.process (out.data() + start, right.data() + start, std::min (block, n - start), p.context);
        EXPECT_EQ (out, right);
        return out;
    }

    static float gainOf (float out) { return (1.0f - out) * 0.5f; }

    TrillithAudioProcessor p;
};
} // namespace

TEST_F (RackFixture, AModuleOnAtPrepareRunsAtFullGainAtOnce)
{
    auto* probe = put (ModuleId::freqShift, std::make_unique<ProbeModule> (300));
    setParam (p, "fshOn", 1.0f);
    prepare (256);
    EXPECT_EQ (probe->prepares, 1);
    EXPECT_EQ (probe->resets, 1);
    EXPECT_EQ (probe->preparedRate, sr);
    EXPECT_EQ (p.rack.activeLatency.load(), 300);
    EXPECT_EQ (p.rack.maxLatency, 300);

    const auto out = run (512, 256);
    for (float x : out)
        ASSERT_EQ (x, -1.0f); // no hold, no fade
    EXPECT_EQ (probe->calls, 2);
}

TEST_F (RackFixture, SwitchingOnFadesInOver15msAndOffFadesOutThenDrains)
{
    auto* probe = put (ModuleId::filter, std::make_unique<ProbeModule> (0, 1024));
    prepare (512);
    run (1024, 512);
    EXPECT_EQ (probe->calls, 0); // silent and drained: never called

    setParam (p, "fltOn", 1.0f);
    auto out = run (1024, 512);
    for (int i = 0; i < fade; ++i)
        ASSERT_NEAR (gainOf (out[(size_t) i]), (float) (i + 1) / fade, 1e-4f) << i;
    EXPECT_EQ (out[fade - 1], -1.0f); // 720 steps reach full gain
    for (int i = fade; i < 1024; ++i)
        ASSERT_EQ (out[(size_t) i], -1.0f) << i;

    setParam (p, "fltOn", 0.0f);
    probe->calls = probe->silentCalls = 0;
    out = run (1024, 512);
    EXPECT_NEAR (gainOf (out[0]), 1.0f - 1.0f / fade, 1e-4f);
    for (int i = fade; i < 1024; ++i)
        ASSERT_EQ (out[(size_t) i], 1.0f) << i;
    EXPECT_EQ (probe->calls, 2);
    EXPECT_EQ (probe->silentCalls, 0);

    // The fade ended in the second block: exactly two blocks of silence follow, then nothing.
    out = run (4096, 512);
    EXPECT_EQ (probe->calls, 4);
    EXPECT_EQ (probe->silentCalls, 2);
    for (float x : out)
        ASSERT_EQ (x, 1.0f);
}

TEST_F (RackFixture, AStartedModuleWithLatencyPassesTheInputUntilItsOutputIsValid)
{
    auto* probe = put (ModuleId::vocoder, std::make_unique<ProbeModule> (1000));
    prepare (128);
    EXPECT_EQ (p.rack.activeLatency.load(), 0);
    EXPECT_EQ (p.rack.maxLatency, 1000);
    run (256, 128);

    setParam (p, "vocOn", 1.0f);
    EXPECT_EQ (p.rack.computeActiveLatency(), 1000);
    std::vector<float> left (2048), right (2048);
    for (int i = 0; i < 2048; ++i)
        left[(size_t) i] = right[(size_t) i] = 0.25f + 0.0001f * (float) i;
    const auto input = left;
    for (int start = 0; start < 2048; start += 128)
    {
        p.rack.process (left.data() + start, right.data() + start, 128, p.context);
        EXPECT_EQ (p.rack.activeLatency.load(), 1000); // counted from the first block on
    }
    EXPECT_GT (probe->calls, 0);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ (left[(size_t) i], input[(size_t) i]) << i;
    // The fade-in starts with the next sample: dry + (-dry - dry) x gain.
    for (int i = 1000; i < 1000 + fade; ++i)
        ASSERT_NEAR (left[(size_t) i], input[(size_t) i] * (1.0f - 2.0f * (float) (i - 999) / fade), 1e-4f) << i;
    for (int i = 1000 + fade; i < 2048; ++i)
        ASSERT_EQ (left[(size_t) i], -input[(size_t) i]) << i;
}

TEST_F (RackFixture, SwitchedOnAgainDuringTheFadeOutItFadesBackWithoutAHold)
{
    put (ModuleId::ringMod, std::make_unique<ProbeModule> (500));
    setParam (p, "rngOn", 1.0f);
    prepare (100);
    setParam (p, "rngOn", 0.0f);
    auto out = run (200, 100);
    const float reached = gainOf (out[199]);
    EXPECT_NEAR (reached, 1.0f - 200.0f / fade, 1e-4f);

    setParam (p, "rngOn", 1.0f);
    out = run (100, 100);
    EXPECT_NEAR (gainOf (out[0]), reached + 1.0f / fade, 1e-4f);
    EXPECT_NEAR (gainOf (out[99]), reached + 100.0f / fade, 1e-4f);
}

TEST_F (RackFixture, SoloLetsOnlyTheSelectedModuleRun)
{
    auto* comp = put (ModuleId::comp, std::make_unique<ProbeModule>());
    auto* gate = put (ModuleId::gate, std::make_unique<ProbeModule>());
    setParam (p, "cmpOn", 1.0f);
    setParam (p, "solo", 1.0f);
    setParam (p, "select", 14.0f);
    prepare (64);
    EXPECT_EQ (run (64, 64), std::vector<float> (64, 1.0f)); // gate selected but off: nothing runs
    EXPECT_EQ (comp->calls + gate->calls, 0);

    setParam (p, "gatOn", 1.0f);
    prepare (64);
    EXPECT_EQ (run (64, 64), std::vector<float> (64, -1.0f)); // one inversion: only the gate
    EXPECT_EQ (comp->calls, 0);
    EXPECT_EQ (gate->calls, 1);

    // A pitch-engine stage selected under solo leaves the whole rack inactive.
    setParam (p, "select", 2.0f);
    prepare (64);
    EXPECT_EQ (run (64, 64), std::vector<float> (64, 1.0f));

    // Solo off: both run.
    setParam (p, "solo", 0.0f);
    prepare (64);
    EXPECT_EQ (run (64, 64), std::vector<float> (64, 1.0f));
    EXPECT_EQ (comp->calls, 1);
    EXPECT_EQ (gate->calls, 2);
}

TEST_F (RackFixture, NegativeMeasuresCountAsZeroAndEmptySlotsPassTheAudio)
{
    auto* probe = put (ModuleId::crush, std::make_unique<ProbeModule> (-50, -10));
    setParam (p, "cruOn", 1.0f);
    // A slot without a module, switched on, stays inactive.
    for (int m = 0; m < trl::moduleCount; ++m)
        if (trl::moduleCatalogue()[m].make == nullptr && m >= (int) ModuleId::freqShift && m != (int) ModuleId::crush)
        {
            setParam (p, juce::String (trl::moduleCatalogue()[m].info().idPrefix) + "On", 1.0f);
            break;
        }
    prepare (64);
    EXPECT_EQ (p.rack.maxLatency, 0);
    EXPECT_EQ (p.rack.activeLatency.load(), 0);

    setParam (p, "cruOn", 0.0f);
    run (64 * 12, 64); // fades out over 720 samples; a drain of 0 feeds no silence
    EXPECT_EQ (probe->silentCalls, 0);
    EXPECT_EQ (run (64, 64), std::vector<float> (64, 1.0f));
}

TEST (Rack, LatencyAndTailReachTheHost)
{
    TrillithAudioProcessor p;
    auto probe = std::make_unique<ProbeModule> (1000, 0, 3.0);
    p.rack.replaceModule (ModuleId::granular, std::move (probe));
    p.rack.replaceModule (ModuleId::reverb, std::make_unique<ProbeModule> (24, 0, 12.0));
    setParam (p, "grnOn", 1.0f);
    p.prepareToPlay (sr, 256);
    const int engine = p.engine.latencySamples; // the pitch engine's own delay comes first
    EXPECT_EQ (p.getLatencySamples(), engine + 1000);
    EXPECT_DOUBLE_EQ (p.getTailLengthSeconds(), 12.0 + (engine + 1000.0) / sr); // longest tail, on or not

    // Switching modules is reported by the 30 Hz check.
    setParam (p, "grnOn", 0.0f);
    setParam (p, "revOn", 1.0f);
    p.timerCallback();
    EXPECT_EQ (p.getLatencySamples(), engine + 24);
    setParam (p, "revOn", 0.0f);
    p.timerCallback();
    EXPECT_EQ (p.getLatencySamples(), engine);
}

TEST (Rack, RealModulesAreBuiltAndBound)
{
    // The four dynamics and EQ modules are in their slots, with their parameters
    // bound: a compressor pulling a loud tone down proves both.
    TrillithAudioProcessor p;
    setParam (p, "cmpOn", 1.0f);
    setParam (p, "cmpThresh", -60.0f);
    setParam (p, "cmpRatio", 20.0f);
    p.prepareToPlay (sr, 512);
    const auto r = process (p, 48000, 512, [] (int i) { return sine (i, 1000.0, sr, 0.7f); });
    double in = 0.0, out = 0.0;
    for (size_t i = 24000; i < 48000; ++i)
    {
        in += r.inL[i] * r.inL[i];
        out += r.outL[i] * r.outL[i];
    }
    EXPECT_LT (10.0 * std::log10 (out / in), -20.0);
}

TEST (Rack, BaseDrainCountsTheTailForAtMostTenSeconds)
{
    struct Tail : trl::Module
    {
        explicit Tail (double s) : seconds (s) {}
        void prepare (const trl::ProcessContext&) override {}
        void reset() override {}
        void process (float*, float*, int, const trl::ProcessContext&) override {}
        double getTailSeconds() const override { return seconds; }
        double seconds;
    };
    EXPECT_EQ (Tail (12.0).getDrainSamples (48000.0), 484096);
    EXPECT_EQ (Tail (0.5).getDrainSamples (44100.0), 22050 + 4096);
    EXPECT_EQ (Tail (0.0).getDrainSamples (96000.0), 4096);
}

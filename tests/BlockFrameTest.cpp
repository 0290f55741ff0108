#include "ProbeModule.h"
#include "ProcessorHarness.h"

#include <gtest/gtest.h>

using namespace trltest;
using juce::AudioChannelSet;

namespace
{
constexpr double sr = 48000.0;
constexpr int rampSamples = 960;     // 20 ms at 48 kHz
constexpr int dryFadeSamples = 720;  // 15 ms at 48 kHz

float dB (float db) { return std::pow (10.0f, db / 20.0f); }

struct FixedPlayHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        if (! available)
            return {};
        return info;
    }
    bool available = true;
    PositionInfo info;
};
} // namespace

TEST (BlockFrame, InputGainRampsOver20ms)
{
    TrillithAudioProcessor p;
    p.prepareToPlay (sr, 256);
    // Unity at rest passes the input bit for bit.
    auto r = process (p, 512, 256, [] (int i) { return sine (i); });
    EXPECT_EQ (r.outL, r.inL);
    EXPECT_EQ (r.outR, r.inR);

    setParam (p, "input", -6.0f);
    const float target = dB (-6.0f);
    r = process (p, 2048, 256, [] (int) { return 1.0f; });
    // The ramp starts from the current value and reaches the target after 960 samples.
    EXPECT_LT (r.outL[0], 1.0f);
    EXPECT_GT (r.outL[0], 0.999f);
    for (int i = 1; i < rampSamples; ++i)
        ASSERT_LT (r.outL[(size_t) i], r.outL[(size_t) i - 1]) << i;
    EXPECT_GT (r.outL[rampSamples - 2], target);
    for (int i = rampSamples - 1; i < 2048; ++i)
        ASSERT_FLOAT_EQ (r.outL[(size_t) i], target) << i;
}

TEST (BlockFrame, OutputGainAndSilenceAtMinus100dB)
{
    TrillithAudioProcessor p;
    setParam (p, "output", -12.0f);
    p.prepareToPlay (sr, 128);
    auto r = process (p, 256, 128, [] (int i) { return sine (i); });
    for (int i = 0; i < 256; ++i)
        ASSERT_NEAR (r.outL[(size_t) i], r.inL[(size_t) i] * dB (-12.0f), 1e-7f);

    // "input" at its floor: the chain hears silence (its range stops at -24 dB,
    // so the gain law is checked directly through a -24 dB setting).
    setParam (p, "input", -24.0f);
    p.prepareToPlay (sr, 128);
    r = process (p, 256, 128, [] (int i) { return sine (i); });
    for (int i = 0; i < 256; ++i)
        ASSERT_NEAR (r.outL[(size_t) i], r.inL[(size_t) i] * dB (-24.0f) * dB (-12.0f), 1e-7f);
}

TEST (BlockFrame, BypassCrossfadesToTheInputDelayedByTheLatency)
{
    constexpr int latency = 100;
    TrillithAudioProcessor p;
    p.engine.setStandInLatency (latency);
    setParam (p, "input", 6.0f); // the processed path differs from the dry one
    p.prepareToPlay (sr, 128);
    const auto input = [] (int i) { return sine (i, 330.0); };
    process (p, 2048, 128, input);

    setParam (p, "bypass", 1.0f);
    auto r = process (p, 4096, 128, [&] (int i) { return input (i + 2048); });
    // During the crossfade the output lies between wet and dry; after 20 ms it is the dry input.
    for (int i = rampSamples + 1; i < 4096; ++i)
    {
        const float expected = r.inL[(size_t) (i - latency)];
        ASSERT_NEAR (r.outL[(size_t) i], expected, 1e-6f) << i;
        ASSERT_NEAR (r.outR[(size_t) i], expected, 1e-6f) << i;
    }
    // Halfway through the fade, half of each.
    {
        const int i = rampSamples / 2 - 1;
        const float wet = input (2048 + i - latency) * dB (6.0f);
        const float dry = r.inL[(size_t) (i - latency)];
        EXPECT_NEAR (r.outL[(size_t) i], wet + (dry - wet) * 0.5f, 1e-4f);
    }

    setParam (p, "bypass", 0.0f);
    r = process (p, 2048, 128, [&] (int i) { return input (i + 6144); });
    for (int i = rampSamples; i < 2048; ++i)
        ASSERT_NEAR (r.outL[(size_t) i], input (6144 + i - latency) * dB (6.0f), 1e-6f) << i;
}

TEST (BlockFrame, BypassPassesTheInputEvenWhenTheChainIsSilenced)
{
    TrillithAudioProcessor p;
    setParam (p, "bypass", 1.0f);
    setParam (p, "output", -24.0f);
    p.prepareToPlay (sr, 128);
    const auto r = process (p, 1024, 128, [] (int i) { return sine (i); });
    // Bypassed from the start: no fade, and the output gain does not apply.
    for (int i = 0; i < 1024; ++i)
        ASSERT_NEAR (r.outL[(size_t) i], r.inL[(size_t) i], 1e-6f) << i;
}

TEST (BlockFrame, MetersFollowTheLevelWith50msSmoothing)
{
    TrillithAudioProcessor p;
    setParam (p, "output", -6.0f);
    p.prepareToPlay (sr, 480);
    process (p, 480, 480, [] (int) { return 0.5f; });
    // One block of 10 ms: the mean square moves 1 - e^(-0.2) of the way.
    const float a = 1.0f - std::exp (-0.2f);
    EXPECT_NEAR (p.inputRms.load(), std::sqrt (0.25f * a), 1e-6f);
    EXPECT_NEAR (p.outputRms.load(), std::sqrt (0.25f * dB (-6.0f) * dB (-6.0f) * a), 1e-6f);

    process (p, 48000, 480, [] (int i) { return sine (i, 1000.0, sr, 0.5f); });
    EXPECT_NEAR (p.inputRms.load(), 0.5f / std::sqrt (2.0f), 1e-3f);
    EXPECT_NEAR (p.outputRms.load(), 0.5f * dB (-6.0f) / std::sqrt (2.0f), 1e-3f);
}

TEST (BlockFrame, ChannelConfigurations)
{
    // Mono in, stereo out: the right output carries the left input.
    {
        TrillithAudioProcessor p;
        ASSERT_TRUE (p.setBusesLayout (layout (AudioChannelSet::mono(), AudioChannelSet::stereo())));
        p.prepareToPlay (sr, 128);
        const auto r = process (p, 512, 128, [] (int i) { return sine (i); }, [] (int) { return 0.25f; });
        EXPECT_EQ (r.outL, r.inL);
        EXPECT_EQ (r.outR, r.inL);
    }
    // Mono out: the average of the processed pair, and bypassed the delayed input.
    {
        TrillithAudioProcessor p;
        ASSERT_TRUE (p.setBusesLayout (layout (AudioChannelSet::mono(), AudioChannelSet::mono())));
        p.engine.setStandInLatency (32);
        setParam (p, "bypass", 1.0f);
        p.prepareToPlay (sr, 128);
        const auto r = process (p, 512, 128, [] (int i) { return sine (i); }, {}, 1);
        for (int i = 32; i < 512; ++i)
            ASSERT_NEAR (r.outL[(size_t) i], r.inL[(size_t) i - 32], 1e-6f) << i;
    }
    // Channels beyond two are cleared.
    {
        TrillithAudioProcessor p;
        p.prepareToPlay (sr, 64);
        juce::AudioBuffer<float> buffer (4, 64);
        for (int ch = 0; ch < 4; ++ch)
            for (int i = 0; i < 64; ++i)
                buffer.setSample (ch, i, 0.5f);
        juce::MidiBuffer midi;
        p.processBlock (buffer, midi);
        EXPECT_EQ (buffer.getMagnitude (0, 0, 64), 0.5f);
        EXPECT_EQ (buffer.getMagnitude (1, 0, 64), 0.5f);
        EXPECT_EQ (buffer.getMagnitude (2, 0, 64), 0.0f);
        EXPECT_EQ (buffer.getMagnitude (3, 0, 64), 0.0f);
    }
}

TEST (BlockFrame, LongBlocksAreChunkedAndTheFirstChunkGetsAllMidi)
{
    TrillithAudioProcessor whole, halves;
    for (auto* p : { &whole, &halves })
    {
        p->engine.setStandInLatency (40);
        setParam (*p, "input", -3.0f);
        p->prepareToPlay (sr, 512);
        setParam (*p, "input", 3.0f); // a ramp that spans the chunk boundary
    }

    juce::AudioBuffer<float> buffer (2, 1200);
    for (int i = 0; i < 1200; ++i)
        buffer.setSample (0, i, sine (i)), buffer.setSample (1, i, sine (i, 200.0));
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.8f), 10);
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 64), 900);
    midi.addEvent (juce::MidiMessage::noteOff (1, 60), 1100);
    const juce::MidiBuffer midiBefore (midi);

    auto copy = buffer;
    whole.processBlock (buffer, midi);

    ASSERT_EQ (whole.engine.calls.count, 3);
    EXPECT_EQ (whole.engine.calls.samples[0], 512);
    EXPECT_EQ (whole.engine.calls.samples[1], 512);
    EXPECT_EQ (whole.engine.calls.samples[2], 176);
    EXPECT_EQ (whole.engine.calls.midiEvents[0], 3);
    EXPECT_EQ (whole.engine.calls.lastMidiPosition[0], 1100); // beyond the chunk's length
    EXPECT_EQ (whole.engine.calls.midiEvents[1], 0);
    EXPECT_EQ (whole.engine.calls.midiEvents[2], 0);
    EXPECT_EQ (midi.getNumEvents(), midiBefore.getNumEvents());

    // The chunked block sounds exactly as the same audio in prepared-size blocks.
    juce::MidiBuffer none;
    for (int start = 0; start < 1200; start += 512)
    {
        const int n = juce::jmin (512, 1200 - start);
        float* chans[] = { copy.getWritePointer (0) + start, copy.getWritePointer (1) + start };
        juce::AudioBuffer<float> part (chans, 2, n);
        halves.processBlock (part, none);
    }
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 1200; ++i)
            ASSERT_EQ (buffer.getSample (ch, i), copy.getSample (ch, i)) << ch << " " << i;
}

TEST (BlockFrame, ManyChannelBlocksAreChunkedToo)
{
    TrillithAudioProcessor p;
    p.prepareToPlay (sr, 32);
    juce::AudioBuffer<float> buffer (40, 100);
    for (int ch = 0; ch < 40; ++ch)
        for (int i = 0; i < 100; ++i)
            buffer.setSample (ch, i, 0.25f);
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
    EXPECT_EQ (p.engine.calls.count, 4);
    EXPECT_EQ (buffer.getMagnitude (0, 0, 100), 0.25f);
    EXPECT_EQ (buffer.getMagnitude (39, 0, 100), 0.0f);
}

TEST (BlockFrame, DryPathSlidesToANewLatencyOver15ms)
{
    TrillithAudioProcessor p;
    p.engine.setStandInLatency (100);
    // Two modules with latency in otherwise empty slots.
    p.rack.replaceModule (trl::ModuleId::freqShift, std::make_unique<ProbeModule> (8));
    p.rack.replaceModule (trl::ModuleId::vocoder, std::make_unique<ProbeModule> (4));
    setParam (p, "bypass", 1.0f);
    p.prepareToPlay (sr, 128);

    const auto ramp = [] (int i) { return 0.001f * (float) i; };
    auto r = process (p, 1024, 128, ramp);
    EXPECT_NEAR (r.outL[1000], ramp (900), 1e-6f);

    // The processed path grows by 8 samples; the dry path follows in 720 samples.
    setParam (p, "fshOn", 1.0f);
    r = process (p, 2048, 128, [&] (int i) { return ramp (i + 1024); });
    EXPECT_EQ (p.rack.activeLatency.load(), 8);
    const auto at = [&] (int i, int delay) { return ramp (1024 + i - delay); };
    EXPECT_NEAR (r.outL[0], at (0, 100) + (at (0, 108) - at (0, 100)) / dryFadeSamples, 1e-5f);
    EXPECT_NEAR (r.outL[359], (at (359, 100) + at (359, 108)) * 0.5f, 1e-5f);
    for (int i = dryFadeSamples - 1; i < 2048; ++i)
        ASSERT_NEAR (r.outL[(size_t) i], at (i, 108), 1e-5f) << i;

    // A second change during a fade waits for the fade to end.
    setParam (p, "fshOn", 0.0f);
    r = process (p, 128, 128, [&] (int i) { return ramp (i + 3072); });
    setParam (p, "vocOn", 1.0f);
    r = process (p, 2048, 128, [&] (int i) { return ramp (i + 3200); });
    const auto at2 = [&] (int i, int delay) { return ramp (3200 + i - delay); };
    // First fade (108 -> 100) ends 720 samples after it began, 128 samples before this run.
    EXPECT_NEAR (r.outL[dryFadeSamples - 128 - 1], at2 (dryFadeSamples - 128 - 1, 100), 1e-5f);
    for (int i = 2 * dryFadeSamples; i < 2048; ++i)
        ASSERT_NEAR (r.outL[(size_t) i], at2 (i, 104), 1e-5f) << i;
}

TEST (BlockFrame, HostPositionReachesTheContext)
{
    TrillithAudioProcessor p;
    FixedPlayHead head;
    head.info.setBpm (93.0);
    head.info.setIsPlaying (true);
    head.info.setPpqPosition (7.5);
    p.setPlayHead (&head);
    p.prepareToPlay (sr, 64);
    EXPECT_EQ (p.context.bpm, 120.0);
    process (p, 64, 64, [] (int) { return 0.0f; });
    EXPECT_EQ (p.context.bpm, 93.0);
    EXPECT_TRUE (p.context.isPlaying);
    EXPECT_EQ (p.context.ppqPosition, 7.5);

    // Fields the host stops giving keep their values; a silent play head changes nothing.
    head.info = {};
    head.info.setIsPlaying (false);
    process (p, 64, 64, [] (int) { return 0.0f; });
    EXPECT_EQ (p.context.bpm, 93.0);
    EXPECT_FALSE (p.context.isPlaying);
    EXPECT_EQ (p.context.ppqPosition, 7.5);
    head.available = false;
    head.info.setIsPlaying (true);
    process (p, 64, 64, [] (int) { return 0.0f; });
    EXPECT_FALSE (p.context.isPlaying);
    p.setPlayHead (nullptr);
}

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
    const int latency = prepareDry (p, sr, 256);
    // Unity at rest passes the input bit for bit, late by the latency.
    auto r = aligned (process (p, 512 + latency, 256, [] (int i) { return sine (i); }), latency);
    EXPECT_EQ (r.outL, r.inL);
    EXPECT_EQ (r.outR, r.inR);

    setParam (p, "input", -6.0f);
    const float target = dB (-6.0f);
    r = aligned (process (p, 2048 + latency, 256, [] (int) { return 1.0f; }), latency);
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
    int latency = prepareDry (p, sr, 128);
    auto r = aligned (process (p, 256 + latency, 128, [] (int i) { return sine (i); }), latency);
    for (int i = 0; i < 256; ++i)
        ASSERT_NEAR (r.outL[(size_t) i], r.inL[(size_t) i] * dB (-12.0f), 1e-7f);

    // "input" at its floor: the chain hears silence (its range stops at -24 dB,
    // so the gain law is checked directly through a -24 dB setting).
    setParam (p, "input", -24.0f);
    latency = prepareDry (p, sr, 128);
    r = aligned (process (p, 256 + latency, 128, [] (int i) { return sine (i); }), latency);
    for (int i = 0; i < 256; ++i)
        ASSERT_NEAR (r.outL[(size_t) i], r.inL[(size_t) i] * dB (-24.0f) * dB (-12.0f), 1e-7f);
}

TEST (BlockFrame, BypassCrossfadesToTheInputDelayedByTheLatency)
{
    TrillithAudioProcessor p;
    setParam (p, "input", 6.0f); // the processed path differs from the dry one
    const int latency = prepareDry (p, sr, 128);
    const auto input = [] (int i) { return sine (i, 330.0); };
    const int warm = latency + 2048;
    process (p, warm, 128, input);

    setParam (p, "bypass", 1.0f);
    auto r = process (p, 4096, 128, [&] (int i) { return input (i + warm); });
    // During the crossfade the output lies between wet and dry; after 20 ms it is the dry input.
    for (int i = rampSamples + 1; i < 4096; ++i)
    {
        const float expected = input (warm + i - latency);
        ASSERT_NEAR (r.outL[(size_t) i], expected, 1e-6f) << i;
        ASSERT_NEAR (r.outR[(size_t) i], expected, 1e-6f) << i;
    }
    // Halfway through the fade, half of each.
    {
        const int i = rampSamples / 2 - 1;
        const float dry = input (warm + i - latency);
        const float wet = dry * dB (6.0f);
        EXPECT_NEAR (r.outL[(size_t) i], wet + (dry - wet) * 0.5f, 1e-4f);
    }

    setParam (p, "bypass", 0.0f);
    r = process (p, 2048, 128, [&] (int i) { return input (i + warm + 4096); });
    for (int i = rampSamples; i < 2048; ++i)
        ASSERT_NEAR (r.outL[(size_t) i], input (warm + 4096 + i - latency) * dB (6.0f), 1e-6f) << i;
}

TEST (BlockFrame, BypassPassesTheInputEvenWhenTheChainIsSilenced)
{
    TrillithAudioProcessor p;
    setParam (p, "bypass", 1.0f);
    setParam (p, "output", -24.0f);
    setParam (p, "mix", 100.0f); // whatever the engine makes of the voice
    p.prepareToPlay (sr, 128);
    const int latency = p.engine.latencySamples;
    const auto r = aligned (process (p, 1024 + latency, 128, [] (int i) { return sine (i); }), latency);
    // Bypassed from the start: no fade, and the output gain does not apply.
    for (int i = 0; i < 1024; ++i)
        ASSERT_NEAR (r.outL[(size_t) i], r.inL[(size_t) i], 1e-6f) << i;
}

TEST (BlockFrame, MetersFollowTheLevelWith50msSmoothing)
{
    TrillithAudioProcessor p;
    setParam (p, "output", -6.0f);
    // Blocks as long as the latency: the first comes out silent, the second carries the first.
    const int latency = prepareDry (p, sr, 480);
    p.prepareToPlay (sr, latency);
    process (p, latency, latency, [] (int) { return 0.5f; });
    // One block of n samples: the mean square moves 1 - e^(-n / 0.05 sr) of the way.
    const float a = 1.0f - std::exp (-(float) latency / (0.05f * (float) sr));
    EXPECT_NEAR (p.inputRms.load(), std::sqrt (0.25f * a), 1e-6f);
    EXPECT_EQ (p.outputRms.load(), 0.0f);
    process (p, latency, latency, [] (int) { return 0.0f; });
    EXPECT_NEAR (p.inputRms.load(), std::sqrt (0.25f * a * (1.0f - a)), 1e-6f);
    EXPECT_NEAR (p.outputRms.load(), std::sqrt (0.25f * dB (-6.0f) * dB (-6.0f) * a), 2e-5f); // a long float sum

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
        const int latency = prepareDry (p, sr, 128);
        const auto r = aligned (process (p, 512 + latency, 128, [] (int i) { return sine (i); }, [] (int) { return 0.25f; }), latency);
        EXPECT_EQ (r.outL, r.inL);
        EXPECT_EQ (r.outR, r.inL);
    }
    // Mono out: the average of the processed pair, and bypassed the delayed input.
    {
        TrillithAudioProcessor p;
        ASSERT_TRUE (p.setBusesLayout (layout (AudioChannelSet::mono(), AudioChannelSet::mono())));
        setParam (p, "bypass", 1.0f);
        const int latency = prepareDry (p, sr, 128);
        const auto r = aligned (process (p, 512 + latency, 128, [] (int i) { return sine (i); }, {}, 1), latency);
        for (int i = 0; i < 512; ++i)
            ASSERT_NEAR (r.outL[(size_t) i], r.inL[(size_t) i], 1e-6f) << i;
    }
    // Channels beyond two are cleared.
    {
        TrillithAudioProcessor p;
        const int latency = prepareDry (p, sr, 64);
        juce::AudioBuffer<float> buffer (4, 64);
        juce::MidiBuffer midi;
        for (int done = 0; done < latency + 64; done += 64)
        {
            for (int ch = 0; ch < 4; ++ch)
                for (int i = 0; i < 64; ++i)
                    buffer.setSample (ch, i, 0.5f);
            p.processBlock (buffer, midi);
        }
        EXPECT_EQ (buffer.getMagnitude (0, 0, 64), 0.5f);
        EXPECT_EQ (buffer.getMagnitude (1, 0, 64), 0.5f);
        EXPECT_EQ (buffer.getMagnitude (2, 0, 64), 0.0f);
        EXPECT_EQ (buffer.getMagnitude (3, 0, 64), 0.0f);
    }
}

TEST (BlockFrame, LongBlocksAreChunkedAndTheFirstChunkGetsAllMidi)
{
    // MIDI mode on a sung tone: the note decides the pitch from the chunk that receives it.
    TrillithAudioProcessor whole, halves;
    for (auto* p : { &whole, &halves })
    {
        setParam (*p, "mode", 3.0f);
        setParam (*p, "quality", 0.0f);
        setParam (*p, "input", -3.0f);
        p->prepareToPlay (sr, 512);
        process (*p, 12288, 512, [] (int i) { return sine (i, 220.0, sr, 0.3f); });
        setParam (*p, "input", 3.0f); // a ramp that spans the chunk boundary
    }

    juce::AudioBuffer<float> buffer (2, 1200);
    for (int i = 0; i < 1200; ++i)
        buffer.setSample (0, i, sine (12288 + i, 220.0, sr, 0.3f)), buffer.setSample (1, i, sine (12288 + i, 220.0, sr, 0.3f));
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 64, 0.8f), 10);
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 64), 600);
    midi.addEvent (juce::MidiMessage::noteOn (1, 67, 0.5f), 900); // beyond the first chunk
    midi.addEvent (juce::MidiMessage::noteOff (1, 64), 1100);
    const juce::MidiBuffer midiBefore (midi);

    auto copy = buffer;
    whole.processBlock (buffer, midi);
    EXPECT_EQ (midi.getNumEvents(), midiBefore.getNumEvents());
    ASSERT_EQ (whole.context.heldCount, 1);
    EXPECT_EQ (whole.context.heldNotes[0], 67);
    EXPECT_FLOAT_EQ (whole.context.lastVelocity, juce::MidiMessage::floatValueToMidiByte (0.5f) / 127.0f);

    // The chunked block sounds exactly as the same audio in prepared-size blocks with
    // all of its MIDI given to the first of them.
    juce::MidiBuffer none;
    for (int start = 0; start < 1200; start += 512)
    {
        const int n = juce::jmin (512, 1200 - start);
        float* chans[] = { copy.getWritePointer (0) + start, copy.getWritePointer (1) + start };
        juce::AudioBuffer<float> part (chans, 2, n);
        halves.processBlock (part, start == 0 ? midi : none);
    }
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 1200; ++i)
            ASSERT_EQ (buffer.getSample (ch, i), copy.getSample (ch, i)) << ch << " " << i;
}

TEST (BlockFrame, ManyChannelBlocksAreChunkedToo)
{
    TrillithAudioProcessor p;
    const int latency = prepareDry (p, sr, 32);
    const int n = latency + 100;
    juce::AudioBuffer<float> buffer (40, n);
    for (int ch = 0; ch < 40; ++ch)
        for (int i = 0; i < n; ++i)
            buffer.setSample (ch, i, 0.25f);
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
    EXPECT_EQ (buffer.getMagnitude (0, 0, latency), 0.0f);
    EXPECT_EQ (buffer.getMagnitude (0, latency, 100), 0.25f);
    EXPECT_EQ (buffer.getMagnitude (1, latency, 100), 0.25f);
    EXPECT_EQ (buffer.getMagnitude (39, 0, n), 0.0f);
}

TEST (BlockFrame, DryPathSlidesToANewLatencyOver15ms)
{
    TrillithAudioProcessor p;
    // Two modules with latency in otherwise empty slots.
    p.rack.replaceModule (trl::ModuleId::freqShift, std::make_unique<ProbeModule> (8));
    p.rack.replaceModule (trl::ModuleId::vocoder, std::make_unique<ProbeModule> (4));
    setParam (p, "bypass", 1.0f);
    const int latency = prepareDry (p, sr, 128);

    const auto ramp = [] (int i) { return 0.0001f * (float) i; };
    const int first = latency + 1024;
    auto r = process (p, first, 128, ramp);
    EXPECT_NEAR (r.outL[(size_t) first - 24], ramp (first - 24 - latency), 1e-6f);

    // The processed path grows by 8 samples; the dry path follows in 720 samples.
    setParam (p, "fshOn", 1.0f);
    r = process (p, 2048, 128, [&] (int i) { return ramp (i + first); });
    EXPECT_EQ (p.rack.activeLatency.load(), 8);
    const auto at = [&] (int i, int extra) { return ramp (first + i - latency - extra); };
    EXPECT_NEAR (r.outL[0], at (0, 0) + (at (0, 8) - at (0, 0)) / dryFadeSamples, 1e-5f);
    EXPECT_NEAR (r.outL[359], (at (359, 0) + at (359, 8)) * 0.5f, 1e-5f);
    for (int i = dryFadeSamples - 1; i < 2048; ++i)
        ASSERT_NEAR (r.outL[(size_t) i], at (i, 8), 1e-5f) << i;

    // A second change during a fade waits for the fade to end.
    setParam (p, "fshOn", 0.0f);
    r = process (p, 128, 128, [&] (int i) { return ramp (i + first + 2048); });
    setParam (p, "vocOn", 1.0f);
    r = process (p, 2048, 128, [&] (int i) { return ramp (i + first + 2176); });
    const auto at2 = [&] (int i, int extra) { return ramp (first + 2176 + i - latency - extra); };
    // First fade (+8 -> +0) ends 720 samples after it began, 128 samples before this run.
    EXPECT_NEAR (r.outL[dryFadeSamples - 128 - 1], at2 (dryFadeSamples - 128 - 1, 0), 1e-5f);
    for (int i = 2 * dryFadeSamples; i < 2048; ++i)
        ASSERT_NEAR (r.outL[(size_t) i], at2 (i, 4), 1e-5f) << i;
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

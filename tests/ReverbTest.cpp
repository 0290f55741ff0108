#include "ModuleRig.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

using namespace trltest;
using trl::ModuleId;

namespace
{
/** Half a second of noise, then silence. */
std::function<float (int)> burst (int length, unsigned seed)
{
    auto noise = std::make_shared<Noise> (seed);
    return [=] (int i) { return i < length ? 0.5f * noise->next() : 0.0f; };
}

double levelDb (const std::vector<float>& x, size_t from, size_t to) { return toDb (rms (x, from, to) + 1e-30); }

using Settings = std::initializer_list<std::pair<const char*, float>>;

/** The reverb alone (Mix 100) with the given settings and voicing (0: none), run on n samples. */
ModuleRig::Out wetOnly (Settings settings, int n, const std::function<float (int)>& left,
                        const std::function<float (int)>& right = {}, double rate = 48000.0, int unit = 0)
{
    ModuleRig rig (ModuleId::reverb, rate);
    rig.set ("Mix", 100.0f);
    for (const auto& [slot, value] : settings)
        rig.set (slot, value);
    if (unit > 0)
        rig.voice (unit, true);
    rig.module->reset();
    return rig.run (n, left, right);
}

/** Root mean square of a - b. */
double difference (const std::vector<float>& a, const std::vector<float>& b)
{
    std::vector<float> d (a.size());
    for (size_t i = 0; i < a.size(); ++i)
        d[i] = a[i] - b[i];
    return rms (d);
}
} // namespace

TEST (Reverb, MixZeroIsTheDryInputDelayedByTheReportedLatency)
{
    juce::ScopedNoDenormals noDenormals;
    for (const double rate : { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        SCOPED_TRACE (rate);
        ModuleRig rig (ModuleId::reverb, rate, 256);
        const int latency = rig.module->getLatencySamples();
        if (rate == 48000.0)
            EXPECT_EQ (latency, 1);
        else
            EXPECT_GT (latency, 100);
        EXPECT_EQ (rig.module->getTailSeconds(), 10.0);
        EXPECT_EQ (rig.module->getDrainSamples (rate), (int) (10.0 * rate) + 4096);

        rig.set ("Mix", 0.0f);
        rig.module->reset();
        const auto input = tone (440.0, 0.5, rate);
        const auto out = rig.run (4096, input, {}, 100);
        for (int i = 0; i < 4096; ++i)
            ASSERT_NEAR (out.left[(size_t) i], i < latency ? 0.0f : input (i - latency), 1e-6f) << i;
    }
}

TEST (Reverb, TheTailDecaysWithinTheReportedTail)
{
    // Ten seconds (the reported tail) after the input stops, the reverb is far below
    // the input that fed it: 90 dB at a sustain of 30 %; at the default 42 % the
    // diffusion's longer paths leave it 84 to 92 dB down.
    juce::ScopedNoDenormals noDenormals;
    struct Case { double rate; float sustain; double below; };
    for (const auto c : { Case { 48000.0, 42.0f, 84.0 }, Case { 44100.0, 42.0f, 84.0 }, Case { 44100.0, 30.0f, 90.0 } })
    {
        SCOPED_TRACE (juce::String (c.rate) + " Hz, sustain " + juce::String (c.sustain));
        const int burstLength = (int) (0.5 * c.rate);
        const auto tail = (int) (ModuleRig (ModuleId::reverb, c.rate).module->getTailSeconds() * c.rate);
        std::vector<float> fed ((size_t) burstLength);
        const auto input = burst (burstLength, 7);
        for (int i = 0; i < burstLength; ++i)
            fed[(size_t) i] = input (i);
        const double inputDb = levelDb (fed, 0, fed.size());

        const auto out = wetOnly ({ { "Sustain", c.sustain } }, burstLength + tail, burst (burstLength, 7), {}, c.rate);
        const auto end = (size_t) (burstLength + tail);
        const auto lastTenth = (size_t) (0.1 * c.rate);
        EXPECT_LT (levelDb (out.left, end - lastTenth, end) - inputDb, -c.below);
        EXPECT_LT (levelDb (out.right, end - lastTenth, end) - inputDb, -c.below);
        // A real tail, not silence: a second after the burst it is still well up.
        EXPECT_GT (levelDb (out.left, (size_t) (1.4 * c.rate), (size_t) (1.5 * c.rate)) - inputDb, -40.0);
    }
}

TEST (Reverb, PreDelayMovesTheWholeReverbByTheDialledTime)
{
    // The hall itself adds no 20 ms input delay: the dialled gap is the one heard.
    const auto wet = [] (float preDelayMs)
    { return wetOnly ({ { "PreDelay", preDelayMs } }, 24000, [] (int i) { return i == 0 ? 1.0f : 0.0f; }).left; };
    const auto none = wet (0.0f);
    const auto hundred = wet (100.0f);
    for (size_t i = 0; i + 4800 < none.size(); ++i)
        ASSERT_NEAR (hundred[i + 4800], none[i], 1e-6f) << i;

    size_t onset = 0;
    while (onset < none.size() && std::abs (none[onset]) < 1e-4f)
        ++onset;
    EXPECT_LT (onset, (size_t) (0.03 * 48000)); // the tank's own first reflections
    EXPECT_GT (onset, (size_t) (0.01 * 48000));
}

TEST (Reverb, WidthScalesOnlyTheSideOfTheReverb)
{
    const auto run = [] (float width) { return wetOnly ({ { "Width", width } }, 24000, burst (4800, 3), burst (4800, 4)); };
    const auto normal = run (100.0f), wide = run (150.0f), mono = run (0.0f);
    std::vector<float> midN, sideN, midW, sideW;
    for (size_t i = 0; i < normal.left.size(); ++i)
    {
        midN.push_back (0.5f * (normal.left[i] + normal.right[i]));
        sideN.push_back (0.5f * (normal.left[i] - normal.right[i]));
        midW.push_back (0.5f * (wide.left[i] + wide.right[i]));
        sideW.push_back (0.5f * (wide.left[i] - wide.right[i]));
        ASSERT_EQ (mono.left[i], mono.right[i]) << i;
    }
    EXPECT_LT (difference (midN, midW), 1e-6 * rms (midN));
    EXPECT_NEAR (rms (sideW) / rms (sideN), 1.5, 1e-3);
    EXPECT_GT (rms (sideN), 0.3 * rms (midN)); // the hall is stereo to begin with
    EXPECT_LT (difference (mono.left, midN), 1e-5);
}

TEST (Reverb, UnitVoicingMovesTheHighCutAndTheSustain)
{
    // A voiced setting sounds like the plain setting that the voicing arrives at.
    const auto run = [] (int unit, float highCut, float sustain)
    { return wetOnly ({ { "HighCut", highCut }, { "Sustain", sustain } }, 48000, burst (4800, 5), {}, 48000.0, unit).left; };
    // The sustain a decay factor arrives at (unit 2: 42 % x 1.01171^0.2976 = 42.146 %).
    const auto voicedSustain = [] (double factor) { return (float) (42.0 * std::pow (factor, 0.2976190476190476)); };
    EXPECT_NEAR (voicedSustain (1.01171), 42.146, 1e-3);

    // Unit 1: the high cut moves from 8000 Hz to 8266.72 Hz.
    const auto unit1 = run (1, 8000.0f, 42.0f);
    EXPECT_LT (difference (unit1, run (0, 8266.72f, voicedSustain (0.99697))), 1e-6);
    EXPECT_GT (difference (unit1, run (0, 8000.0f, voicedSustain (0.99697))), 1e-4);

    // Unit 3: 1000 Hz x 0.97483 is raised back to the bottom of the range.
    EXPECT_LT (difference (run (3, 1000.0f, 42.0f), run (0, 1000.0f, voicedSustain (1.00282))), 1e-6);

    // Unit 2 sustains longer.
    const auto unit2 = run (2, 8000.0f, 42.0f);
    const double offTarget = difference (unit2, run (0, 8000.0f * 0.99752f, 42.0f));
    EXPECT_LT (difference (unit2, run (0, 8000.0f * 0.99752f, voicedSustain (1.01171))), 0.05 * offTarget);
}

#include "ModuleRig.h"
#include "ProcessorHarness.h"

#include <gtest/gtest.h>

#include <random>

// A host automating everything at once: the whole processor (pitch engine and rack), with
// random values on its parameters before every block of 16 to 512 samples, stays finite and
// within 6 dB of the loudest of a set of static settings (defaults, the input and output
// levels at their tops, two of the loudest factory presets, random settings), heard on the
// same voice-like signal at the same rate. 96 kHz costs twice as much and runs half as long.

using namespace trltest;
using trl::ModuleId;

namespace
{
/** Held off in every run and never automated: their own automation faults are still open
    (CHORUS, CRUSH, VOCODER), or the module has not yet been checked under automation (TALKBOX). */
constexpr ModuleId heldOff[] = { ModuleId::chorus, ModuleId::crush, ModuleId::vocoder, ModuleId::talkbox };

/** Among the loudest factory presets on this signal. */
const char* const loudPresets[] = { "Robot Whisper", "Wide Harmony" };

/** One processor, prepared once (preparing is dear), whose settings are changed between runs. */
class Session
{
public:
    explicit Session (double sampleRate) : rate (sampleRate)
    {
        std::vector<juce::String> held;
        for (const auto id : heldOff)
        {
            const auto& info = trl::moduleInfo (id);
            held.push_back (juce::String (info.idPrefix) + "On");
            for (int slot = 0; slot < trl::moduleSlotCount; ++slot)
                if (info.params[slot].id != nullptr)
                    held.push_back (trl::moduleParamId (id, slot));
        }
        for (auto* p : processor.getParameters())
        {
            auto* param = dynamic_cast<juce::RangedAudioParameter*> (p);
            const auto id = param->getParameterID();
            // HQ takes effect through a rebuild on the message thread, which no block waits for.
            if (id != "quality" && std::find (held.begin(), held.end(), id) == held.end())
                automated.push_back (param);
        }
        holdOff();
        processor.prepareToPlay (rate, 512);
    }

    void holdOff()
    {
        for (const auto id : heldOff)
            setParam (processor, juce::String (trl::moduleInfo (id).idPrefix) + "On", 0.0f);
    }

    void setDefaults()
    {
        for (auto* param : automated)
            param->setValueNotifyingHost (param->getDefaultValue());
    }

    /** Random values on the automated parameters: all of them, or (rampedToo false) all but
        those that move through a ramp of 15 to 20 ms (the switches, the input and output
        levels). "bypass" and "solo" are drawn on one time in eight, so that most of the run
        is heard through the whole rack. */
    void setRandom (bool rampedToo = true)
    {
        std::uniform_real_distribution<float> anywhere (0.0f, 1.0f);
        for (auto* param : automated)
        {
            const auto id = param->getParameterID();
            if (id == "bypass" || id == "solo")
            {
                if (rampedToo)
                    param->setValueNotifyingHost (random() % 8 == 0 ? 1.0f : 0.0f);
            }
            else if (rampedToo || ! (param->isBoolean() || id == "input" || id == "output"))
            {
                param->setValueNotifyingHost (anywhere (random));
            }
        }
    }

    /** The input and the output level at their tops, which the automation reaches too. */
    void setLoudestLevels()
    {
        setDefaults();
        for (const auto* id : { "input", "output" })
            processor.apvts.getParameter (id)->setValueNotifyingHost (1.0f);
    }

    bool setPreset (const juce::String& name)
    {
        for (const auto& preset : trl::factoryPresets())
            if (preset.name == name)
            {
                trl::applyPreset (processor.apvts, preset);
                holdOff();
                return true;
            }
        return false;
    }

    /** Plays the voice for `seconds` in blocks of 16 to 512 samples and returns the output's
        peak from `from` seconds on; `beforeBlock` (when set) runs before every block. */
    float play (double seconds, double from, const std::function<void()>& beforeBlock = {})
    {
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        const long total = (long) (seconds * rate), skip = (long) (from * rate);
        float peak = 0.0f;
        for (long done = 0; done < total;)
        {
            if (beforeBlock)
                beforeBlock();
            const int n = (int) std::min<long> (16 + (long) (random() % 497), total - done);
            buffer.setSize (2, n, false, false, true);
            for (int i = 0; i < n; ++i)
            {
                const float v = voiceLike (position++ / rate, noise.next(), 8.0, 4, 0.12, 0.32, 0.6);
                buffer.setSample (0, i, v);
                buffer.setSample (1, i, 0.8f * v);
            }
            processor.processBlock (buffer, midi);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < n; ++i)
                {
                    const float x = buffer.getSample (c, i);
                    if (! std::isfinite (x))
                        finite = false;
                    else if (done + i >= skip)
                        peak = std::max (peak, std::abs (x));
                }
            done += n;
        }
        return peak;
    }

    double rate;
    TrillithAudioProcessor processor;
    std::vector<juce::RangedAudioParameter*> automated;
    std::mt19937 random { 2u + (unsigned) rate };
    Noise noise { 3 };
    long position = 0;
    bool finite = true;
};

class WholeProcessorAutomation : public ::testing::TestWithParam<double>
{
};
} // namespace

TEST_P (WholeProcessorAutomation, RandomValuesOnEveryParameterStayWithin6dBOfTheLoudestStaticSetting)
{
    juce::ScopedNoDenormals noDenormals;
    Session session (GetParam());

    // Each static setting settles briefly, then one whole round of the voice (which holds its
    // loud passage) is measured.
    const auto hear = [&session] { return session.play (0.6, 0.1); };
    float loudest = 0.0f;
    session.setDefaults();
    loudest = std::max (loudest, hear());
    session.setLoudestLevels();
    loudest = std::max (loudest, hear());
    for (const auto* name : loudPresets)
    {
        ASSERT_TRUE (session.setPreset (name)) << name;
        loudest = std::max (loudest, hear());
    }
    for (int k = 0; k < 2; ++k)
    {
        session.setRandom();
        loudest = std::max (loudest, hear());
    }
    ASSERT_TRUE (session.finite) << "a static setting gave a non-finite output";
    ASSERT_GT (loudest, 0.0f);
    // A static setting far out of bounds itself would make any automated peak look fine.
    ASSERT_LE (juce::Decibels::gainToDecibels (loudest), 60.0f) << "a static setting took the voice beyond +60 dBFS";

    // Random values on every block, but those that move through a ramp (switches and levels) are
    // drawn anew only every 0.1 s: drawn on every block they would never get near their targets,
    // keeping every module inside its crossfade and the levels near their middle.
    const long rampedEvery = (long) (0.1 * session.rate);
    long nextRamped = session.position;
    const float peak = session.play (session.rate < 50000.0 ? 3.0 : 1.5, 0.0, [&]
    {
        const bool ramped = session.position >= nextRamped;
        if (ramped)
            nextRamped = session.position + rampedEvery;
        session.setRandom (ramped);
    });

    const auto peakDb = juce::Decibels::gainToDecibels (peak), loudestDb = juce::Decibels::gainToDecibels (loudest);
    RecordProperty ("automatedPeakDb", juce::String (peakDb, 2).toStdString());
    RecordProperty ("loudestStaticPeakDb", juce::String (loudestDb, 2).toStdString());
    EXPECT_TRUE (session.finite);
    EXPECT_LE (peakDb - loudestDb, 6.0) << "automated peak " << peakDb << " dBFS, loudest static " << loudestDb << " dBFS";
}

INSTANTIATE_TEST_SUITE_P (AtBothRates, WholeProcessorAutomation, ::testing::Values (44100.0, 96000.0),
                          [] (const ::testing::TestParamInfo<double>& p) { return "At" + std::to_string ((int) p.param); });

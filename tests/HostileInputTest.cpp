#include "ProcessorHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

// What a broken plug-in upstream or a glitching interface hands on: one NaN, one infinity,
// half a second of a 1e30 square wave. Through the whole processor, with each pitch stage
// and each module in turn: nothing that is not a number comes out, no shifter reports an
// error or leaves a voice short, and a second after the input turns sane the level is the
// clean render's again.
// And a module whose state runs away is silenced before the next one and started afresh.

using namespace trltest;

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 512;
constexpr int length = (int) (3.5 * rate);
constexpr int faultAt = (int) (1.0 * rate);

struct Stage
{
    const char* key;
    std::vector<std::pair<const char*, float>> settings;
    /** How far a quarter second may lie from the clean run's once the sound is back. An
        octave voice that starts afresh sums with the harmonics it shares with the lead at
        another phase than in the clean run: each at its clean level, the sum came 0.1 to
        3.3 dB over it as the end of the fault moved by up to 448 samples. */
    double backWithinDb = 3.0;
};

const Stage stages[] = {
    { "Transpose", { { "pitch", 7.0f } } },
    { "Tune", { { "mode", 1.0f } } },
    { "Robot", { { "mode", 2.0f } } },
    { "Harmony", { { "harmOn", 1.0f } } },
    { "Octaver", { { "octOn", 1.0f } }, 4.0 },
    { "Doubler", { { "dblOn", 1.0f } } },
    { "Vibrato", { { "vibOn", 1.0f } } },
    { "Dive", { { "whamOn", 1.0f } } },
    { "Drive", { { "drive", 8.0f } } },
    { "FreqShift", { { "fshOn", 1.0f } } },
    { "Vocoder", { { "vocOn", 1.0f } } },
    { "Talkbox", { { "tbxOn", 1.0f } } },
    { "RingMod", { { "rngOn", 1.0f } } },
    { "Distort", { { "dstOn", 1.0f } } },
    { "Crush", { { "cruOn", 1.0f } } },
    { "Filter", { { "fltOn", 1.0f } } },
    { "Comp", { { "cmpOn", 1.0f } } },
    { "DeEss", { { "desOn", 1.0f } } },
    { "Gate", { { "gatOn", 1.0f } } },
    { "Eq", { { "eqOn", 1.0f } } },
    { "Air", { { "airOn", 1.0f } } },
    { "Width", { { "widOn", 1.0f } } },
    { "Granular", { { "grnOn", 1.0f } } },
    { "Phaser", { { "phsOn", 1.0f } } },
    { "Chorus", { { "choOn", 1.0f } } },
    { "Delay", { { "dlyOn", 1.0f } } },
    { "Shimmer", { { "shmOn", 1.0f } } },
    { "Reverb", { { "revOn", 1.0f } } },
};

void PrintTo (const Stage& stage, std::ostream* os)
{
    *os << stage.key;
}

/** A harmonic tone between two notes, so that TUNE moves it. */
float tone (int i)
{
    double v = 0.0;
    for (int k = 1; k <= 6; ++k)
        v += std::sin (2.0 * juce::MathConstants<double>::pi * 212.0 * k * i / rate) / k;
    return (float) (0.2 * v);
}

struct Fault
{
    const char* name;
    float (*input) (int);
    int end; // the first sane sample
};

const Fault faults[] = {
    { "one NaN", [] (int i) { return i == faultAt ? std::numeric_limits<float>::quiet_NaN() : tone (i); }, faultAt + 1 },
    { "one +Inf", [] (int i) { return i == faultAt ? std::numeric_limits<float>::infinity() : tone (i); }, faultAt + 1 },
    { "a 1e30 burst", [] (int i) {
          if (i < faultAt || i >= faultAt + (int) (0.5 * rate))
              return tone (i);
          return (i / 100) % 2 != 0 ? 1.0e30f : -1.0e30f;
      },
      faultAt + (int) (0.5 * rate) },
};

/** A render, and what its voices' shifters reported: errors, and calls a voice could not fill. */
struct Heard
{
    Run run;
    int shifterErrors = 0;
    int underflows = 0;
};

Heard render (const Stage& stage, float (*input) (int))
{
    TrillithAudioProcessor p;
    for (const auto& [id, value] : stage.settings)
        setParam (p, id, value);
    p.prepareToPlay (rate, block);
    Heard heard { process (p, length, block, input) };
    auto& e = p.engine;
    std::vector<const trl::RbVoice*> voices { &e.mainVoice };
    for (const auto& v : e.harmonyVoices)
        voices.push_back (&v);
    for (const auto& v : e.octaveVoices)
        voices.push_back (&v);
    for (const auto* v : voices)
    {
        heard.shifterErrors += v->logger != nullptr ? v->logger->errors.load() : 0;
        heard.underflows += v->underflows;
    }
    return heard;
}

/** Passes its input until armed; then its state has run away, and it puts out NaNs and
    1e30s until it is prepared again. */
struct RunawayModule : trl::Module
{
    void prepare (const trl::ProcessContext&) override
    {
        ++prepares;
        armed = false;
    }
    void reset() override {}
    void process (float* left, float* right, int numSamples, const trl::ProcessContext&) override
    {
        if (! armed)
            return;
        for (int i = 0; i < numSamples; ++i)
        {
            left[i] = i % 2 == 0 ? std::numeric_limits<float>::quiet_NaN() : 1.0e30f;
            right[i] = -1.0e30f;
        }
    }

    bool armed = false;
    int prepares = 0;
};

/** Passes its input and keeps the loudest sample it heard; a NaN counts as the loudest. */
struct ListeningModule : trl::Module
{
    void prepare (const trl::ProcessContext&) override {}
    void reset() override {}
    void process (float* left, float* right, int numSamples, const trl::ProcessContext&) override
    {
        for (const float* x : { left, right })
            for (int i = 0; i < numSamples; ++i)
                loudest = std::isnan (x[i]) ? std::numeric_limits<float>::infinity() : std::max (loudest, std::abs (x[i]));
    }

    float loudest = 0.0f;
};

double meanSquare (const std::vector<float>& x, int from, int to)
{
    double sum = 0.0;
    for (int i = from; i < to; ++i)
        sum += (double) x[(size_t) i] * (double) x[(size_t) i];
    return sum / (to - from);
}
} // namespace

class HostileInput : public ::testing::TestWithParam<Stage>
{
};

INSTANTIATE_TEST_SUITE_P (EveryStage, HostileInput, ::testing::ValuesIn (stages),
                          [] (const ::testing::TestParamInfo<Stage>& stageInfo) { return std::string (stageInfo.param.key); });

TEST_P (HostileInput, NothingBrokenComesOutAndTheSoundIsBackWithinASecond)
{
    const auto& stage = GetParam();
    const auto clean = render (stage, tone).run;

    for (const auto& fault : faults)
    {
        SCOPED_TRACE (fault.name);
        const auto result = render (stage, fault.input);
        const auto& heard = result.run;
        EXPECT_EQ (result.shifterErrors, 0);
        EXPECT_EQ (result.underflows, 0);

        int broken = 0;
        for (size_t i = 0; i < heard.outL.size(); ++i)
            broken += std::isfinite (heard.outL[i]) && std::isfinite (heard.outR[i]) ? 0 : 1;
        EXPECT_EQ (broken, 0);

        // A second after the input turned sane, every quarter second is as loud as the clean one.
        const int window = (int) (0.25 * rate);
        for (int from = fault.end + (int) rate; from + window <= length; from += window)
            for (auto side : { &Run::outL, &Run::outR })
            {
                const double ratio = (meanSquare (heard.*side, from, from + window) + 1.0e-20)
                                     / (meanSquare (clean.*side, from, from + window) + 1.0e-20);
                EXPECT_NEAR (10.0 * std::log10 (ratio), 0.0, stage.backWithinDb) << "at " << from / rate << " s";
            }
    }
}

TEST (RunawayStage, IsSilencedBeforeTheNextModuleAndStartedAfreshByARebuild)
{
    TrillithAudioProcessor p;
    auto runawayOwned = std::make_unique<RunawayModule>();
    auto listenerOwned = std::make_unique<ListeningModule>();
    auto& runaway = *runawayOwned;
    auto& listener = *listenerOwned;
    p.rack.replaceModule (trl::ModuleId::filter, std::move (runawayOwned));
    p.rack.replaceModule (trl::ModuleId::reverb, std::move (listenerOwned));
    setParam (p, "fltOn", 1.0f);
    setParam (p, "revOn", 1.0f);
    p.prepareToPlay (rate, block);

    const int half = (int) (0.5 * rate), tail = (int) (0.25 * rate);
    const auto sung = [] (int i) { return sine (i, 220.0, rate, 0.25f); };
    const auto before = process (p, half, block, sung);
    ASSERT_FALSE (p.isRebuildPending());

    runaway.armed = true;
    const auto during = process (p, half, block, sung);
    for (size_t i = 0; i < during.outL.size(); ++i)
        ASSERT_TRUE (std::isfinite (during.outL[i]) && std::isfinite (during.outR[i])) << i;
    EXPECT_LE (listener.loudest, 1.0f);
    EXPECT_TRUE (p.isRebuildPending());

    p.handleUpdateNowIfNeeded();
    EXPECT_EQ (runaway.prepares, 2);
    const auto after = process (p, half, block, sung);
    EXPECT_LE (listener.loudest, 1.0f);
    EXPECT_FALSE (p.isRebuildPending());
    for (auto side : { &Run::outL, &Run::outR })
        EXPECT_NEAR (10.0 * std::log10 (meanSquare (after.*side, half - tail, half) / meanSquare (before.*side, half - tail, half)),
                     0.0, 0.5);
}

// A host that sends a value that is not a number, or an infinite one, for any parameter:
// with every stage and module on, the parameter store keeps a finite value, nothing that
// is not a number comes out, and once every parameter is sane again the voice sounds as a
// processor that never heard the bad values does.
TEST (HostileParameters, EveryParameterTakesNanAndInfinitiesWithEveryModuleOn)
{
    const auto sung = [] (int i) { return tone (i); };
    const auto everythingOn = [] (TrillithAudioProcessor& p)
    {
        for (auto* parameter : p.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter); ranged != nullptr && ranged->paramID.endsWith ("On"))
                ranged->setValueNotifyingHost (1.0f);
        p.prepareToPlay (rate, block);
    };

    TrillithAudioProcessor p;
    everythingOn (p);
    process (p, block * 8, block, sung);

    const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity() };
    for (auto* parameter : p.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        ASSERT_NE (ranged, nullptr);
        const float before = parameter->getValue();
        for (const float value : bad)
        {
            SCOPED_TRACE (ranged->paramID + " = " + juce::String (value));
            parameter->setValueNotifyingHost (value);
            EXPECT_TRUE (std::isfinite (p.apvts.getRawParameterValue (ranged->paramID)->load()));
            EXPECT_TRUE (std::isfinite (parameter->getValue()));
            const auto heard = process (p, block * 2, block, sung);
            for (size_t i = 0; i < heard.outL.size(); ++i)
                ASSERT_TRUE (std::isfinite (heard.outL[i]) && std::isfinite (heard.outR[i])) << i;
            parameter->setValueNotifyingHost (before);
        }
    }

    // Sane again: as loud as a processor that never heard them, within 3 dB.
    TrillithAudioProcessor clean;
    everythingOn (clean);
    const int second = (int) rate;
    const auto heard = process (p, 2 * second, block, sung);
    const auto reference = process (clean, 2 * second, block, sung);
    for (auto side : { &Run::outL, &Run::outR })
    {
        const double level = meanSquare (heard.*side, second, 2 * second);
        ASSERT_GT (meanSquare (reference.*side, second, 2 * second), 1.0e-6);
        EXPECT_NEAR (10.0 * std::log10 ((level + 1.0e-20) / meanSquare (reference.*side, second, 2 * second)), 0.0, 3.0);
    }
}

namespace
{
/** Keeps what the processor logs. */
struct KeptLog : juce::Logger
{
    KeptLog() { juce::Logger::setCurrentLogger (this); }
    ~KeptLog() override { juce::Logger::setCurrentLogger (nullptr); }
    void logMessage (const juce::String& message) override { lines.add (message); }
    juce::StringArray lines;
};
} // namespace

// A stage that runs away again after every fresh start: after three rebuilds within a few
// seconds the processed sound stays silent, without further rebuilds, and the log says so;
// a changed setting gives it another start.
TEST (RunawayStage, ThatRunsAwayAgainIsKeptSilentUntilASettingChanges)
{
    TrillithAudioProcessor p;
    auto runawayOwned = std::make_unique<RunawayModule>();
    auto& runaway = *runawayOwned;
    p.rack.replaceModule (trl::ModuleId::filter, std::move (runawayOwned));
    setParam (p, "fltOn", 1.0f);
    p.prepareToPlay (rate, block);
    KeptLog log;

    const auto sung = [] (int i) { return sine (i, 220.0, rate, 0.25f); };
    trltest::Run last;
    for (int k = 0; k < 6; ++k)
    {
        runaway.armed = true;
        last = process (p, block * 4, block, sung);
        p.handleUpdateNowIfNeeded();
    }
    EXPECT_EQ (runaway.prepares, 1 + 3);
    EXPECT_FALSE (p.isRebuildPending());
    for (size_t i = 0; i < last.outL.size(); ++i)
        ASSERT_TRUE (last.outL[i] == 0.0f && last.outR[i] == 0.0f) << i;
    EXPECT_TRUE (log.lines.joinIntoString ("\n").contains ("ran away")) << log.lines.joinIntoString ("\n");

    setParam (p, "output", -1.0f);
    p.handleUpdateNowIfNeeded();
    EXPECT_EQ (runaway.prepares, 1 + 4);
    const auto after = process (p, (int) (0.5 * rate), block, sung);
    EXPECT_GT (meanSquare (after.outL, (int) (0.25 * rate), (int) (0.5 * rate)), 1.0e-4);
}

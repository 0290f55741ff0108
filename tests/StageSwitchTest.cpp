#include "ProcessorHarness.h"
#include "SwitchBand.h"

#include <gtest/gtest.h>

#include <utility>

// Every pitch stage and every harmony and octave voice, switched on and off through the
// processor on a held vowel at 48 kHz in 128-sample blocks: the band above 8 kHz around each
// switch stays within 6 dB of the loudest steady stretch before or after it.

using namespace trltest;

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 128;

struct SwitchCase
{
    const char* name;
    std::vector<std::pair<const char*, float>> setup; // held throughout
    const char* control;                            // switched at `onAt` and back at `offAt`
    float from, to;
};

const SwitchCase switchCases[] = {
    { "harmonyStage", {}, "harmOn", 0.0f, 1.0f },
    { "octaverStage", {}, "octOn", 0.0f, 1.0f },
    { "octaverStageAllVoices", { { "octSub2", -6.0f }, { "octUp1", -6.0f } }, "octOn", 0.0f, 1.0f },
    { "vibratoStage", {}, "vibOn", 0.0f, 1.0f },
    { "doublerStage", {}, "dblOn", 0.0f, 1.0f },
    { "diveStage", { { "whamPosition", 100.0f } }, "whamOn", 0.0f, 1.0f },
    { "harmonyVoiceUp", { { "harmOn", 1.0f } }, "harmVoice3", 0.0f, 15.0f },   // OFF and +OCT
    { "harmonyVoiceDown", { { "harmOn", 1.0f } }, "harmVoice4", 0.0f, 4.0f },  // OFF and -5TH
    { "octaveUpVoice", { { "octOn", 1.0f } }, "octUp1", -60.0f, -3.0f },
    { "octaveSub2Voice", { { "octOn", 1.0f } }, "octSub2", -60.0f, -3.0f },
};

void PrintTo (const SwitchCase& c, std::ostream* os) { *os << c.name; }

class StageSwitch : public ::testing::TestWithParam<SwitchCase>
{
};

/** The frequency of the shortest lag whose normalised autocorrelation comes within 10 % of
    the best between 1.25 and 12.5 ms, over a stretch of a signal. */
double periodicityHz (const std::vector<float>& x, long from, long length)
{
    const auto correlation = [&] (long lag)
    {
        double xy = 0.0, xx = 0.0, yy = 0.0;
        for (long i = from; i < from + length; ++i)
        {
            xy += (double) x[(size_t) i] * x[(size_t) (i + lag)];
            xx += (double) x[(size_t) i] * x[(size_t) i];
            yy += (double) x[(size_t) (i + lag)] * x[(size_t) (i + lag)];
        }
        return xy / std::sqrt (xx * yy + 1.0e-30);
    };
    std::vector<double> r;
    const long shortest = (long) (0.00125 * rate), longest = (long) (0.0125 * rate);
    for (long lag = shortest; lag <= longest; ++lag)
        r.push_back (correlation (lag));
    const double best = *std::max_element (r.begin(), r.end());
    for (size_t i = 1; i + 1 < r.size(); ++i)
        if (r[i] >= 0.9 * best && r[i] >= r[i - 1] && r[i] >= r[i + 1])
            return rate / (double) (shortest + (long) i);
    return 0.0;
}
} // namespace

TEST_P (StageSwitch, AddsNothingAboveEightKilohertz)
{
    const auto& c = GetParam();
    TrillithAudioProcessor p;
    for (const auto& [id, value] : c.setup)
        setParam (p, id, value);
    setParam (p, c.control, c.from);
    p.prepareToPlay (rate, block);

    // Switched on after 1.5 s, off 0.8 s later; the far side of each switch lies beyond the
    // engine's latency, a voice's start and its fades.
    const long onAt = (long) (1.5 * rate) / block * block, offAt = onAt + (long) (0.8 * rate) / block * block;
    const long reach = (long) (0.45 * rate), steady = (long) (0.3 * rate);
    const auto input = band::heldVowel (rate, (int) (offAt + reach + steady + block));
    const auto run = process (p, (int) input.size(), block, [&] (int i) { return input[(size_t) i]; }, {}, 2,
                              [&] (int start)
                              {
                                  if (start == onAt)
                                      setParam (p, c.control, c.to);
                                  if (start == offAt)
                                      setParam (p, c.control, c.from);
                              });
    const auto db = band::highBandDb (run.outL, run.outR, rate);
    for (const auto& [at, direction] : { std::pair { onAt, "on" }, std::pair { offAt, "off" } })
    {
        const auto s = band::aroundSwitch (db, at, reach, steady, rate);
        RecordProperty (direction, std::to_string (s.peakDb) + " dBFS at " + std::to_string (s.peakMs) + " ms against " + std::to_string (s.floorDb));
        EXPECT_LE (s.excessDb(), 6.0) << direction << ": " << s.peakDb << " dBFS " << s.peakMs << " ms after the switch, against a steady "
                                      << s.floorDb << " dBFS";
    }
}

INSTANTIATE_TEST_SUITE_P (StagesAndVoices, StageSwitch, ::testing::ValuesIn (switchCases),
                          [] (const ::testing::TestParamInfo<SwitchCase>& row) { return std::string (row.param.name); });

// A voice switched on mid-note comes in at its interval and its level: no swoop from where its
// shifter last was, no level that overshoots while it is measured afresh. What the voice adds
// is the difference from the same run without it.
TEST (StageSwitch, AVoiceThatStartsComesInAtItsPitchAndLevel)
{
    struct Case { const char* control; float on; double hz; };
    const Case cases[] = { { "harmVoice3", 15.0f, 440.0 }, { "harmVoice3", 1.0f, 110.0 }, { "octUp1", 0.0f, 440.0 } };
    const long onAt = (long) (1.0 * rate) / block * block;
    const auto input = band::heldVowel (rate, (int) (onAt + 1.5 * rate));
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.control) + " " + juce::String (c.on));
        std::vector<float> outs[2];
        for (const bool switched : { false, true })
        {
            TrillithAudioProcessor p;
            setParam (p, "harmOn", 1.0f);
            setParam (p, "octOn", 1.0f);
            setParam (p, "octSub1", -60.0f);
            setParam (p, c.control, juce::String (c.control).startsWith ("oct") ? -60.0f : 0.0f);
            p.prepareToPlay (rate, block);
            outs[switched] = process (p, (int) input.size(), block, [&] (int i) { return input[(size_t) i]; }, {}, 2,
                                      [&] (int start)
                                      {
                                          if (switched && start == onAt)
                                              setParam (p, c.control, c.on);
                                      }).outL;
        }
        std::vector<float> voice (outs[0].size());
        for (size_t i = 0; i < voice.size(); ++i)
            voice[i] = outs[1][i] - outs[0][i];

        // Its level in 5 ms windows: where it comes in, 30 dB below its steady level, and its
        // loudest window in the 0.4 s after that and in the last 0.4 s.
        const long window = (long) (0.005 * rate), stretch = (long) (0.4 * rate);
        const auto levelDb = [&] (long from, long length)
        {
            double sum = 0.0;
            for (long i = from; i < from + length; ++i)
                sum += (double) voice[(size_t) i] * voice[(size_t) i];
            return 10.0 * std::log10 (sum / (double) length + 1.0e-30);
        };
        const auto loudest = [&] (long from)
        {
            double most = -200.0;
            for (long w = from; w + window <= from + stretch; w += window / 4)
                most = std::max (most, levelDb (w, window));
            return most;
        };
        const double steady = loudest ((long) voice.size() - stretch);
        long in = onAt;
        while (in < onAt + stretch && levelDb (in, window) < steady - 30.0)
            in += window / 5;
        ASSERT_LT (in, onAt + stretch);
        const double rise = loudest (in) - steady, hz = periodicityHz (voice, in + window, (long) (0.03 * rate));
        RecordProperty (std::string (c.control) + "=" + std::to_string ((int) c.on), std::to_string (rise) + " dB, " + std::to_string (hz) + " Hz");
        EXPECT_LE (rise, 2.0); // the shifted vowel's own swing is about 1.5 dB
        EXPECT_NEAR (hz, c.hz, c.hz * 0.03);
    }
}

/*
 * Checks an EQ module mostly through its impulse responses: a rig starts flat, takes a few changed
 * slots, runs through silence and then one unit sample, and the level of the result in dB is
 * compared with the expected figure at chosen frequencies. The flat case compares noise samples
 * directly instead. Filter state and the running position carry over between runs of a rig, so the
 * silence must come before each impulse.
 */
#include "ModuleRig.h"

#include <gtest/gtest.h>

using namespace trltest;

namespace
{
// Used for the silence as well as the capture. At 48 kHz it is about 0.34 s, and a response still
// ringing after that would be cut off.
constexpr int irLength = 16384;

struct Setting
{
    const char* slot;
    float value;
};

/** An EQ made flat (gains 0, low cut off), then with some settings changed. */
struct Eq : ModuleRig
{
    explicit Eq (double sampleRate, std::initializer_list<Setting> settings = {})
        : ModuleRig (trl::ModuleId::eq, sampleRate)
    {
        // Set before the list is applied, so a test's own LowCut entry wins. The gains are not
        // touched here and rest on the module's defaults.
        set ("LowCut", 20.0f);
        for (const auto& s : settings)
            set (s.slot, s.value);
    }
};

/** Impulse responses of both channels, from a settled, silent state. */
ModuleRig::Out impulse (ModuleRig& rig)
{
    rig.run (irLength, [] (int) { return 0.0f; });
    // The generator receives absolute positions, so the impulse is placed at the position reached
    // after the silence, not at 0.
    const int start = rig.position;
    return rig.run (irLength, [start] (int i) { return i == start ? 1.0f : 0.0f; });
}
} // namespace

TEST (EqModule, FlatSettingsPassBitForBit)
{
    // Gains of at most 0.01 dB count as 0, and a low cut at or below 20.5 Hz is off.
    for (const auto& settings : { std::initializer_list<Setting> {},
                                  std::initializer_list<Setting> { { "Low", 0.005f }, { "Mid", -0.01f }, { "High", 0.01f },
                                                                   { "LowCut", 20.5f } } })
    {
        Eq rig (48000.0, settings);
        Noise noise (3);
        std::vector<float> in (4096);
        for (auto& x : in)
            x = noise.next();
        // The comparison is exact: a filter that merely came close to unity gain would fail.
        const auto o = rig.run (4096, [&] (int i) { return in[(size_t) i]; });
        EXPECT_EQ (o.left, in);
        EXPECT_EQ (o.right, in);
    }
}

TEST (EqModule, BandsShapeTheFrequencyResponse)
{
    constexpr double sr = 48000.0;
    struct Point { double hz, dB, tolerance; };
    struct Case
    {
        const char* name;
        std::initializer_list<Setting> settings;
        std::vector<Point> points;
    };
    // A shelf reaches its full gain at 0 Hz or at 24 kHz, and half of it in dB at its corner: 6 of
    // 12. The low cut falls 12 dB per octave, so 50 Hz, two octaves below 200 Hz, reads -24 dB.
    const Case cases[] = {
        { "low shelf +12 dB at 120 Hz", { { "Low", 12.0f }, { "LowFreq", 120.0f } },
          { { 0.0, 12.0, 0.01 }, { 120.0, 6.0, 0.3 }, { 10000.0, 0.0, 0.02 } } },
        { "bell +9 dB at 2 kHz, Q 2", { { "Mid", 9.0f }, { "MidFreq", 2000.0f }, { "MidQ", 2.0f } },
          { { 2000.0, 9.0, 0.01 }, { 100.0, 0.0, 0.05 }, { 1000.0, 2.0, 1.0 }, { 20000.0, 0.0, 0.3 } } },
        { "high shelf -12 dB at 8 kHz", { { "High", -12.0f }, { "HighFreq", 8000.0f } },
          { { 24000.0, -12.0, 0.01 }, { 8000.0, -6.0, 0.3 }, { 500.0, 0.0, 0.02 } } },
        { "low cut 200 Hz", { { "LowCut", 200.0f } },
          { { 200.0, -3.0, 0.05 }, { 50.0, -24.0, 0.5 }, { 2000.0, 0.0, 0.05 } } },
        { "low cut and high shelf together", { { "LowCut", 200.0f }, { "High", -12.0f }, { "HighFreq", 8000.0f } },
          { { 200.0, -3.0, 0.05 }, { 24000.0, -12.0, 0.01 } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Eq rig (sr, c.settings);
        const auto h = impulse (rig);
        EXPECT_EQ (h.left, h.right);
        for (const auto& p : c.points)
            EXPECT_NEAR (responseDb (h.left, p.hz, sr), p.dB, p.tolerance) << p.hz << " Hz";
    }
}

TEST (EqModule, UnlinkedVoicingTreatsTheChannelsApart)
{
    // Unit 2: the low gain entry has 0.97852 (linked), 0.98363 (left) and 0.9721 (right).
    Eq rig (48000.0, { { "Low", 12.0f } });
    // The three factors give 11.80, 11.67 and 11.74 dB, far enough apart for the 0.005 dB
    // tolerance to tell them from one another.
    rig.voice (2, false);
    auto h = impulse (rig);
    EXPECT_NEAR (responseDb (h.left, 0.0, 48000.0), 12.0 * 0.98363, 0.005);
    EXPECT_NEAR (responseDb (h.right, 0.0, 48000.0), 12.0 * 0.9721, 0.005);

    rig.character.linked.store (true); // same parameters: the voicing alone forces new coefficients
    h = impulse (rig);
    EXPECT_NEAR (responseDb (h.left, 0.0, 48000.0), 12.0 * 0.97852, 0.005);
    EXPECT_EQ (h.left, h.right);

    rig.voice (0, false); // no voicing
    h = impulse (rig);
    EXPECT_NEAR (responseDb (h.left, 0.0, 48000.0), 12.0, 0.005);
    EXPECT_EQ (h.left, h.right);
}

TEST (EqModule, FrequenciesStayBelow045TimesTheSampleRate)
{
    // A narrow bell asked for at 10 kHz at 22.05 kHz sits at 9922.5 Hz.
    constexpr double sr = 22050.0;
    Eq rig (sr, { { "Mid", 12.0f }, { "MidFreq", 10000.0f }, { "MidQ", 8.0f }, { "HighFreq", 18000.0f },
                             { "High", 6.0f }, { "LowCut", 600.0f } });
    const auto h = impulse (rig);
    double peakHz = 0.0, peak = -1e9;
    // The scan includes 10 kHz, so an unlimited bell would be found there, 77.5 Hz away from the
    // expected peak.
    for (double hz = 9000.0; hz <= 10500.0; hz += 2.5)
        if (const double r = responseDb (h.left, hz, sr); r > peak)
        {
            peak = r;
            peakHz = hz;
        }
    EXPECT_NEAR (peakHz, 9922.5, 5.0);
    for (const float x : h.left)
        ASSERT_TRUE (std::isfinite (x));
}

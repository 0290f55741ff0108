#include "EngineRig.h"
#include "core/Presets.h"

#include <gtest/gtest.h>

using namespace trltest;

namespace
{
constexpr double pi = juce::MathConstants<double>::pi;

int presetIndex (const juce::String& name)
{
    const auto& presets = trl::factoryPresets();
    for (int i = 0; i < presets.size(); ++i)
        if (presets.getReference (i).name == name)
            return i;
    return -1;
}

/** A sung voice: 20 harmonics falling as 1/k through an "ah" formant, with
    syllables at 4 Hz, following a note curve, scaled to an RMS level. */
std::vector<float> voice (double seconds, const std::function<double (double)>& note, double rmsDb = -18.0,
                          bool syllables = false)
{
    std::vector<float> x ((size_t) (seconds * engineRate));
    double phase = 0.0, y1 = 0.0, y2 = 0.0;
    const double r = std::exp (-pi * 120.0 / engineRate), theta = 2.0 * pi * 700.0 / engineRate;
    for (size_t i = 0; i < x.size(); ++i)
    {
        const double t = (double) i / engineRate;
        phase += noteHz (note (t)) / engineRate;
        phase -= std::floor (phase);
        double v = 0.0;
        for (int k = 1; k <= 20; ++k)
            v += std::sin (2.0 * pi * k * phase) / k;
        const double y = v * (1.0 - r) + 2.0 * r * std::cos (theta) * y1 - r * r * y2;
        y2 = y1;
        y1 = y;
        const double level = syllables ? 0.55 + 0.45 * std::sin (2.0 * pi * 4.0 * t) : 1.0;
        x[i] = (float) ((0.6 * v + 4.0 * y) * level * std::min (1.0, t / 0.01));
    }
    double sum = 0.0;
    for (auto v : x)
        sum += (double) v * v;
    const double gain = std::pow (10.0, rmsDb / 20.0) / std::sqrt (sum / (double) x.size());
    for (auto& v : x)
        v = (float) (v * gain);
    return x;
}

/** Loads a factory preset into a fresh processor, lets `adjust` change it,
    renders the input and returns the output aligned with the input. */
std::vector<float> render (const juce::String& preset, const std::vector<float>& input,
                           const std::function<void (TrillithAudioProcessor&)>& adjust = {})
{
    TrillithAudioProcessor p;
    const int index = presetIndex (preset);
    EXPECT_GE (index, 0) << preset;
    p.presetManager->loadFactory (index);
    if (adjust)
        adjust (p);
    p.prepareToPlay (engineRate, 512);
    const int latency = p.getLatencySamples();
    std::vector<float> padded (input);
    padded.resize (input.size() + (size_t) latency, 0.0f);
    auto r = process (p, (int) padded.size(), 512, [&] (int i) { return padded[(size_t) i]; });
    return aligned (r, latency).outL;
}

double levelDb (const std::vector<float>& x, double from, double to)
{
    double sum = 0.0;
    const auto a = (size_t) (from * engineRate), b = (size_t) (to * engineRate);
    for (size_t i = a; i < b; ++i)
        sum += (double) x[i] * x[i];
    return 10.0 * std::log10 (sum / (double) (b - a) + 1e-30);
}

/** Level of the component at a note, in dB against the strongest of the notes given. */
double noteLevel (const std::vector<float>& x, double note, double from, double to)
{
    const int a = (int) (from * engineRate), n = (int) ((to - from) * engineRate);
    return 20.0 * std::log10 (magnitudeAt (x, noteHz (note), a, n) + 1e-12);
}

/** Gain reduction of the preset's compressor on a sung phrase at -18 dBFS RMS:
    the preset against itself with the ratio at 1. */
double compressorReduction (const juce::String& preset)
{
    const auto in = voice (2.0, [] (double) { return 55.0; }, -18.0, true);
    const auto squeezed = render (preset, in);
    const auto flat = render (preset, in, [] (TrillithAudioProcessor& p) { setParam (p, "cmpRatio", 1.0f); });
    return levelDb (flat, 1.0, 2.0) - levelDb (squeezed, 1.0, 2.0);
}
} // namespace

// A representative preset of each kind, measured on what its name promises.
TEST (FactoryPresetSound, PresetsDoWhatTheirNamesSay)
{
    struct Case
    {
        const char* preset;
        const char* claim;
        std::function<void()> check;
    };

    const Case cases[] = {
        { "Classic Hard Tune", "a sharp E and a flat G land on E and G of C major", [] {
             const auto out = render ("Classic Hard Tune", voice (1.6, [] (double t) { return t < 0.8 ? 64.35 : 66.7; }));
             EXPECT_NEAR (centsBetween (medianPitch (out, 0.4, 0.75), noteHz (64)), 0.0, 10.0);
             EXPECT_NEAR (centsBetween (medianPitch (out, 1.2, 1.55), noteHz (67)), 0.0, 10.0);
         } },
        { "Low Drone Robot", "drones on C3 whatever is sung", [] {
             const auto out = render ("Low Drone Robot", voice (1.6, [] (double t) { return t < 0.8 ? 57.0 : 64.0; }));
             EXPECT_NEAR (centsBetween (medianPitch (out, 0.4, 0.75), noteHz (48)), 0.0, 10.0);
             EXPECT_NEAR (centsBetween (medianPitch (out, 1.2, 1.55), noteHz (48)), 0.0, 10.0);
         } },
        { "Rap Tighten", "fully wet: no untuned voice beside the tuned one", [] {
             const auto out = render ("Rap Tighten", voice (1.2, [] (double) { return 64.3; }));
             EXPECT_LT (noteLevel (out, 64.3, 0.5, 1.1) - noteLevel (out, 64.0, 0.5, 1.1), -25.0);
         } },
        { "Harmony Blues", "thirds and fifths above in E: G and B over a sung E", [] {
             const auto out = render ("Harmony Blues", voice (1.2, [] (double) { return 64.0; }));
             const double lead = noteLevel (out, 64, 0.5, 1.1);
             EXPECT_GT (noteLevel (out, 67, 0.5, 1.1), lead - 12.0); // G, a minor third
             EXPECT_GT (noteLevel (out, 71, 0.5, 1.1), lead - 12.0); // B, the fifth
             EXPECT_LT (noteLevel (out, 69, 0.5, 1.1), lead - 25.0); // no A, the fourth
         } },
        { "Power Fifths", "a perfect fifth over a sung B, not a tritone", [] {
             const auto out = render ("Power Fifths", voice (1.2, [] (double) { return 59.0; }));
             const double lead = noteLevel (out, 59, 0.5, 1.1);
             EXPECT_GT (noteLevel (out, 66, 0.5, 1.1), lead - 12.0); // F#
             EXPECT_LT (noteLevel (out, 65, 0.5, 1.1), lead - 25.0); // no F
         } },
        { "Sub Octave", "an octave below the voice", [] {
             const auto out = render ("Sub Octave", voice (1.2, [] (double) { return 57.0; }));
             EXPECT_GT (noteLevel (out, 45, 0.5, 1.1), noteLevel (out, 57, 0.5, 1.1) - 12.0);
         } },
        { "Broadcast Voice", "6 to 10 dB of compression on a vocal at -18 dBFS RMS", [] {
             const double reduction = compressorReduction ("Broadcast Voice");
             EXPECT_GE (reduction, 6.0);
             EXPECT_LE (reduction, 10.0);
         } },
        { "Pop Vocal Chain", "a few dB of compression on a vocal at -18 dBFS RMS", [] {
             const double reduction = compressorReduction ("Pop Vocal Chain");
             EXPECT_GE (reduction, 1.5);
             EXPECT_LE (reduction, 5.0);
         } },
        { "Country Twang Tune", "a 3 dB lift around 2.5 kHz", [] {
             // The response at harmonics of a sung G3 (on the key, so the tune leaves
             // it): the 13th near 2.5 kHz against the 3rd near 590 Hz.
             const auto in = voice (1.2, [] (double) { return 55.0; });
             const auto out = render ("Country Twang Tune", in);
             const int a = (int) (0.5 * engineRate), n = (int) (0.6 * engineRate);
             auto response = [&] (int k) {
                 const double hz = k * noteHz (55);
                 return 20.0 * std::log10 (magnitudeAt (out, hz, a, n) / magnitudeAt (in, hz, a, n));
             };
             EXPECT_NEAR (response (13) - response (3), 3.0, 1.5);
         } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.preset) + ": " + c.claim);
        c.check();
    }
}

#include "EngineRig.h"
#include "core/Presets.h"
#include "tools/gainstage/PresetLevels.h"

#include <gtest/gtest.h>
#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cctype>
#include <limits>
#include <random>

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
    return trl::gainstage::sungVoice (seconds, note, rmsDb, syllables);
}

/** Loads a factory preset into a fresh processor, lets `adjust` change it,
    renders the input and returns both output channels aligned with the input. */
Run renderStereo (const juce::String& preset, const std::vector<float>& input,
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
    return aligned (process (p, (int) padded.size(), 512, [&] (int i) { return padded[(size_t) i]; }), latency);
}

/** The left output of `renderStereo`. */
std::vector<float> render (const juce::String& preset, const std::vector<float>& input,
                           const std::function<void (TrillithAudioProcessor&)>& adjust = {})
{
    return renderStereo (preset, input, adjust).outL;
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

/** The side signal of a render against the whole, in dB. */
double sideDb (const Run& out, double from, double to)
{
    double side = 0.0, whole = 0.0;
    for (auto i = (size_t) (from * engineRate); i < (size_t) (to * engineRate); ++i)
    {
        const double m = 0.5 * (out.outL[i] + out.outR[i]), s = 0.5 * (out.outL[i] - out.outR[i]);
        side += s * s;
        whole += m * m + s * s;
    }
    return 10.0 * std::log10 (side / (whole + 1e-30) + 1e-30);
}

/** The largest step from one sample to the next against the RMS, in dB: a train of clicks
    stands far above a tone. */
double largestStepDb (const std::vector<float>& x)
{
    double step = 0.0, sum = 0.0;
    for (size_t i = 1; i < x.size(); ++i)
    {
        step = std::max (step, (double) std::abs (x[i] - x[i - 1]));
        sum += (double) x[i] * x[i];
    }
    return 20.0 * std::log10 (step / std::sqrt (sum / (double) x.size() + 1e-30) + 1e-30);
}

/** Gain reduction of the preset's compressor on a sung G3 in syllables, two seconds at
    -18 dBFS RMS: the preset against itself with the ratio at 1. */
double compressorReduction (const juce::String& preset)
{
    const auto in = voice (2.0, [] (double) { return 55.0; }, -18.0, true);
    const auto squeezed = render (preset, in);
    const auto flat = render (preset, in, [] (TrillithAudioProcessor& p) { setParam (p, "cmpRatio", 1.0f); });
    return levelDb (flat, 1.0, 2.0) - levelDb (squeezed, 1.0, 2.0);
}

/** A sung sweep from E3 up to E4 with a little breath, 0.4 s long, faded in and out. */
std::vector<float> sungBurst()
{
    constexpr double seconds = 0.4;
    std::vector<float> x ((size_t) (seconds * engineRate));
    std::mt19937 random (5);
    std::normal_distribution<float> breath (0.0f, 1.0f);
    double phase = 0.0;
    for (size_t i = 0; i < x.size(); ++i)
    {
        const double t = (double) i / engineRate;
        phase += noteHz (52.0 + 12.0 * t / seconds) / engineRate;
        phase -= std::floor (phase);
        double v = 0.0;
        for (int k = 1; k <= 20; ++k)
            v += std::sin (2.0 * pi * k * phase) / k;
        const double fade = std::min (1.0, std::min (t, seconds - t) / 0.01);
        x[i] = (float) (fade * (0.08 * v + 0.02 * breath (random)));
    }
    return x;
}

/** Seconds for one octave band (around hz) of a tail to fall by 60 dB: the slope of its
    backward-integrated energy between -5 and -35 dB, both channels together. Infinity for a
    silent tail. */
double bandDecaySeconds (const std::vector<float>& left, const std::vector<float>& right, size_t tailStart, double hz)
{
    const auto octave = [&] (const std::vector<float>& x)
    {
        std::vector<double> y (x.begin(), x.end());
        for (int pass = 0; pass < 2; ++pass)
        {
            juce::dsp::IIR::Filter<double> filter (juce::dsp::IIR::Coefficients<double>::makeBandPass (engineRate, hz, std::sqrt (2.0)));
            for (auto& v : y)
                v = filter.processSample (v);
        }
        return y;
    };
    const auto l = octave (left), r = octave (right);

    std::vector<double> remaining (l.size() - tailStart);
    double sum = 0.0;
    for (size_t i = l.size(); i-- > tailStart;)
        remaining[i - tailStart] = sum += l[i] * l[i] + r[i] * r[i];

    double n = 0.0, sumT = 0.0, sumDb = 0.0, sumTT = 0.0, sumTDb = 0.0;
    for (size_t i = 0; i < remaining.size(); i += 48)
    {
        const double db = 10.0 * std::log10 (remaining[i] / remaining[0] + 1e-300), t = (double) i / engineRate;
        if (db <= -5.0 && db >= -35.0)
        {
            n += 1.0;
            sumT += t;
            sumDb += db;
            sumTT += t * t;
            sumTDb += t * db;
        }
    }
    if (n < 2.0)
        return std::numeric_limits<double>::infinity();
    return -60.0 * (n * sumTT - sumT * sumT) / (n * sumTDb - sumT * sumDb);
}

struct Decay
{
    double band500, band1k, band2k;
    double mean() const { return (band500 + band1k + band2k) / 3.0; }
};

/** The decay of a preset's reverb as it comes out of the processor: a sung burst and then
    `tailSeconds` of silence, measured in the octaves at 500 Hz, 1 kHz and 2 kHz. The delay
    and the shimmer are switched off, so that their echoes do not stand in for the reverb's
    tail; every other module plays as the preset sets it. */
Decay reverbDecay (const juce::String& preset, double tailSeconds)
{
    auto input = sungBurst();
    const auto tailStart = input.size();
    input.resize (tailStart + (size_t) (tailSeconds * engineRate), 0.0f);
    const auto out = renderStereo (preset, input, [] (TrillithAudioProcessor& p) {
        setParam (p, "dlyOn", 0.0f);
        setParam (p, "shmOn", 0.0f);
    });
    const auto band = [&] (double hz) { return bandDecaySeconds (out.outL, out.outR, tailStart, hz); };
    return { band (500.0), band (1000.0), band (2000.0) };
}

/** A preset's response at the harmonics of a sung note held for 1.2 s at an RMS level: at
    harmonic `k`, output against input over the steady middle, in dB. */
std::function<double (int)> harmonicResponse (const juce::String& preset, double note, double rmsDb)
{
    const auto in = voice (1.2, [note] (double) { return note; }, rmsDb);
    const auto out = render (preset, in);
    const int a = (int) (0.5 * engineRate), n = (int) (0.6 * engineRate);
    return [in, out, a, n, note] (int k) {
        const double hz = k * noteHz (note);
        return 20.0 * std::log10 ((magnitudeAt (out, hz, a, n) + 1e-12) / magnitudeAt (in, hz, a, n));
    };
}
} // namespace

// A representative preset of each kind, measured on what its name promises.
namespace
{
struct ClaimCase
{
    const char* preset;
    const char* claim;
    void (*check)();
};

const ClaimCase claimCases[] = {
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
    { "High Drone Robot", "F5 whatever a low voice sings", [] {
         // Within the shifter's three octaves of a voice from F2 up: a drone any higher stops at
         // eight times the voice's pitch and slides with it.
         const auto out = render ("High Drone Robot", voice (1.6, [] (double t) { return t < 0.8 ? 45.0 : 48.0; }));
         for (const double from : { 0.4, 1.2 })
         {
             const double drone = noteLevel (out, 77.0, from, from + 0.35);
             EXPECT_GT (drone, noteLevel (out, 76.0, from, from + 0.35) + 10.0) << from;
             EXPECT_GT (drone, noteLevel (out, 78.0, from, from + 0.35) + 10.0) << from;
         }
     } },
    { "Wide Chorus Vocal", "stereo on a mono voice", [] {
         const auto out = renderStereo ("Wide Chorus Vocal", voice (1.2, [] (double) { return 57.0; }, -18.0, true));
         EXPECT_GT (sideDb (out, 0.3, 1.1), -15.0);
     } },
    { "Wide Vocoder", "stereo on a mono voice", [] {
         const auto out = renderStereo ("Wide Vocoder", voice (1.2, [] (double) { return 57.0; }, -18.0, true));
         EXPECT_GT (sideDb (out, 0.3, 1.1), -15.0);
     } },
    { "Vocoder Bass", "a bass note two octaves under the held keys, not a train of clicks", [] {
         // Played as the gain stager plays it, G3 the lowest key held; a pulse carrier there
         // jumped by 27 dB over the render's RMS from one sample to the next.
         const auto out = trl::gainstage::render (trl::factoryPresets()[presetIndex ("Vocoder Bass")], trl::gainstage::Phrase::low);
         EXPECT_LT (largestStepDb (out.left), 20.0);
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
         // The sub's second harmonic lies on the lead's note, so the lead's level
         // there moves by 1.5 dB with the phase between the two voices.
         EXPECT_GT (noteLevel (out, 45, 0.5, 1.1), noteLevel (out, 57, 0.5, 1.1) - 13.5);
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
    { "Telephone", "the telephone band: the lows and the top far under the middle", [] {
         // Sung G3's fundamental (196 Hz) and sung G4's 13th to 20th harmonics (5.1 to
         // 7.8 kHz), each against harmonics between 1 and 2 kHz.
         const auto low = harmonicResponse ("Telephone", 55.0, -18.0);
         const auto high = harmonicResponse ("Telephone", 67.0, -18.0);
         const auto mean = [] (const std::function<double (int)>& response, int from, int to) {
             double sum = 0.0;
             for (int k = from; k <= to; ++k)
                 sum += response (k);
             return sum / (to - from + 1);
         };
         EXPECT_LT (low (1) - mean (low, 5, 10), -30.0);
         EXPECT_LT (mean (high, 13, 20) - mean (high, 3, 5), -30.0);
     } },
    { "Filter Wah", "a resonant band that opens upward as the voice gets louder", [] {
         // The harmonic of a sung G3 that the band lifts most, quiet and loud, and how far
         // it stands over the median harmonic.
         struct Peak
         {
             double hz, lift;
         };
         const auto peak = [] (double rmsDb) {
             const auto response = harmonicResponse ("Filter Wah", 55.0, rmsDb);
             std::vector<double> gains;
             int top = 1;
             for (int k = 1; k <= 20; ++k)
             {
                 gains.push_back (response (k));
                 if (gains.back() > gains[(size_t) top - 1])
                     top = k;
             }
             const double best = gains[(size_t) top - 1];
             std::nth_element (gains.begin(), gains.begin() + 10, gains.end());
             return Peak { top * noteHz (55), best - gains[10] };
         };
         const auto quiet = peak (-36.0), loud = peak (-12.0);
         EXPECT_GT (loud.hz, 2.0 * quiet.hz);
         EXPECT_GT (quiet.lift, 10.0);
         EXPECT_GT (loud.lift, 10.0);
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

void PrintTo (const ClaimCase& c, std::ostream* os) { *os << c.preset; }

/** A test name from a preset name: its letters and digits. */
std::string rowName (const char* preset)
{
    std::string name;
    for (const char* c = preset; *c != 0; ++c)
        if (std::isalnum ((unsigned char) *c))
            name += *c;
    return name;
}

class FactoryPresetClaim : public ::testing::TestWithParam<ClaimCase>
{
};
} // namespace

TEST_P (FactoryPresetClaim, DoesWhatItsNameSays)
{
    const auto& c = GetParam();
    SCOPED_TRACE (std::string (c.preset) + ": " + c.claim);
    c.check();
}

INSTANTIATE_TEST_SUITE_P (FactoryPresetSound, FactoryPresetClaim, ::testing::ValuesIn (claimCases),
                          [] (const ::testing::TestParamInfo<ClaimCase>& row) { return rowName (row.param.preset); });

// How long each reverb preset rings: a hall about three seconds, a cathedral about six,
// a vocal chain's space about two. Longer, and a lead vocal drowns in its own tail.
namespace
{
struct ReverbCase
{
    const char* preset;
    double shortest, longest; // seconds to fall by 60 dB
};

const ReverbCase reverbCases[] = {
    { "Big Hall", 2.5, 4.0 },          { "Hall And Quarter", 2.5, 4.0 },  { "Cathedral", 5.0, 7.0 },
    { "Pop Vocal Chain", 1.5, 2.5 },   { "Rap Vocal Chain", 1.5, 2.5 },   { "R&B Vocal Chain", 1.5, 2.5 },
    { "Rock Vocal Chain", 1.5, 2.5 },  { "Indie Vocal Chain", 1.5, 2.5 }, { "EDM Vocal Chain", 1.5, 2.5 },
    { "Trap Vocal Chain", 1.5, 2.5 },  { "Choir Bus Chain", 1.5, 2.5 },   { "Backing Vocal Bus", 1.5, 2.5 },
    { "Airy Pop Chain", 1.5, 2.5 },    { "Warm Soul Chain", 1.5, 2.5 },   { "Lo-Fi Chain", 1.5, 2.5 },
    { "Live Vocal Chain", 1.5, 2.5 },  { "Harmony Chain", 1.5, 2.5 },     { "Everything Chain", 1.5, 2.5 },
};

void PrintTo (const ReverbCase& c, std::ostream* os) { *os << c.preset; }

class FactoryReverbDecay : public ::testing::TestWithParam<ReverbCase>
{
};
} // namespace

TEST_P (FactoryReverbDecay, FallsBy60dBWithinItsRange)
{
    const auto& c = GetParam();
    // A tail of 0.8 of the longest decay allowed reaches -35 dB, and a longer decay
    // still reads longer.
    const auto decay = reverbDecay (c.preset, 0.8 * c.longest);
    SCOPED_TRACE (juce::String (c.preset) + ": " + juce::String (decay.band500, 2) + " / " + juce::String (decay.band1k, 2) + " / "
                  + juce::String (decay.band2k, 2) + " s at 500 Hz / 1 kHz / 2 kHz");
    EXPECT_GE (decay.mean(), c.shortest);
    EXPECT_LE (decay.mean(), c.longest);
}

INSTANTIATE_TEST_SUITE_P (FactoryPresetSound, FactoryReverbDecay, ::testing::ValuesIn (reverbCases),
                          [] (const ::testing::TestParamInfo<ReverbCase>& row) { return rowName (row.param.preset); });

// Every hall, cathedral and vocal chain with a reverb has its row above.
TEST (FactoryPresetSound, EveryHallAndChainReverbHasADecayRange)
{
    for (const auto& preset : trl::factoryPresets())
    {
        const bool hallOrChain = preset.category == "Vocal Chains" || preset.name.contains ("Hall") || preset.name.contains ("Cathedral");
        if (hallOrChain && (bool) preset.params.getWithDefault ("revOn", false))
        {
            EXPECT_TRUE (std::any_of (std::begin (reverbCases), std::end (reverbCases),
                                      [&] (const ReverbCase& c) { return preset.name == c.preset; }))
                << preset.name;
        }
    }
}

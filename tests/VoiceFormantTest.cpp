#include "SongJudge.h"

#include "engine/pitch/RbVoice.h"
#include "engine/pitch/VoiceFormant.h"

#include <gtest/gtest.h>

#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int order = 12, size = 1 << order;
constexpr double binHz = rate / size;
constexpr double pi = juce::MathConstants<double>::pi;

/** Power spectrum of `size` samples from `at`, Hann-windowed. */
std::vector<double> powerAt (const std::vector<float>& x, size_t at)
{
    juce::dsp::FFT fft (order);
    std::vector<float> data (2 * size, 0.0f);
    for (int i = 0; i < size; ++i)
        data[(size_t) i] = x[at + (size_t) i] * (float) (0.5 - 0.5 * std::cos (2.0 * pi * i / size));
    fft.performFrequencyOnlyForwardTransform (data.data());
    std::vector<double> p (size / 2);
    for (int b = 0; b < size / 2; ++b)
        p[(size_t) b] = (double) data[(size_t) b] * data[(size_t) b] + 1.0e-20;
    return p;
}

/** The strongest bin within a bin of `hz`. */
double peak (const std::vector<double>& p, double hz)
{
    const int b = (int) std::lround (hz / binHz);
    return std::max ({ p[(size_t) b - 1], p[(size_t) b], p[(size_t) b + 1] });
}

/** The fundamental near `hz` (within a semitone), from the spectrum's peak. */
double fundamentalNear (const std::vector<double>& p, double hz)
{
    int best = (int) (hz / binHz);
    for (int b = (int) (hz * 0.944 / binHz); b <= (int) (hz * 1.06 / binHz); ++b)
        if (p[(size_t) b] > p[(size_t) best])
            best = b;
    return best * binHz;
}

/** The level (dB) at `hz` of the envelope through a voice's harmonic peaks, joined in dB. */
double envelopeDb (const std::vector<double>& p, double f0, double hz)
{
    const double k = std::max (1.0, hz / f0);
    const int lo = (int) k;
    const double a = 10.0 * std::log10 (peak (p, lo * f0)), b = 10.0 * std::log10 (peak (p, (lo + 1) * f0));
    return a + (k - lo) * (b - a);
}

double db (double ratio) { return 10.0 * std::log10 (ratio); }
} // namespace

// A high voice (Voice Oohs D5 E5 F#5 A5 D5) shifted up an octave and down a fifth with its
// formants kept: the output carries the new pitch alone (no harmonics of the old one, at
// +12 no component at the old fundamental) and its harmonics follow the input's envelope.
// A shift that keeps the formants by an envelope that resolves a high voice's harmonics
// keeps the old pitch's comb instead: 10 dB under the new at +12 and 2 dB at -7.
TEST (VoiceFormant, HighVoiceShiftedKeepsItsEnvelopeAndLosesItsOldPitch)
{
    double fileRate = 0.0;
    const auto recording = trltest::readWavMono (std::string (TRILLITH_TEST_FIXTURES) + "oohs-high-24k.wav", &fileRate);
    ASSERT_FALSE (recording.empty());
    const auto input = trltest::resampled (recording, fileRate, rate);
    const double notes[] = { 74, 76, 78, 81, 74 };
    const double noteSeconds = 0.55;

    struct Case
    {
        double semitones;
        bool lowLatency;
    };
    for (const Case c : { Case { 12.0, false }, Case { -7.0, false }, Case { 12.0, true }, Case { -7.0, true } })
    {
        SCOPED_TRACE (testing::Message() << c.semitones << " st, short window " << c.lowLatency);
        const double s = trl::RbVoice::quantiseScale (std::exp2 (c.semitones / 12.0));
        trl::RbVoice voice;
        voice.prepare (rate, 1, c.lowLatency);
        voice.pitchScale = s;
        voice.startAt (s);
        std::vector<float> padded (input);
        padded.resize (input.size() + (size_t) voice.paddedDelay + 128, 0.0f);
        std::vector<float> out (padded.size());
        for (size_t at = 0; at < padded.size(); at += 128)
        {
            const int n = (int) std::min<size_t> (128, padded.size() - at);
            const float* in[1] = { padded.data() + at };
            float* o[1] = { out.data() + at };
            voice.process (in, o, n, true);
        }

        // Frames from 0.2 s into each note: the legato notes' releases overlap the next.
        double oldDb = 0.0, envelopeDiff = 0.0, inEnergy = 0.0, outEnergy = 0.0, subOctave = -200.0;
        int frames = 0;
        for (int k = 0; k < 5; ++k)
            for (double t = 0.2; t <= 0.45; t += 0.05)
            {
                const size_t at = (size_t) ((k * noteSeconds + t) * rate);
                const auto pin = powerAt (input, at);
                const auto pout = powerAt (out, at + (size_t) voice.paddedDelay);
                const double f0 = fundamentalNear (pin, 440.0 * std::exp2 ((notes[k] - 69.0) / 12.0));
                const double f1 = s * f0;
                double fresh = 0.0, strongest = 0.0, old = 0.0;
                for (int h = 1; h * f1 < 4000.0; ++h)
                {
                    fresh += peak (pout, h * f1);
                    strongest = std::max (strongest, peak (pout, h * f1));
                }
                for (int h = 1; h * f0 < 4000.0; ++h)
                    if (std::abs (h * f0 - std::round (h * f0 / f1) * f1) > 3.0 * binHz)
                        old += peak (pout, h * f0);
                oldDb += db (old / fresh);
                if (s > 1.5)
                    subOctave = std::max (subOctave, db (peak (pout, f0) / strongest));

                // The new harmonics against the input's envelope, from the second (an envelope
                // through a high voice's harmonics says nothing of a fundamental between them)
                // and the input's fundamental up to 6 kHz, each side set to its mean.
                std::vector<double> d;
                for (int h = 2; h * f1 < 6000.0; ++h)
                    if (h * f1 >= f0)
                        d.push_back (db (peak (pout, h * f1)) - envelopeDb (pin, f0, h * f1));
                double mean = 0.0;
                for (double v : d)
                    mean += v / (double) d.size();
                for (double v : d)
                    envelopeDiff += std::abs (v - mean) / (double) d.size();
                for (double v : pin)
                    inEnergy += v;
                for (double v : pout)
                    outEnergy += v;
                ++frames;
            }
        envelopeDiff /= frames;
        oldDb /= frames;
        if (std::getenv ("TRILLITH_FIGURES") != nullptr)
            std::printf ("%+3.0f st short %d: old pitch %.1f dB under the new, sub-octave at most %.1f dB under, envelope %.1f dB, level %+.1f dB\n",
                         c.semitones, c.lowLatency ? 1 : 0, -oldDb, -subOctave, envelopeDiff, db (outEnergy / inEnergy));
        EXPECT_LT (oldDb, -30.0);
        EXPECT_LT (subOctave, -30.0);
        EXPECT_LT (envelopeDiff, 5.0);
        EXPECT_NEAR (db (outEnergy / inEnergy), 0.0, 3.0);
    }
}

// The frame the envelope is read from is not always the audio a block carries: a large
// shift down delivers audio from well before the frame, a consonant's noise follows a vowel.
// Whatever the block holds, the filter keeps its level (the glide from the last block's
// filter included): a level taken from the frame alone lifted them by up to 13 dB here.
TEST (VoiceFormant, KeepsTheLevelOfABlockTheFrameDoesNotDescribe)
{
    constexpr int block = 512;
    constexpr int ringSize = 1 << 14;
    std::array<std::vector<float>, 2> ring { std::vector<float> (ringSize), std::vector<float> (ringSize) };
    // The ring: a low vowel, 110 Hz, its harmonics falling 12 dB an octave up to 1 kHz.
    for (int i = 0; i < ringSize; ++i)
    {
        double v = 0.0;
        for (int h = 1; h * 110.0 < 1000.0; ++h)
            v += std::sin (2.0 * pi * h * 110.0 * i / rate) / (h * h);
        ring[0][(size_t) i] = (float) (0.2 * v);
    }

    juce::Random random (7);
    struct Case
    {
        const char* name;
        std::function<float (int)> sample;
    };
    const Case blocks[] = {
        { "the vowel itself", [&] (int i) { return ring[0][(size_t) (i & (ringSize - 1))]; } },
        { "a consonant's noise", [&] (int) { return 0.1f * (random.nextFloat() * 2.0f - 1.0f); } },
        { "a high tone", [] (int i) { return 0.1f * (float) std::sin (2.0 * pi * 3100.0 * i / rate); } },
        { "a low hum", [] (int i) { return 0.1f * (float) std::sin (2.0 * pi * 40.0 * i / rate); } },
    };
    for (const double scale : { 0.125, 0.5, 2.0 })
    {
        trl::VoiceFormant formant;
        formant.prepare (rate, 1, block);
        // Blocks of the vowel, then each kind of block in turn, the ring holding the vowel.
        int at = 0;
        for (int round = 0; round < 3; ++round)
            for (const auto& c : blocks)
            {
                SCOPED_TRACE (testing::Message() << "scale " << scale << ", " << c.name);
                for (int k = 0; k < 3; ++k, at += block)
                {
                    std::vector<float> x (block);
                    for (int i = 0; i < block; ++i)
                        x[(size_t) i] = c.sample (at + i);
                    double before = 0.0, after = 0.0;
                    for (float v : x)
                        before += (double) v * v;
                    float* io[1] = { x.data() };
                    formant.process (io, ring, ringSize - 1, ringSize / 2, ringSize - 1, scale, 1.0);
                    for (float v : x)
                        after += (double) v * v;
                    // The first block of a kind still carries the last one's filter tail.
                    if (k > 0)
                    {
                        EXPECT_LT (db (after / before), 1.0);
                    }
                }
            }
    }
}

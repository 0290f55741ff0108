/*
 * Checks the DSP engine at three depths: its building blocks alone (converters, cross-modulation
 * functions, amplifier, oscillators, filter bank), then the whole engine in its modulator,
 * frequency shifter and vocoder settings. Whole-engine tests build an Engine, write its parameters
 * and call run, which feeds a carrier function to the left channel and a modulator function to the
 * right, block by block, and collects both outputs as floats. Filter memories, envelopes and
 * oscillator phases live on between blocks, so tests give them time to settle before measuring.
 * Results are mostly judged by the amplitude at chosen frequencies or by where an impulse's peak
 * lands.
 */
#include "ModuleRig.h"

#include "eurorack/warps/FilterBank.h"
#include "eurorack/warps/Modulator.h"
#include "eurorack/warps/Oscillator.h"
#include "eurorack/warps/QuadratureOscillator.h"
#include "eurorack/warps/Resources.h"
#include "eurorack/warps/SaturatingAmplifier.h"
#include "eurorack/warps/SampleRateConverter.h"
#include "eurorack/warps/XmodAlgorithm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

using trltest::rms;
using trltest::toneAmplitude;

namespace
{
const double pi = 3.14159265358979323846;
const double rate = 96000.0;

static_assert (std::is_trivially_copyable_v<warps::Modulator>, "the host places the engine in raw storage");

/** One engine set up the way its host does it: zeroed, seeded, initialised, defaults written. */
struct Engine
{
    Engine()
    {
        // The wipe has to come first, because it would also erase the seed and the parameters
        // written below. It is allowed only because the type is trivially copyable, which the
        // static_assert above enforces.
        std::memset (static_cast<void*> (m.get()), 0, sizeof (warps::Modulator));
        m->random_.Seed (33);
        m->Init (96000.0f);
        auto& p = m->parameters_;
        p.channelDrive[0] = p.channelDrive[1] = 0.0f;
        p.modulationAlgorithm = 0.0f;
        p.modulationParameter = 0.0f;
        // 0.5 is the centre of the shift range: the frequency shifter tests use amounts mirrored
        // around it to move a tone up or down by the same distance.
        p.shiftAmount = p.phaseShift = 0.5f;
        p.shiftModulation = 0.0f;
        p.note = 48.0f;
        p.carrierShape = 1;
    }

    struct Out
    {
        std::vector<float> main, aux;
    };

    // Works in whole blocks, so an n that is not a multiple of block is rounded up: n = 100 with
    // blocks of 60 returns 120 frames. The engine and position both carry over to the next call,
    // so a second run continues the same signals without a jump in phase and starts from the
    // envelopes the first one left.
    Out run (int n, const std::function<float (int)>& carrier, const std::function<float (int)>& modulator, int block = 60)
    {
        Out o;
        std::vector<warps::ShortFrame> frames ((size_t) block);
        for (int start = 0; start < n; start += block)
        {
            for (int k = 0; k < block; ++k)
            {
                // Left is the carrier and right the modulator. The factor 32768 maps 1.0 to 16-bit
                // full scale, and the division after Process undoes it, so levels in the tests are
                // fractions of full scale.
                frames[(size_t) k].l = stmlib::TruncateToShort (carrier (position + k) * 32768.0f);
                frames[(size_t) k].r = stmlib::TruncateToShort (modulator (position + k) * 32768.0f);
            }
            // Input and output are the same buffer, so this also relies on the engine reading each
            // frame before it overwrites it.
            m->Process (frames.data(), frames.data(), (size_t) block);
            for (const auto& f : frames)
            {
                o.main.push_back (f.l / 32768.0f);
                o.aux.push_back (f.r / 32768.0f);
            }
            position += block;
        }
        return o;
    }

    std::unique_ptr<warps::Modulator> m { new warps::Modulator };
    int position = 0;
};

std::function<float (int)> silence() { return [] (int) { return 0.0f; }; }
std::function<float (int)> sine (double hz, double amplitude) { return trltest::tone (hz, amplitude, rate); }

// Inverse of the equal-tempered scale with note 69 at 440 Hz: 110 Hz is two octaves below, so it
// gives 69 - 24 = 45. Fractional notes are fine, for example about 62.37 for 300 Hz.
double noteFor (double hz) { return 69.0 + 12.0 * std::log2 (hz / 440.0); }

/** Amplitude at hz over 0.2 s after a 0.05 s settling time (whole periods for multiples of 5 Hz). */
double level (const std::vector<float>& x, double hz) { return toneAmplitude (x, 4800, 4800 + 19200, hz, rate); }
} // namespace

TEST (WarpsEngine, BypassCopiesFramesBitForBit)
{
    Engine e;
    e.m->bypassed_ = true;
    warps::ShortFrame in[60], out[60];
    // The two channels run in opposite directions with different steps, so swapped channels or
    // shifted frames would show up in the comparison. The extremes, -18349 and 14503, fit 16 bits.
    for (int k = 0; k < 60; ++k)
        in[k] = { (int16_t) (k * 517 - 16000), (int16_t) (-k * 311) };
    e.m->Process (in, out, 60);
    EXPECT_EQ (std::memcmp (in, out, sizeof in), 0);
}

TEST (WarpsEngine, ConvertersFilterWholeGroupsAndDelayBySevenSamples)
{
    warps::SampleRateConverter<warps::SAMPLE_RATE_CONVERSION_DIRECTION_DOWN, 6, 48> down {};
    down.Init();
    // 361 is one sample more than 60 groups of six. The output is filled with -1, a value the
    // filter would not give for an input of 0.25, so untouched places can be recognised.
    std::vector<float> in (361, 0.25f), out (100, -1.0f);
    down.Process (in.data(), out.data(), 361);
    EXPECT_EQ (out[0], -1.0f);
    down.Process (in.data(), out.data(), 360);
    EXPECT_NEAR (out[59], 0.25f, 1e-6f); // the history was left alone by the refused call and is full now
    // 360 inputs make exactly 60 outputs, so index 60 must still hold the filler value.
    EXPECT_EQ (out[60], -1.0f);

    warps::SampleRateConverter<warps::SAMPLE_RATE_CONVERSION_DIRECTION_UP, 4, 48> up {};
    up.Init();
    std::vector<float> impulse (20, 0.0f), response (80);
    // A unit impulse reads the filter out directly: with 20 inputs upsampled by four, the first 48
    // of the 80 outputs are the 48 taps in order, and the rest must be exactly zero because the
    // impulse has left the history.
    impulse[0] = 1.0f;
    up.Process (impulse.data(), response.data(), 20);
    for (int i = 0; i < 48; ++i)
        EXPECT_EQ (response[(size_t) i], up.fir.h[i]) << i;
    // Tap 23 is one of the two middle taps of 48. The division by 4 takes out the gain that makes
    // up for the upsampling ratio.
    EXPECT_NEAR (up.fir.h[23] / 4.0f, 0.15030135f, 1e-9);
    for (size_t i = 48; i < 80; ++i)
        EXPECT_EQ (response[i], 0.0f);

    // Six times up and down again: an impulse comes back 7 samples later.
    warps::SampleRateConverter<warps::SAMPLE_RATE_CONVERSION_DIRECTION_UP, 6, 48> up6 {};
    up6.Init();
    // The history still holds the constant 0.25 from above, which would outweigh the impulse in
    // the first outputs and spoil the peak search.
    down.Init();
    std::vector<float> x (60, 0.0f), high (360), y (60);
    x[0] = 1.0f;
    up6.Process (x.data(), high.data(), 60);
    down.Process (high.data(), y.data(), 360);
    // Two symmetric 48-tap filters are centred 2 x 23.5 = 47 samples late at the high rate, and 47
    // = 6 x 7 + 5 is the last sample of output group 7. That is why the delay is a whole number of
    // frames and the response is symmetric around it.
    EXPECT_EQ (std::max_element (y.begin(), y.end()) - y.begin(), 7);
    EXPECT_NEAR (y[6], y[8], 1e-6f); // symmetric around it
}

TEST (WarpsEngine, AlgorithmsAtTheirTellingPoints)
{
    using namespace warps;
    // Both expected values have the form r / (1 + r): r = 1 gives 0.5 here, and r = 9 gives 0.9 at
    // the top of the parameter. The result therefore approaches full scale without reaching it.
    EXPECT_FLOAT_EQ (Xmod<ALGORITHM_DIGITAL_RING_MODULATION> (0.5f, 0.5f, 0.0f), 0.5f);
    EXPECT_FLOAT_EQ (Xmod<ALGORITHM_DIGITAL_RING_MODULATION> (0.5f, 0.5f, 1.0f), 0.9f);
    // Small inputs fall into a dead zone and give exactly zero, whatever the drive of 0.7 would
    // add; the next line shows that larger ones get through.
    EXPECT_EQ (Xmod<ALGORITHM_ANALOG_RING_MODULATION> (0.2f, 0.1f, 0.7f), 0.0f);
    EXPECT_GT (Xmod<ALGORITHM_ANALOG_RING_MODULATION> (0.5f, 0.5f, 0.0f), 0.0f);
    // Parameter 0 leaves only the second argument and 1 only the first, each at 0.7071 of its
    // level.
    EXPECT_NEAR (Xmod<ALGORITHM_XFADE> (0.3f, 0.8f, 0.0f), 0.8f * 0.7071068f, 1e-6f);
    EXPECT_NEAR (Xmod<ALGORITHM_XFADE> (0.3f, 0.8f, 1.0f), 0.3f * 0.7071068f, 1e-6f);
    // At parameter 0 the result is the plain sum scaled by 0.7. At 1 it is the exclusive or of the
    // 16-bit values: 0x4000 ^ 0x2000 = 0x6000, which is 24576 / 32768 = 0.75.
    EXPECT_FLOAT_EQ (Xmod<ALGORITHM_XOR> (0.3f, 0.2f, 0.0f), 0.7f * 0.5f);
    EXPECT_FLOAT_EQ (Xmod<ALGORITHM_XOR> (0.5f, 0.25f, 1.0f), 0.75f); // 0x4000 ^ 0x2000
    EXPECT_FLOAT_EQ (Xmod<ALGORITHM_COMPARATOR> (0.3f, -0.2f, 0.0f), -0.2f);
    // At the top of the parameter two neighbouring comparator outputs are blended with weights
    // 0.005 and 0.995. Both are 0.3 for these inputs, so the blend is 0.3 as well.
    EXPECT_NEAR (Xmod<ALGORITHM_COMPARATOR> (0.3f, -0.2f, 1.0f), 0.005f * 0.3f + 0.995f * 0.3f, 1e-6f);
    // Silence does not fold to zero at this setting: a small constant offset remains, and the
    // expected value pins it down.
    EXPECT_NEAR (Xmod<ALGORITHM_FOLD> (0.0f, 0.0f, 0.5f), 0.0047668f, 1e-6f);
    for (float v : { -1.0f, -0.3f, 0.4f, 1.0f })
        EXPECT_TRUE (std::isfinite (Xmod<ALGORITHM_FOLD> (v, v, 1.0f)));
}

TEST (WarpsEngine, AmplifierGainsGateAndDrive)
{
    using A = warps::SaturatingAmplifier;
    const struct { float d, pre, post; } rows[] = { { 0.0f, 0.0f, 3.1277f }, { 0.25f, 0.11865f, 4.2801f }, { 0.5f, 0.375f, 2.8564f },
                                                   { 0.6165f, 1.0034f, 1.3658f }, { 0.75f, 3.3677f, 1.0f }, { 1.0f, 24.0f, 1.0f } };
    for (const auto& r : rows)
    {
        // The tolerance is relative for gains above 1 and absolute below, since a purely relative
        // one would shrink to zero for the pre-gain of 0 in the first row.
        EXPECT_NEAR (A::PreGain (r.d), r.pre, 2e-4f * std::max (1.0f, r.pre)) << r.d;
        EXPECT_NEAR (A::PostGain (r.d, A::PreGain (r.d)), r.post, 2e-4f * r.post) << r.d;
    }

    // Feeds a constant in 20 consecutive blocks through one amplifier, so its smoothed gain and
    // level follower have settled by the last sample, which is the one returned from both buffers.
    const auto steady = [] (float drive, float limit, int16_t value) {
        A amp {};
        amp.Init();
        std::vector<int16_t> in (2000, value);
        std::vector<float> out (2000), sum (2000, 0.0f);
        for (int b = 0; b < 20; ++b)
            amp.Process (drive, limit, in.data() + b * 100, out.data() + b * 100, sum.data() + b * 100, 1, 100);
        return std::make_pair (out.back(), sum.back());
    };
    EXPECT_EQ (steady (0.0f, 1.0f, 8000).first, 0.0f);
    EXPECT_EQ (steady (0.0f, 1.0f, 8000).second, 0.0f);
    EXPECT_NEAR (steady (1.0f, 1.0f, 32767).first, 1.0f, 1e-6f);          // clipped to full scale
    // With a limit of 0 only the pre-gain remains: 8192 / 32768 = 0.25, times 1.0034 for a drive
    // of 0.6165.
    EXPECT_NEAR (steady (0.6165f, 0.0f, 8192).first, 0.25f * 1.0034f, 1e-3f); // the vocoder's level
    // Below -40 dB the gate follows the mean square: 1/2 of that threshold halves the level.
    const float quiet = steady (0.6165f, 0.0f, 232).first; // mean square 5.0e-5
    EXPECT_NEAR (quiet / (232.0f / 32768.0f * 1.0034f), 5.0e-5f / 1e-4f, 0.02f);
}

TEST (WarpsEngine, OscillatorPitchAndShapes)
{
    using warps::Oscillator;
    EXPECT_NEAR (Oscillator::NoteToFrequency (69.0f), 440.0f / 96000.0f, 1e-8f);
    EXPECT_NEAR (Oscillator::NoteToFrequency (48.0f) * 96000.0f, 130.81f, 0.01f);
    // Note 127 would be 12544 Hz, or 0.1307 cycles per sample at 96 kHz; the frequency is capped
    // at 0.125, which is 12 kHz.
    EXPECT_EQ (Oscillator::NoteToFrequency (127.0f), 0.125f);
    EXPECT_EQ (Oscillator::NoteToFrequency (200.0f), 0.125f);
    // Note -60 itself would be about 0.256 Hz. The expected 0.511 Hz is the frequency of note -48,
    // so very low notes are held at a floor as well.
    EXPECT_NEAR (Oscillator::NoteToFrequency (-60.0f) * 96000.0f, 0.511f, 0.001f);
    // Negative fractions keep a non-negative fine index.
    EXPECT_NEAR (Oscillator::NoteToFrequency (-0.5f) / Oscillator::NoteToFrequency (0.0f), std::pow (2.0, -0.5 / 12.0), 1e-5);

    stmlib::Random random {};
    random.Seed (33);
    std::vector<float> fm (96, 0.0f), out (96);
    Oscillator osc {};
    osc.Init (96000.0f);
    EXPECT_FLOAT_EQ (osc.frequency() * 96000.0f, 100.0f);
    osc.Render (warps::OSCILLATOR_SHAPE_SAW, 69.0f, fm.data(), out.data(), 60, random);
    // The frequency starts at the 100 Hz set by Init and has to reach the new note by the end of a
    // single block.
    EXPECT_NEAR (osc.frequency(), Oscillator::NoteToFrequency (69.0f), 1e-8f);

    Oscillator pulse {};
    pulse.Init (96000.0f);
    pulse.Render (warps::OSCILLATOR_SHAPE_PULSE, 48.0f, fm.data(), out.data(), 60, random);
    // Render returns a gain that the caller has to apply to the samples. The second call is the
    // one compared, because during the first the frequency is still moving away from 100 Hz.
    EXPECT_NEAR (pulse.Render (warps::OSCILLATOR_SHAPE_PULSE, 48.0f, fm.data(), out.data(), 60, random), 16.0f, 0.01f);

    // Phase modulation of the sine: +0.5 is a quarter cycle ahead.
    Oscillator plain {}, shifted {};
    plain.Init (96000.0f);
    shifted.Init (96000.0f);
    std::vector<float> a (60), b (60), half (60, 0.5f);
    plain.Render (warps::OSCILLATOR_SHAPE_SINE, 69.0f, fm.data(), a.data(), 60, random);
    shifted.Render (warps::OSCILLATOR_SHAPE_SINE, 69.0f, half.data(), b.data(), 60, random);
    // Sine and cosine of the same phase have squares that add up to 1, so this holds only if the
    // two oscillators stay a quarter cycle apart throughout the block.
    for (size_t k = 0; k < 60; ++k)
        ASSERT_NEAR (a[k] * a[k] + b[k] * b[k], 1.0f, 2e-3f) << k;
    // The sum of squares cannot tell ahead from behind; a quarter cycle behind would start near -1
    // instead.
    EXPECT_GT (b[0], 0.99f);

    // Linear FM of -1 stalls the band-limited shapes instead of reversing them.
    Oscillator stalled {};
    stalled.Init (96000.0f);
    std::vector<float> minusOne (60, -1.0f);
    stalled.Render (warps::OSCILLATOR_SHAPE_TRIANGLE, 69.0f, minusOne.data(), out.data(), 60, random);
    // The increment does not reach 0 but stops at a floor of 1e-7 per sample, so 60 samples move
    // the phase by 6e-6.
    EXPECT_NEAR (stalled.phase(), 60 * 1e-7f, 1e-9f);
}

TEST (WarpsEngine, BandLimitedShapesSoundAtTheirNote)
{
    stmlib::Random random {};
    random.Seed (33);
    for (auto shape : { warps::OSCILLATOR_SHAPE_SINE, warps::OSCILLATOR_SHAPE_TRIANGLE, warps::OSCILLATOR_SHAPE_SAW, warps::OSCILLATOR_SHAPE_PULSE })
    {
        warps::Oscillator osc {};
        osc.Init (96000.0f);
        std::vector<float> fm (60, 0.0f), x (24000);
        float gain = 1.0f;
        for (size_t b = 0; b < x.size(); b += 60)
            gain = osc.Render (shape, noteFor (500.0), fm.data(), x.data() + b, 60, random);
        // The note is constant, so the gain returned for the last block serves for the whole
        // signal. The glide from 100 Hz at the start falls into the stretch that level skips.
        for (auto& v : x)
            v *= gain;
        const double fundamental = level (x, 500.0);
        EXPECT_GT (fundamental, 0.15) << shape;
        EXPECT_LT (level (x, 750.0), 0.02 * fundamental) << shape; // nothing between the harmonics
        EXPECT_LT (level (x, 47000.0), 0.02 * fundamental) << shape;
    }
}

TEST (WarpsEngine, NoiseIsLowPassedAndDuckedByACarrier)
{
    stmlib::Random random {};
    random.Seed (33);
    warps::Oscillator osc {};
    osc.Init (96000.0f);
    std::vector<float> fm (60, 0.0f), x (48000);
    for (size_t b = 0; b < x.size(); b += 60)
        osc.Render (warps::OSCILLATOR_SHAPE_NOISE, 48.0f, fm.data(), x.data() + b, 60, random);
    // Cutoff at four times the note: 523 Hz at note 48. Compare band energies.
    double lowBand = 0.0, highBand = 0.0;
    // Both sums take 15 frequencies spaced 20 Hz apart, so they can be compared directly.
    for (double hz = 100.0; hz < 400.0; hz += 20.0)
        lowBand += level (x, hz);
    for (double hz = 5000.0; hz < 5300.0; hz += 20.0)
        highBand += level (x, hz);
    EXPECT_GT (lowBand, 20.0 * highBand);

    // A steady carrier with a mean square of 1/32 or more takes the place of the noise.
    warps::Oscillator ducked {};
    ducked.Init (96000.0f);
    // The noise shape reads as a carrier the buffer that the other shapes take as modulation. A
    // constant 0.25 has a mean square of 1/16, twice what is needed to replace the noise fully;
    // the 400 blocks let the follower get there.
    std::vector<float> carrier (60, 0.25f), y (60);
    for (int b = 0; b < 400; ++b)
        ducked.Render (warps::OSCILLATOR_SHAPE_NOISE, 48.0f, carrier.data(), y.data(), 60, random);
    std::vector<float> ref (60);
    for (auto& v : ref)
        v = 0.25f;
    EXPECT_NEAR (y[59], 0.25f, 0.01f);
}

TEST (WarpsEngine, QuadratureOscillatorRunsBothWaysAndStaysInItsTable)
{
    warps::QuadratureOscillator q {};
    q.Init (96000.0f);
    float i[60], s[60];
    q.Render (0.0f, -100.0f, i, s, 60);
    q.Render (0.0f, -100.0f, i, s, 60);
    const float before = q.phase();
    q.Render (0.0f, -100.0f, i, s, 60);
    // 60 samples at -100 Hz are -6000 / 96000 = -0.0625 cycles. The first two blocks take up the
    // change of frequency and the wrap below phase 0, so the plain difference is valid here.
    EXPECT_NEAR (q.phase() - before, -60.0f * 100.0f / 96000.0f, 1e-5f);
    for (int k = 0; k < 60; ++k)
        ASSERT_NEAR (i[k] * i[k] + s[k] * s[k], 1.0f, 1e-4f);

    // -24000 Hz from phase 0: 0.75, 0.5, 0.25, then 0 becomes exactly 1, which reads as phase 0.
    warps::QuadratureOscillator held {};
    held.Init (96000.0f);
    // The request of -50000 Hz is held at -24000 Hz, a quarter cycle per sample, so a single
    // sample goes from phase 0 to 0.75.
    held.Render (0.0f, -50000.0f, i, s, 1);
    EXPECT_FLOAT_EQ (held.phase(), 0.75f);
    held.Render (0.0f, -50000.0f, i, s, 3);
    EXPECT_EQ (held.phase(), 1.0f);
    EXPECT_NEAR (i[2], 0.0f, 1e-6f);
    EXPECT_NEAR (s[2], -1.0f, 1e-6f);
}

TEST (WarpsEngine, CarrierSineAtHalfLevelReachesTheMainOutputSevenFramesLate)
{
    Engine e; // carrier shape 1, algorithm 0, parameter 0
    e.m->parameters_.note = 69.0f;
    const auto o = e.run (6000, silence(), silence());
    // Without this check a silent auxiliary output would let the comparison below pass with
    // nothing but zeros.
    EXPECT_GT (rms (o.aux, 3000), 0.3);
    // The auxiliary output carries the oscillator undelayed, while the main output has gone up and
    // down through the rate converters, which costs the 7 frames. The factor 0.7071 is the
    // crossfade's gain at its end.
    for (size_t k = 3000; k < 6000; ++k)
        ASSERT_NEAR (o.main[k], 0.7071068f * o.aux[k - 7], 2e-3f) << k;
}

TEST (WarpsEngine, ImpulseThroughTheRingModulatorComesOutSevenSamplesLate)
{
    Engine e;
    e.m->parameters_.carrierShape = 0; // a steady external carrier
    e.m->parameters_.channelDrive[0] = 0.6165f;
    e.m->parameters_.channelDrive[1] = 0.6165f;
    e.m->parameters_.modulationAlgorithm = 0.375f; // digital ring
    const int at = 6000;
    // The 6000 frames before the impulse let the drives and level followers settle on the steady
    // carrier. As the modulator is zero until then, the product stays silent and the impulse is
    // the only event in the output.
    const auto o = e.run (7200, [] (int) { return 0.3f; }, [at] (int i) { return i == at ? 0.25f : 0.0f; });
    size_t peak = 0;
    for (size_t k = 0; k < o.main.size(); ++k)
        if (std::abs (o.main[k]) > std::abs (o.main[peak]))
            peak = k;
    EXPECT_EQ ((int) peak - at, 7);
    EXPECT_GT (std::abs (o.main[peak]), 0.1f);
}

TEST (WarpsEngine, RingModulationMakesSidebandsWithoutTheCarrier)
{
    const auto ring = [] (float algorithm) {
        Engine e;
        auto& p = e.m->parameters_;
        p.channelDrive[1] = 0.6165f;
        p.modulationAlgorithm = algorithm;
        p.note = (float) noteFor (300.0);
        p.carrierShape = 1; // sine
        return e.run (24000, silence(), sine (1000.0, 0.8)).main;
    };
    // Digital ring: the product, sum and difference tones only.
    const auto digital = ring (0.375f);
    const double upper = level (digital, 1300.0);
    EXPECT_GT (upper, 0.3);
    EXPECT_NEAR (level (digital, 700.0) / upper, 1.0, 0.05);
    // 300 and 1000 Hz are the two inputs leaking through; 1600 = 1000 + 2 x 300 would mean the
    // carrier had been distorted before the product.
    for (double hz : { 300.0, 1000.0, 1600.0 })
        EXPECT_LT (level (digital, hz), 0.01 * upper) << hz;

    // Diode ring: even in the carrier, so its sidebands sit at twice the carrier
    // around the voice, and the voice itself comes through.
    const auto analog = ring (0.25f);
    const double lower2 = level (analog, 400.0);
    EXPECT_GT (lower2, 0.1);
    EXPECT_NEAR (level (analog, 1600.0) / lower2, 1.0, 0.05);
    EXPECT_GT (level (analog, 1000.0), lower2);
    // These are the carrier, its double, and the sidebands at 1000 - 300 and 1000 + 300 Hz, which
    // a circuit that is even in the carrier cancels.
    for (double hz : { 300.0, 600.0, 700.0, 1300.0 })
        EXPECT_LT (level (analog, hz), 0.01 * lower2) << hz;
}

TEST (WarpsEngine, FrequencyShifterMovesATone)
{
    for (float amount : { 0.854795f, 1.0f - 0.854795f })
    {
        Engine e;
        // This switches to the frequency shifter, where the drives change meaning: channelDrive[0]
        // sets the feedback and channelDrive[1] the wet amount.
        e.m->easter_egg_ = true;
        auto& p = e.m->parameters_;
        p.channelDrive[0] = 0.0f;
        p.channelDrive[1] = 1.0f;
        p.modulationAlgorithm = 0.0f;
        p.modulationParameter = 1.0f;
        p.shiftAmount = p.phaseShift = amount;
        p.note = 48.0f;
        p.carrierShape = 1;
        const auto o = e.run (24000, silence(), sine (1000.0, 0.5));
        const bool up = amount > 0.5f;
        // The two amounts lie equally far from 0.5 and move the 1000 Hz tone by +100 and -100 Hz.
        // The main output carries the wanted sideband and the auxiliary output the opposite one,
        // so they trade places when the amount is mirrored.
        const double wanted = up ? 1100.0 : 900.0, other = up ? 900.0 : 1100.0;
        EXPECT_NEAR (level (o.main, wanted), 0.5 * 0.7071068, 0.01) << amount;
        EXPECT_LT (level (o.main, other), 0.01) << amount;
        EXPECT_LT (level (o.main, 1000.0), 0.01) << amount;
        EXPECT_NEAR (level (o.aux, other), 0.5 * 0.7071068, 0.01) << amount;
        EXPECT_LT (level (o.aux, wanted), 0.01) << amount;
    }
}

/** In the frequency shifter the carrier channel joins the shifted signal only when an
    internal oscillator is the carrier; with shape 0 it is the carrier itself, so with a
    silent modulator nothing comes out. Wet 0 shows what was added, wet 1 that it is
    shifted (+100 Hz by the sine carrier). */
TEST (WarpsEngine, FrequencyShifterAddsTheCarrierChannelOnlyWithAnInternalCarrier)
{
    for (const int shape : { 0, 1, 2, 3 })
        for (const float wet : { 0.0f, 1.0f })
        {
            // Names the shape and wet amount in a failure message, since the same checks run for
            // eight combinations.
            SCOPED_TRACE (juce::String (shape) + " " + juce::String (wet));
            Engine e;
            e.m->easter_egg_ = true;
            auto& p = e.m->parameters_;
            p.channelDrive[1] = wet;
            p.modulationParameter = 1.0f;
            p.shiftAmount = p.phaseShift = 0.854795f;
            p.carrierShape = shape;
            const auto o = e.run (24000, sine (700.0, 0.5), silence());
            if (shape == 0)
                EXPECT_LT (rms (o.main, 12000), 1e-4);
            else if (wet == 0.0f)
                EXPECT_NEAR (level (o.main, 700.0), 0.5, 0.01);
            else if (shape == 1)
                EXPECT_NEAR (level (o.main, 800.0), 0.5 * 0.7071068, 0.01);
            else
                EXPECT_GT (rms (o.main, 12000), 0.05); // other carrier shapes spread it
        }
}

TEST (WarpsEngine, FrequencyShifterWithFeedbackStaysBounded)
{
    Engine e;
    e.m->easter_egg_ = true;
    auto& p = e.m->parameters_;
    p.channelDrive[0] = 1.0f;
    p.channelDrive[1] = 1.0f;
    p.modulationParameter = 1.0f;
    p.shiftAmount = p.phaseShift = 0.7f;
    const auto o = e.run (24000, silence(), sine (500.0, 0.9));
    for (float v : o.main)
        ASSERT_LE (std::abs (v), 1.0f);
    EXPECT_GT (rms (o.main, 12000), 0.1);
}

TEST (WarpsEngine, FilterBankBandsAndDelays)
{
    auto bank = std::make_unique<warps::FilterBank>();
    bank->Init (96000.0f);
    // Low bands need almost no extra delay, while the higher ones are held back by longer lines so
    // that the bands line up in time. The lengths are counted at each band's own sample rate, so
    // they cannot be compared across groups.
    const int expected[] = { 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 18, 30, 40, 48, 54, 251 };
    for (int i = 0; i < warps::kNumBands; ++i)
    {
        EXPECT_EQ (bank->band (i).delay_line_size, expected[i]) << i;
        EXPECT_EQ (bank->band (i).group, i < 13 ? 0 : (i < 19 ? 1 : 2)) << i;
    }
    EXPECT_EQ (bank->num_groups(), 3);

    // A band-pass band passes its centre and rejects an octave away.
    const auto bandLevel = [] (int band, double hz) {
        auto b = std::make_unique<warps::FilterBank>();
        b->Init (96000.0f);
        const double bandRate = b->band (band).sample_rate;
        // A band yields fewer samples per block than went in: 96 divided by its decimation factor.
        const size_t m = 96 / (size_t) b->band (band).decimation_factor;
        std::vector<float> in (96), x;
        for (int block = 0; block < 400; ++block)
        {
            for (int k = 0; k < 96; ++k)
                in[(size_t) k] = (float) (0.5 * std::sin (2.0 * pi * hz * (block * 96 + k) / rate));
            b->Analyze (in.data(), 96);
            // Analyze reuses the band's buffer, so the samples have to be copied out before the
            // next block.
            x.insert (x.end(), b->samples (band), b->samples (band) + m);
        }
        // Measures only the second half, after the filters have settled. The factor 2 / sqrt(2)
        // turns the rms of a sine back into its amplitude, about 0.354 into 0.5.
        const size_t from = x.size() / 2;
        return 2.0 * rms (x, from) / std::sqrt (2.0) / (bandRate == 0.0 ? 1.0 : 1.0);
    };
    EXPECT_NEAR (bandLevel (7, 440.0), 0.5 * 0.99, 0.05);
    EXPECT_LT (bandLevel (7, 880.0), 0.5 * 0.01);
    EXPECT_NEAR (bandLevel (15, 2794.0), 0.5 * 0.99, 0.05);
    EXPECT_NEAR (bandLevel (0, 50.0), 0.5, 0.06);
    EXPECT_NEAR (bandLevel (19, 12000.0), 0.5, 0.06);
}

/** The vocoder on its internal saw at 110 Hz, release 50 ms, no formant shift. */
static void setUpVocoder (Engine& e)
{
    auto& p = e.m->parameters_;
    p.channelDrive[1] = 0.6165f;
    // Above the transition at 0.7 the algorithm setting selects the vocoder and controls its
    // release, up to 1.0, where the bands freeze. Carrier shape 1, a sine for the modulators, is a
    // saw here.
    p.modulationAlgorithm = 0.771782f;
    p.modulationParameter = 0.5f;
    p.note = (float) noteFor (110.0);
    p.carrierShape = 1;
}

TEST (WarpsEngine, VocoderImposesTheVoiceOnTheCarrier)
{
    Engine e;
    setUpVocoder (e);
    // 440 Hz is the fourth harmonic of the 110 Hz saw, so the carrier has energy in the band the
    // voice opens. The frequencies checked below are harmonics too, and stay low only because
    // their bands are closed.
    const auto o = e.run (24000, silence(), sine (440.0, 0.5));
    const double at440 = level (o.main, 440.0);
    EXPECT_GT (at440, 0.05);
    for (double hz : { 110.0, 220.0, 880.0, 1760.0 })
        EXPECT_LT (level (o.main, hz), 0.35 * at440) << hz;

    // A silent voice lets the bands close.
    const auto quiet = e.run (24000, silence(), silence());
    EXPECT_LT (rms (quiet.main, 12000), 0.01 * rms (o.main, 12000));
}

TEST (WarpsEngine, FrozenVocoderKeepsSounding)
{
    Engine e;
    setUpVocoder (e);
    const auto voiced = e.run (24000, silence(), sine (440.0, 0.5));
    // The freeze must come after the voiced run, since it holds the band levels reached by then;
    // the silent voice that follows would otherwise close them.
    e.m->parameters_.modulationAlgorithm = 1.0f;
    const auto frozen = e.run (24000, silence(), silence());
    EXPECT_GT (rms (frozen.main, 12000), 0.5 * rms (voiced.main, 12000));
    EXPECT_GT (level (frozen.main, 440.0), 0.5 * level (voiced.main, 440.0));
}

TEST (WarpsEngine, TransitionZoneFadesThroughTheModulator)
{
    const auto runAt = [] (float algorithm) {
        Engine e;
        auto& p = e.m->parameters_;
        p.channelDrive[1] = 0.6165f;
        p.modulationAlgorithm = algorithm;
        p.modulationParameter = 0.5f;
        p.note = (float) noteFor (300.0);
        return e.run (12000, silence(), sine (1000.0, 0.2)).main;
    };
    // At exactly 0.7 the output is the amplified modulator (amplifier limit 0.5 there).
    const auto middle = runAt (0.7f);
    // The reference amplifier gets the same 16-bit input in the same blocks of 60, starting from a
    // fresh state, so its gain moves in step with the engine's. Samples are compared at equal
    // positions: at 0.7 the modulator comes out without the converters' 7 frames of delay, to
    // within two 16-bit steps.
    warps::SaturatingAmplifier amp {};
    amp.Init();
    std::vector<int16_t> in (60);
    std::vector<float> expected (60), sum (60);
    const auto voice = sine (1000.0, 0.2);
    for (int b = 0; b < 200; ++b)
    {
        for (int k = 0; k < 60; ++k)
            in[(size_t) k] = stmlib::TruncateToShort (voice (b * 60 + k) * 32768.0f);
        amp.Process (0.6165f, 0.5f, in.data(), expected.data(), sum.data(), 1, 60);
        for (int k = 0; k < 60; ++k)
            ASSERT_NEAR (middle[(size_t) (b * 60 + k)], expected[(size_t) k], 1.0f / 16384.0f) << b << " " << k;
    }
    EXPECT_GT (rms (middle, 3000), 0.1);
}

TEST (WarpsEngine, VocoderUpperBandsLagByTheCommonDelay)
{
    Engine e;
    auto& p = e.m->parameters_;
    p.carrierShape = 0;
    p.channelDrive[0] = 0.7697578f;
    p.channelDrive[1] = 0.6165f;
    p.modulationAlgorithm = 0.75f;
    p.modulationParameter = 0.5f;
    trltest::Noise noise (7);
    std::vector<float> voice (30000);
    for (auto& v : voice)
        v = 0.3f * noise.next();
    // Keep the lows out of the carrier: a click high-passed by a first difference, twice.
    const int at = 24000;
    // The values 0.1, -0.2, 0.1 add up to zero, so the click has no constant part and little
    // low-frequency energy. It comes after 0.25 s of noise, when the voice has already opened the
    // bands.
    const auto click = [at] (int i) { return i == at ? 0.1f : (i == at + 1 ? -0.2f : (i == at + 2 ? 0.1f : 0.0f)); };
    const auto o = e.run (27000, click, [&voice] (int i) { return voice[(size_t) i]; });
    // The search starts at the click, so anything the output did earlier cannot be taken for the
    // peak.
    size_t peak = at;
    for (size_t k = (size_t) at; k < o.main.size(); ++k)
        if (std::abs (o.main[k]) > std::abs (o.main[peak]))
            peak = k;
    EXPECT_NEAR ((double) peak - at, 256.0, 6.0); // the bands' responses peak around their common delay
}

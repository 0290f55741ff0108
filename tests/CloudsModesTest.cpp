/*
 * Judges the playback modes of the Clouds engine by measuring their output, and checks the FFT,
 * the window and filter tables and the mu-law recording on their own. The mode cases build an
 * Engine, set parameters, run blocks of 32 frames from a source function and measure a later
 * stretch with bandEnergy, correlation or the rig's toneLevel. An Engine carries its recording and
 * frame counter from one run to the next, so the order of runs, triggers and freezes is part of
 * each case.
 */
#include "CloudsRig.h"

#include "eurorack/clouds/AudioBuffer.h"
#include "eurorack/clouds/Resources.h"
#include "eurorack/stmlib/ShyFFT.h"

#include <gtest/gtest.h>

#include <random>

using namespace cloudstest;
using clouds::PlaybackMode;

namespace
{
/** Energy of the left channel in [lo, hi] Hz over [from, to), by a direct DFT on a
    coarse grid of whole-period bins. */
double bandEnergy (const std::vector<ShortFrame>& x, size_t from, size_t to, double lo, double hi, bool right = false)
{
    // The sums are not divided by n, so two results compare only when their spans are equally
    // long. Setting right measures the other channel.
    const double n = (double) (to - from);
    double e = 0.0;
    // Here hz counts whole periods in the span, not hertz. At 32000 frames a second, 790 to 810 Hz
    // over 24000 frames becomes 592.5 to 607.5, so bins 593 to 607 are summed.
    for (double hz = std::ceil (lo * n / kRate); hz <= hi * n / kRate; hz += 1.0)
    {
        std::complex<double> sum;
        for (size_t k = from; k < to; ++k)
            sum += ((right ? x[k].r : x[k].l) / 32768.0) * std::polar (1.0, -2.0 * kPi * hz * (double) (k - from) / n);
        e += std::norm (sum);
    }
    return e;
}

/** Normalised autocorrelation of the left channel at a lag over [from, to). */
double correlation (const std::vector<ShortFrame>& x, size_t from, size_t to, size_t lag)
{
    // The means are not removed. The last lag frames have no partner, so a lag as long as the span
    // leaves the sums at 0.
    double xy = 0.0, xx = 0.0, yy = 0.0;
    for (size_t k = from; k + lag < to; ++k)
    {
        const double a = x[k].l, b = x[k + lag].l;
        xy += a * b;
        xx += a * a;
        yy += b * b;
    }
    // The tiny term makes a silent span return 0 instead of dividing 0 by 0.
    return xy / std::sqrt (xx * yy + 1e-30);
}
} // namespace

TEST (ShyFFT, MatchesTheDirectDftInItsLayoutAndRoundTripsAtHalfTheSize)
{
    // A failed ASSERT leaves this lambda but not the test, so the remaining sizes are still
    // checked.
    auto check = [] (auto fft, size_t n)
    {
        std::mt19937 random (n);
        std::uniform_real_distribution<float> value (-1.0f, 1.0f);
        std::vector<float> x (n), work (n), spectrum (n), back (n);
        for (auto& v : x)
            v = value (random);
        // Direct gets a copy, so x keeps the samples that the DFT and the round trip are compared
        // with.
        work = x;
        fft.Direct (work.data(), spectrum.data());
        double worst = 0.0;
        for (size_t k = 0; k <= n / 2; ++k)
        {
            std::complex<double> dft;
            // Taking k * t modulo n drops whole turns before the conversion to double, which keeps
            // the angle below one turn and its sine and cosine precise.
            for (size_t t = 0; t < n; ++t)
                dft += (double) x[t] * std::polar (1.0, -2.0 * kPi * (double) (k * t % n) / (double) n);
            const double re = spectrum[k];
            // Real parts fill entries 0 to n / 2 and imaginary parts follow. For n = 8, bin 3 has
            // its real part in entry 3 and its imaginary part in entry 7. Bins 0 and n / 2 of a
            // real signal have no imaginary part, so the layout has no entry for them.
            const double im = (k == 0 || k == n / 2) ? 0.0 : spectrum[n / 2 + k];
            worst = std::max ({ worst, std::abs (re - dft.real()), std::abs (im - dft.imag()) });
        }
        EXPECT_LT (worst, 2e-4 * std::sqrt ((double) n)) << n;
        fft.Inverse (spectrum.data(), back.data());
        // The round trip is not normalised: with n = 8, a sample of 0.5 comes back as 2.
        for (size_t t = 0; t < n; ++t)
            ASSERT_NEAR (back[t], x[t] * (float) (n / 2), 2e-4 * (double) n) << n << " " << t;
    };
    check (stmlib::ShyFFT<float, 8>(), 8);
    check (stmlib::ShyFFT<float, 64>(), 64);
    check (stmlib::ShyFFT<float, 4096>(), 4096);
}

TEST (CloudsTables, SpectralWindowAndRateConverterFilterHaveTheirProperties)
{
    const float* w = clouds::lut_sine_window_4096;
    EXPECT_EQ (w[0], 0.0f);
    EXPECT_FLOAT_EQ (w[2048], 1.0f);
    // Squares half a window apart must add up to 1, so that windowing a frame twice and
    // overlapping frames by half gives a constant level. With the mirror symmetry this fixes
    // w[1024] at the square root of 0.5.
    for (int i = 1; i < 4096; ++i)
    {
        ASSERT_EQ (w[i], w[4096 - i]) << i;
        ASSERT_NEAR (w[i] * w[i] + w[(i + 2048) % 4096] * w[(i + 2048) % 4096], 1.0, 1e-6) << i;
    }
    // The telling rows, the one not used to shape the curve included.
    struct Row
    {
        int i;
        double value;
    };
    // The tolerance is 2e-6 for values up to 0.001 and 0.2 % of the value above that, about
    // 0.00033 at row 256.
    for (const Row r : { Row { 1, 0.000172581 }, Row { 2, 0.000410344 }, Row { 4, 0.000975375 },
                         Row { 256, 0.164064 }, Row { 512, 0.359867 }, Row { 1024, 0.7071068 } })
        EXPECT_NEAR (w[r.i], r.value, 2e-6 * std::max (1.0, r.value * 1000.0)) << r.i;

    const float* h = clouds::src_filter_1x_2_45;
    double dc = 0.0;
    for (int k = 0; k < 45; ++k)
    {
        dc += h[k];
        ASSERT_EQ (h[k], h[44 - k]) << k;
    }
    EXPECT_NEAR (dc, 1.0, 1e-6);
    EXPECT_FLOAT_EQ (h[22], 0.45280322f);
    EXPECT_FLOAT_EQ (h[21], 0.31578693f);
    EXPECT_FLOAT_EQ (h[0], -0.00069286069f);
    // A 2:1 converter: flat to 0.4 of the half rate's band, far down past its Nyquist.
    auto response = [h] (double f)
    {
        // The taps mirror around h[22], so the sine terms cancel and the cosines alone give the
        // response. f is in cycles per sample of the higher rate, which puts the Nyquist frequency
        // of the half rate at 0.25; 0.3 and 0.45 lie beyond it and would fold back.
        double s = 0.0;
        for (int k = 0; k < 45; ++k)
            s += h[k] * std::cos (2.0 * kPi * f * (k - 22));
        return 20.0 * std::log10 (std::abs (s));
    };
    EXPECT_NEAR (response (0.1), 0.0, 0.5);
    EXPECT_LT (response (0.3), -50.0);
    EXPECT_LT (response (0.45), -50.0);
}

TEST (CloudsRecording, EightBitRecordingHasMuLawResolution)
{
    auto snr = [] (auto& buffer, std::vector<uint8_t>& region)
    {
        int16_t tail[256] {};
        buffer.Init (region.data(), region.size(), tail);
        // 4000 samples fit either region without wrapping, so Read (i) answers for x[i].
        std::vector<float> x (4000);
        for (size_t i = 0; i < x.size(); ++i)
            x[i] = 0.3f * (float) std::sin (0.01 * (double) i);
        buffer.WriteFade (x.data(), (int) x.size(), 1, true);
        double signal = 0.0, noise = 0.0;
        for (int i = 100; i < 3900; ++i)
        {
            const double e = buffer.Read (i) / 32768.0 - x[(size_t) i];
            signal += x[(size_t) i] * x[(size_t) i];
            noise += e * e;
        }
        return 10.0 * std::log10 (signal / noise);
    };
    std::vector<uint8_t> a (8192 * 2), b (8192);
    clouds::AudioBuffer<clouds::RESOLUTION_16_BIT> linear;
    clouds::AudioBuffer<clouds::RESOLUTION_8_BIT_MU_LAW> muLaw;
    const double fine = snr (linear, a), coarse = snr (muLaw, b);
    EXPECT_GT (fine, 80.0);
    EXPECT_GT (coarse, 30.0);
    // The upper limit counts too: a ratio close to the linear one would mean that the samples were
    // not reduced to 8 bits.
    EXPECT_LT (coarse, 45.0);
    // A cleared mu-law recording reads back as exact zeros.
    int16_t tail[256] {};
    // b still holds the sine, so there is something to clear. Byte 0 decodes to -32124 in mu-law,
    // so Init has to write a silence code instead of zero bytes. The 8 extra reads cover the
    // guard.
    muLaw.Init (b.data(), b.size(), tail);
    for (int i = 0; i < muLaw.size() + 8; ++i)
        ASSERT_EQ (muLaw.Read (i), 0);
}

TEST (CloudsModes, LowFidelityHalvesTheBandwidth)
{
    auto highShare = [] (bool low)
    {
        Engine e (clouds::PLAYBACK_MODE_LOOPING_DELAY, 2, low);
        e.params().position = 0.05f;
        e.params().density = 0.0f; // no diffusion
        e.params().texture = 0.5f;
        const auto out = e.run (300, noise (21));
        // Dividing by the low band of the same run cancels differences in level. At half the rate
        // nothing above 8 kHz can be recorded, so the band from 9 kHz up should be almost empty.
        return bandEnergy (out, 4800, 9600, 9000.0, 15000.0) / bandEnergy (out, 4800, 9600, 500.0, 6000.0);
    };
    const double normal = highShare (false), low = highShare (true);
    EXPECT_GT (normal, 0.3);
    EXPECT_LT (low, 0.001 * normal);
}

TEST (CloudsModes, MonoGrainsCarryBothChannelsToBothSides)
{
    // Each side has its own tone, so finding it on the opposite side shows that the channels were
    // mixed.
    auto twoTones = [] (int i)
    {
        return ShortFrame { (int16_t) (12000.0 * std::sin (2.0 * kPi * 500.0 * i / kRate)),
                            (int16_t) (12000.0 * std::sin (2.0 * kPi * 800.0 * i / kRate)) };
    };
    for (const int channels : { 1, 2 })
    {
        Engine e (clouds::PLAYBACK_MODE_GRANULAR, channels);
        e.params().density = 0.8f;
        const auto out = e.run (1500, twoTones);
        // The tones complete 375 and 600 whole periods in these 24000 frames, so a steady tone
        // does not leak into the other's band.
        const double leftOf800 = bandEnergy (out, 24000, 48000, 790.0, 810.0);
        const double leftOf500 = bandEnergy (out, 24000, 48000, 490.0, 510.0);
        const double rightOf500 = bandEnergy (out, 24000, 48000, 490.0, 510.0, true);
        if (channels == 1)
        {
            EXPECT_GT (leftOf800, 0.2 * leftOf500);
            EXPECT_GT (rightOf500, 0.2 * leftOf500);
            // Centred grains, equal power on both sides (after the first block's
            // ramp from the dry input).
            int differ = 0;
            // A difference of one 16-bit step is tolerated.
            for (size_t i = 32; i < out.size(); ++i)
                differ += std::abs (out[i].l - out[i].r) > 1 ? 1 : 0;
            EXPECT_EQ (differ, 0);
        }
        else
        {
            EXPECT_LT (leftOf800, 1e-3 * leftOf500);
            EXPECT_LT (rightOf500, 1e-3 * leftOf500);
        }
    }
}

TEST (CloudsModes, StretchSweepsTheRecordingSlowlyAtItsOwnPitch)
{
    Engine e (clouds::PLAYBACK_MODE_STRETCH);
    e.params().position = 0.0f;
    e.params().size = 0.8f;
    // 0.5 s at 300 Hz, then 0.5 s at 600 Hz, then frozen.
    e.run (1000, [] (int i) {
        const double hz = i < 16000 ? 300.0 : 600.0;
        return ShortFrame { (int16_t) (12000.0 * std::sin (2.0 * kPi * hz * i / kRate)), (int16_t) 0 };
    });
    // Without the freeze, the silent input of the next runs would replace the recording.
    e.params().freeze = true;
    // Two triggers 2000 blocks apart: the next sweep from the oldest material to the
    // newest takes 2000 blocks, twice as long as the recording.
    e.params().trigger = true;
    e.run (1, constant (0));
    e.params().trigger = false;
    e.run (1999, constant (0));
    e.params().trigger = true;
    e.run (1, constant (0));
    e.params().trigger = false;
    const auto out = e.run (2000, constant (0));
    // The sweep spreads 32000 recorded frames over 64000, so output 8000 to 20800 plays roughly
    // frames 4000 to 10400, inside the 300 Hz half, and output 40000 to 52800 plays roughly 20000
    // to 26400, inside the 600 Hz half.
    const size_t early = 8000, late = 40000, span = 12800;
    EXPECT_GT (bandEnergy (out, early, early + span, 290.0, 310.0), 10.0 * bandEnergy (out, early, early + span, 590.0, 610.0));
    EXPECT_GT (bandEnergy (out, late, late + span, 590.0, 610.0), 10.0 * bandEnergy (out, late, late + span, 290.0, 310.0));
    // Stretched in time, not lowered in pitch.
    EXPECT_LT (bandEnergy (out, early, early + span, 140.0, 160.0), 0.01 * bandEnergy (out, early, early + span, 290.0, 310.0));

    // Transposed: the same sweep an octave up.
    e.params().pitch = 12.0f;
    // This trigger comes 2001 blocks after the last one, so the sweep keeps nearly the same speed.
    e.params().trigger = true;
    e.run (1, constant (0));
    e.params().trigger = false;
    const auto up = e.run (1000, constant (0));
    // The sweep is still in the 300 Hz half here, so energy at 600 Hz is the transposed tone and
    // not the second half of the recording.
    EXPECT_GT (bandEnergy (up, 8000, 20800, 590.0, 610.0), 10.0 * bandEnergy (up, 8000, 20800, 290.0, 310.0));
}

TEST (CloudsModes, FrozenLoopRepeatsAtItsLength)
{
    struct Case
    {
        float size;
        bool tapped;
    };
    // Size 0.5 gives 0.99 * 0.125 + 0.01 = 0.13375 of 32632 frames, 4364.5, so the loop lasts
    // 4365. Size 0.3 gives 1199.
    for (const Case c : { Case { 0.5f, false }, Case { 0.3f, false }, Case { 0.5f, true } })
    {
        Engine e (clouds::PLAYBACK_MODE_LOOPING_DELAY);
        e.params().density = 0.0f;
        e.params().size = c.size;
        e.params().position = 0.4f;
        auto source = noise (5);
        e.run (1100, source);
        // The phase steps by whole frames, so a loop lasts its length rounded up.
        auto length = (size_t) std::ceil ((0.99f * c.size * c.size * c.size + 0.01f) * (32696.0f - 64.0f));
        // The size stays at 0.5 in this case, so a match at 3008 instead of 4365 shows that the
        // triggers set the length.
        if (c.tapped)
        {
            // Two triggers 94 blocks apart synchronise the loop to 3008 frames.
            e.params().trigger = true;
            e.run (1, source);
            e.params().trigger = false;
            e.run (93, source);
            e.params().trigger = true;
            e.run (1, source);
            e.params().trigger = false;
            length = 94 * 32;
        }
        e.params().freeze = true;
        // The input is silent from here on, so what sounds comes from the frozen recording.
        const auto out = e.run (1000, constant (0));
        // Noise matches itself when shifted by the loop length and hardly at other shifts. The
        // second lag, for example 4365 / 2 + 17 = 2199, rules out an output that correlates at any
        // shift, such as a constant.
        EXPECT_GT (correlation (out, 4000, 30000, length), 0.9) << c.size << c.tapped;
        EXPECT_LT (std::abs (correlation (out, 4000, 30000, length / 2 + 17)), 0.3) << c.size << c.tapped;
    }
}

TEST (CloudsModes, LoopingDelayEchoesAtThePositionsDelay)
{
    Engine e (clouds::PLAYBACK_MODE_LOOPING_DELAY);
    e.params().density = 0.0f;
    e.params().position = 0.25f;
    e.params().pitch = 0.0f;
    e.run (8000, constant (0)); // the delay glides to its target
    // start is read after the warm-up run, so the click is frame 0 of out and the index of the
    // peak is the delay itself.
    auto click = [start = e.at] (int i) { return ShortFrame { (int16_t) (i == start ? 30000 : 0), 0 }; };
    const auto out = e.run (400, click);
    // Silence would leave peak at 0, which fails the lower limit below.
    size_t peak = 0;
    for (size_t i = 0; i < out.size(); ++i)
        if (std::abs (out[i].l) > std::abs (out[peak].l))
            peak = i;
    // The delay, 3 frames of read margin and half the shifter's window (ratio 1).
    const double target = 0.25 * (32696 - 64) + 3.0;
    // In numbers, the peak must lie between 8161 and 8561.
    EXPECT_GT ((double) peak, target);
    EXPECT_LT ((double) peak, target + 400.0);
    EXPECT_GT (std::abs (out[peak].l), 3000);
}

TEST (CloudsModes, SpectralPathPassesAndTransposesTheSpectrum)
{
    struct Case
    {
        float pitch;
        double at, away;
    };
    // An octave takes 1010 Hz to 2020 or 505. For the shifted cases, away is the untransposed
    // tone, so a pitch setting without effect would fail.
    for (const Case c : { Case { 0.0f, 1010.0, 2020.0 }, Case { 12.0f, 2020.0, 1010.0 }, Case { -12.0f, 505.0, 1010.0 } })
    {
        Engine e (clouds::PLAYBACK_MODE_SPECTRAL);
        e.params().density = 0.5f; // the stores follow each frame
        e.params().size = 0.5f;    // no warp
        e.params().texture = 0.5f; // no quantisation
        e.params().pitch = c.pitch;
        const auto out = e.run (1000, [] (int i) {
            const auto s = (int16_t) (16384.0 * std::sin (2.0 * kPi * 1010.0 * i / kRate));
            return ShortFrame { s, s };
        });
        // The first half of the run is skipped as start-up, and 60 Hz on either side leaves room
        // for the tone to spread over neighbouring bins.
        const double there = bandEnergy (out, 16000, 32000, c.at - 60.0, c.at + 60.0);
        EXPECT_GT (there, 100.0 * bandEnergy (out, 16000, 32000, c.away - 60.0, c.away + 60.0)) << c.pitch;
        if (c.pitch == 0.0f)
        {
            // Unity through the transforms: the wet gain of 1.2 x 0.7071 on 0.5, and
            // the output stage's halving.
            EXPECT_NEAR (toneLevel (out, 16000, 32000, 1010.0), 0.5 * 1.2 * std::sqrt (0.5) * 0.5, 0.01);
        }
    }

    // A frozen frame keeps sounding after the input stops.
    Engine e (clouds::PLAYBACK_MODE_SPECTRAL);
    e.params().density = 0.5f;
    e.params().size = 0.5f;
    e.params().texture = 0.5f;
    e.run (600, sine (700.0));
    e.params().freeze = true;
    // The measured stretch begins 16000 frames, half a second, after the input fell silent.
    const auto held = e.run (1000, constant (0));
    EXPECT_GT (toneLevel (held, 16000, 32000, 700.0), 0.1);
}

TEST (CloudsModes, ModeChangesKeepOrClearTheRecording)
{
    Engine e;
    e.params().density = 0.8f;
    e.run (600, sine (440.0));
    // Freezing before the switch protects the 440 Hz recording from the silent input that follows.
    e.params().freeze = true;
    e.p().SetPlaybackMode (clouds::PLAYBACK_MODE_LOOPING_DELAY);
    EXPECT_TRUE (allZero (e.run (2, sine (440.0)))); // silent until Prepare
    e.p().Prepare();
    const auto looped = e.run (300, constant (0));
    EXPECT_GT (toneLevel (looped, 3200, 9600, 440.0), 0.05); // the recording stayed

    e.p().SetPlaybackMode (clouds::PLAYBACK_MODE_SPECTRAL);
    e.p().Prepare();
    EXPECT_FALSE (e.params().freeze); // re-carved: the freeze is released
    e.p().SetPlaybackMode (clouds::PLAYBACK_MODE_GRANULAR);
    e.p().Prepare();
    // The density was set to 0.8 above and is not changed here, so the zeros are expected from an
    // empty recording and not from a lack of grains.
    EXPECT_TRUE (allZero (e.run (100, constant (0)), 0)); // the recording was cleared
}

TEST (CloudsModes, EveryPathStaysBoundedWithRandomSettings)
{
    std::mt19937 random (17);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    // The 16 combinations draw from one seeded sequence, so each gets its own settings and a run
    // can be repeated. Adding or reordering a draw changes the settings of those that follow.
    for (const auto mode : { clouds::PLAYBACK_MODE_GRANULAR, clouds::PLAYBACK_MODE_STRETCH,
                             clouds::PLAYBACK_MODE_LOOPING_DELAY, clouds::PLAYBACK_MODE_SPECTRAL })
        for (const int channels : { 1, 2 })
            for (const bool low : { false, true })
            {
                SCOPED_TRACE (std::to_string (mode) + " " + std::to_string (channels) + " " + std::to_string (low));
                Engine e (mode, channels, low);
                auto source = noise (3);
                // The sum covers 24 * 40 * 32 = 30720 stereo frames, at most 30720 * 2 * 32768 =
                // 2013265920, which still fits a 32-bit long.
                long sum = 0;
                for (int round = 0; round < 24; ++round)
                {
                    auto& q = e.params();
                    q.position = unit (random);
                    q.size = unit (random);
                    q.pitch = -24.0f + 48.0f * unit (random);
                    q.density = unit (random);
                    q.texture = unit (random);
                    q.dryWet = unit (random);
                    q.stereoSpread = unit (random);
                    q.feedback = unit (random);
                    q.reverb = unit (random);
                    // These switches hold for a whole round of 40 blocks, so frozen and live
                    // stretches follow each other within one engine.
                    q.freeze = unit (random) < 0.3f;
                    q.trigger = unit (random) < 0.2f;
                    q.gate = unit (random) < 0.3f;
                    for (const auto f : e.run (40, source))
                        sum += std::abs (f.l) + std::abs (f.r);
                    q.trigger = false;
                }
                // Random dry/wet and density may leave a single round quiet, so the sound is
                // required over the 24 rounds together.
                EXPECT_GT (sum, 0);
            }
}

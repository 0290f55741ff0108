/*
 * Checks the 16-bit engine host, its block bridge and the frequency shifter, ring modulator and
 * vocoder built on them. Known signals such as ramps, impulses, tones, bursts and noise go through
 * a bridge or a module rig, and the output is judged by sample comparison, peak position, energy
 * centre or the amplitude at chosen frequencies. Parameter values go in through the rig's set and
 * pitch or held notes through its context, both before the run that should react to them. Several
 * tests compare the measured delay with the latency the object reports, so a change to block size
 * or engine delay has to change both together.
 */
#include "ModuleRig.h"
#include "ProcessorHarness.h"

#include "core/Parameters.h"
#include "engine/WarpsBridge.h"
#include "engine/WarpsHost.h"
#include "engine/modules/freqshift/FreqShiftModule.h"
#include "engine/modules/ringmod/RingModModule.h"
#include "engine/modules/vocoder/VocoderModule.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace trltest;
using trl::ModuleId;

namespace
{
const double pi = 3.14159265358979323846;

/** Index of the largest magnitude in x[from..). */
size_t peakIndex (const std::vector<float>& x, size_t from = 0)
{
    // Ties keep the earliest index because the comparison is strict. When from is at or past the
    // end the loop does not run and from comes back unchanged, so the result is a usable index
    // only for a non-empty range.
    size_t best = from;
    for (size_t i = from; i < x.size(); ++i)
        if (std::abs (x[i]) > std::abs (x[best]))
            best = i;
    return best;
}

/** Time centre of a signal's energy, in samples. */
double energyCentre (const std::vector<float>& x)
{
    // Squaring removes the sign, so the centre depends on where the energy lies and not on the
    // waveform inside it. Two equal samples at 10 and 20 give 15.
    double weighted = 0.0, total = 0.0;
    for (size_t i = 0; i < x.size(); ++i)
    {
        const double e = (double) x[i] * x[i];
        weighted += e * (double) i;
        total += e;
    }
    // Silence has no centre; returning 0 avoids dividing zero by zero.
    return total > 0.0 ? weighted / total : 0.0;
}

/** A Gaussian-windowed tone burst centred at sample `at`. */
std::function<float (int)> burst (double hz, double sampleRate, int at, double widthSeconds)
{
    // Captures by value because the returned function outlives the arguments. The sine is zero at
    // t = 0, so the sample at the centre is 0 and not the peak; delays of a burst are therefore
    // taken with energyCentre instead of peakIndex.
    return [=] (int i) {
        const double t = (i - at) / sampleRate;
        return (float) (0.5 * std::exp (-0.5 * (t / widthSeconds) * (t / widthSeconds)) * std::sin (2.0 * pi * hz * t));
    };
}
} // namespace

TEST (WarpsHost, ConvertsSamplesTo16Bits)
{
    // NaN maps to silence, while infinities and values beyond full scale saturate at the end of
    // the range on their own side.
    EXPECT_EQ (trl::WarpsHost::toShort (std::numeric_limits<float>::quiet_NaN()), 0);
    EXPECT_EQ (trl::WarpsHost::toShort (std::numeric_limits<float>::infinity()), 32767);
    EXPECT_EQ (trl::WarpsHost::toShort (-std::numeric_limits<float>::infinity()), -32768);
    EXPECT_EQ (trl::WarpsHost::toShort (5.0f), 32767);
    EXPECT_EQ (trl::WarpsHost::toShort (-5.0f), -32768);
    // At a scale of 32768 this is -32767.67, so the expected -32767 means cutting toward zero;
    // rounding to nearest would give -32768.
    EXPECT_EQ (trl::WarpsHost::toShort (-0.99999f), -32767);
    EXPECT_EQ (trl::WarpsHost::toShort (0.5f), 16384);
    // These two engine delays reappear inside the module latencies checked further down: 316 for
    // the vocoder and 67 for the ring modulator at 96 kHz.
    EXPECT_EQ (trl::WarpsHost::vocoderDelay(), 256);
    EXPECT_EQ (trl::WarpsHost::crossModulationDelay(), 7);
}

// A value that is not a number must not become a table index (it did, and crashed): the
// shifter, the vocoder and the cross-modulation run on such values and on infinities.
TEST (WarpsHost, RunsOnParametersThatAreNotNumbers)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    float carrier[trl::WarpsHost::blockSize], modulator[trl::WarpsHost::blockSize], out[trl::WarpsHost::blockSize];
    for (int k = 0; k < trl::WarpsHost::blockSize; ++k)
    {
        carrier[k] = 0.5f * (float) std::sin (0.3 * k);
        modulator[k] = 0.5f * (float) std::sin (0.07 * k);
    }
    // Covers 18 cases: both easterEgg settings, three bad values and three fields, with one field
    // bad at a time and the others at ordinary values. There is no expectation on the output; the
    // test passes by running to the end.
    for (const bool easterEgg : { true, false })
        for (const float bad : { nan, inf, -inf })
            for (int field = 0; field < 3; ++field)
            {
                // A fresh host for each case keeps state left by one bad value from hiding or
                // causing a failure in the next.
                trl::WarpsHost host;
                trl::WarpsHost::Params p;
                p.channelDrive[1] = 1.0f;
                p.easterEgg = easterEgg;
                p.modulationAlgorithm = field == 0 ? bad : 0.9f; // 0.9: the vocoder
                p.modulationParameter = field == 1 ? bad : 0.5f;
                p.shiftAmount = field == 2 ? bad : 0.7f;
                host.setParams (p);
                // Twenty blocks in a row let a bad value that has entered the engine's running
                // state show up later than the first block.
                for (int b = 0; b < 20; ++b)
                    host.process (carrier, modulator, out, nullptr);
            }
}

TEST (WarpsBridge, BlocksOfSixtyWithASixtySampleRing)
{
    trl::WarpsBridge bridge;
    bridge.prepare (96000.0, 64, 2, 0, false);
    EXPECT_FALSE (bridge.runner.active);
    EXPECT_EQ (bridge.latency(), 60);
    bridge.host (0).setBypass (true);
    bridge.host (1).setBypass (true);

    // One sample at a time: the input comes back 60 samples later, the first 60 are silent.
    std::vector<float> outL, outR;
    // Steps of 1/256 and 1/512 are whole numbers of 16-bit steps (128 and 64), and the ramp peaks
    // at 200/256, below full scale. A wrong delay of even one sample therefore misses by far more
    // than the tolerance. Opposite signs and different slopes expose swapped channels.
    for (int i = 0; i < 200; ++i)
    {
        float l = (float) (i + 1) / 256.0f, r = -(float) (i + 1) / 512.0f;
        // process works in place: l and r hold the input before the call and the output after it.
        bridge.process (&l, &r, 1);
        outL.push_back (l);
        outR.push_back (r);
    }
    for (int i = 0; i < 60; ++i)
        ASSERT_EQ (outL[(size_t) i], 0.0f) << i;
    for (int i = 60; i < 200; ++i)
    {
        // Output 60 must be input 0, which was 1/256, hence i - 59. The tolerance is one 16-bit
        // step.
        ASSERT_NEAR (outL[(size_t) i], (float) (i - 59) / 256.0f, 1.0f / 32768.0f) << i;
        ASSERT_NEAR (outR[(size_t) i], -(float) (i - 59) / 512.0f, 1.0f / 32768.0f) << i;
    }

    // One engine with its carrier from the right input: the right output is the left one.
    trl::WarpsBridge mono;
    mono.prepare (48000.0, 128, 1, trl::WarpsHost::vocoderDelay(), true);
    trl::WarpsHost::Params p;
    p.channelDrive[0] = 0.7697578f;
    p.channelDrive[1] = 0.6165f;
    p.modulationAlgorithm = 0.8f;
    p.modulationParameter = 0.5f;
    p.carrierShape = 0;
    mono.host (0).setParams (p);
    std::vector<float> l (128), r (128);
    // Equal channels alone would also pass on silence. Over 40 blocks of 128, 5120 samples, an
    // energy above 1.0 asks for an RMS level of about 0.014.
    double energy = 0.0;
    for (int b = 0; b < 40; ++b)
    {
        // The phase uses b * 128 + i, the sample count since the start, so both sines run on
        // without a jump at block borders.
        for (int i = 0; i < 128; ++i)
        {
            l[(size_t) i] = 0.3f * (float) std::sin (2.0 * pi * 440.0 * (b * 128 + i) / 48000.0);
            r[(size_t) i] = 0.3f * (float) std::sin (2.0 * pi * 110.0 * 3.0 * (b * 128 + i) / 48000.0);
        }
        mono.process (l.data(), r.data(), 128);
        for (int i = 0; i < 128; ++i)
        {
            ASSERT_EQ (l[(size_t) i], r[(size_t) i]);
            energy += l[(size_t) i] * l[(size_t) i];
        }
    }
    EXPECT_GT (energy, 1.0);
}

TEST (WarpsBridge, ReportedLatencyIsWhatComesOut)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        trl::WarpsBridge bridge;
        bridge.prepare (rate, 256, 2, 0, false);
        bridge.host (0).setBypass (true);
        bridge.host (1).setBypass (true);
        // Sample 3000 is number 184 of the twelfth 256-sample call, so the impulse does not sit on
        // a call border. The 8192 samples are exactly 32 calls, and the loop never reads past the
        // end.
        const int at = 3000;
        std::vector<float> l (8192, 0.0f), r (8192, 0.0f);
        l[(size_t) at] = 0.5f;
        r[(size_t) at] = 0.5f;
        for (size_t start = 0; start < l.size(); start += 256)
            bridge.process (l.data() + start, r.data() + start, 256);
        // Bypassed engines pass their blocks straight through.
        EXPECT_EQ ((int) peakIndex (l) - at, bridge.latency()) << rate;
        EXPECT_EQ ((int) peakIndex (r) - at, bridge.latency()) << rate;
    }
}

TEST (FreqShift, ShiftMapping)
{
    // 0.5 is no shift, and the map is symmetric about it: 100 Hz gives 0.854795 and -100 Hz gives
    // 1 - 0.854795 = 0.145205. Beyond the ends it stays at 0 or 1, as 3000 and -5000 Hz show.
    const struct { float hz, amount; } rows[] = { { 0.0f, 0.5f }, { 4.0f, 0.7f }, { 100.0f, 0.854795f }, { -100.0f, 0.145205f },
                                                  { 2048.0f, 1.0f }, { 3000.0f, 1.0f }, { -5000.0f, 0.0f } };
    for (const auto& row : rows)
        EXPECT_NEAR (trl::FreqShiftModule::shiftAmountFor (row.hz), row.amount, 1e-6f) << row.hz;
    ModuleRig rig (ModuleId::freqShift, 96000.0);
    EXPECT_EQ (rig.module->getLatencySamples(), 60);
    EXPECT_EQ (rig.module->getTailSeconds(), 0.5);
    // The half-second tail is 48000 samples at 96 kHz; 4096 more are kept on top of it.
    EXPECT_EQ (rig.module->getDrainSamples (96000.0), 48000 + 4096);
}

TEST (FreqShift, MovesTheVoiceUpOnTheLeftAndDownOnTheRight)
{
    const double rate = 48000.0;
    ModuleRig rig (ModuleId::freqShift, rate);
    rig.set ("Shift", 100.0f);
    rig.set ("Spread", 100.0f);
    rig.set ("LowCut", 20.0f);
    // Measuring starts at sample 9600, so the first 0.2 s, with its latency and start-up, stays
    // out of the amplitudes.
    const auto o = rig.run (24000, tone (1000.0, 0.4, rate));
    // 1 s at 48 kHz gives whole periods of every multiple of 5 Hz over 0.2 s.
    const auto amp = [&] (const std::vector<float>& x, double hz) { return toneAmplitude (x, 9600, 19200, hz, rate); };
    EXPECT_NEAR (amp (o.left, 1100.0), 0.4, 0.04);
    EXPECT_LT (amp (o.left, 900.0), 0.01);
    EXPECT_LT (amp (o.left, 1000.0), 0.01);
    EXPECT_NEAR (amp (o.right, 900.0), 0.4, 0.04);
    EXPECT_LT (amp (o.right, 1100.0), 0.01);

    // Mix 0: only the dry voice, delayed by the latency.
    ModuleRig dry (ModuleId::freqShift, rate);
    dry.set ("Mix", 0.0f);
    const auto d = dry.run (24000, tone (1000.0, 0.4, rate));
    EXPECT_NEAR (amp (d.left, 1000.0), 0.4, 0.01);
}

TEST (RingMod, CarrierFollowsFreqOrThePitch)
{
    const double rate = 48000.0;
    ModuleRig rig (ModuleId::ringMod, rate);
    auto& ring = static_cast<trl::RingModModule&> (*rig.module);
    rig.set ("Freq", 100.0f);
    // After reset the carrier stands at the newly set Freq at once, without any audio having run;
    // later changes are reached by gliding.
    rig.module->reset();
    EXPECT_FLOAT_EQ (ring.carrierFrequency(), 100.0f);
    rig.context.pitchHz = 150.0f;
    rig.set ("Track", 100.0f);
    rig.set ("Ratio", 3.0f); // x2
    // 10 ms is only part of the glide from 100 Hz to 150 x 2 = 300 Hz, so the carrier must be
    // strictly between the two. A jump would fail here.
    rig.run (480, tone (300.0, 0.1, rate));
    EXPECT_GT (ring.carrierFrequency(), 100.0f);
    EXPECT_LT (ring.carrierFrequency(), 300.0f);
    rig.run (960, tone (300.0, 0.1, rate)); // 30 ms in all
    EXPECT_NEAR (ring.carrierFrequency(), 300.0f, 0.01f);

    rig.set ("Track", 50.0f);
    rig.set ("Ratio", 1.0f);
    rig.context.pitchHz = 400.0f;
    rig.run (2400, tone (300.0, 0.1, rate));
    // 200 Hz is the geometric mean of Freq's 100 Hz and the pitch's 400 Hz, halfway in octaves. An
    // arithmetic mean would be 250 Hz.
    EXPECT_NEAR (ring.carrierFrequency(), 200.0f, 0.01f);

    rig.context.pitchHz = 0.0f; // unvoiced: Freq alone, which glides there over 20 ms first
    rig.set ("Freq", 8000.0f);
    // 70 ms leaves room for both glides one after the other. Track is still at 50, but with no
    // pitch it has no effect; the 8000 Hz asked for ends at the 5000 Hz limit.
    rig.run (2400 + 960, tone (300.0, 0.1, rate));
    EXPECT_NEAR (ring.carrierFrequency(), 5000.0f, 0.1f);
    // 240 samples are 5 ms at 48 kHz.
    EXPECT_EQ (rig.module->getDrainSamples (rate), rig.module->getLatencySamples() + 240);
}

TEST (RingMod, DigitalRingMakesSumAndDifference)
{
    const double rate = 48000.0;
    ModuleRig rig (ModuleId::ringMod, rate);
    rig.set ("Freq", 300.0f);
    rig.set ("Model", 100.0f);
    rig.module->reset();
    const auto o = rig.run (24000, tone (1000.0, 0.6, rate));
    const auto amp = [&] (const std::vector<float>& x, double hz) { return toneAmplitude (x, 9600, 19200, hz, rate); };
    // Multiplying 1000 Hz by 300 Hz gives 1300 and 700 Hz at equal strength. The other limits are
    // relative to this level, so they test suppression of the voice and carrier whatever the
    // output gain is.
    const double upper = amp (o.left, 1300.0);
    EXPECT_GT (upper, 0.1);
    EXPECT_NEAR (amp (o.left, 700.0) / upper, 1.0, 0.1);
    EXPECT_LT (amp (o.left, 1000.0), 0.03 * upper);
    EXPECT_LT (amp (o.left, 300.0), 0.03 * upper);
    EXPECT_NEAR (amp (o.right, 1300.0), upper, 0.1 * upper);
}

TEST (RingMod, ReportedLatencyIsWhatComesOut)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        ModuleRig rig (ModuleId::ringMod, rate);
        rig.set ("Freq", 3000.0f);
        rig.set ("Model", 100.0f);
        rig.module->reset();
        const int at = (int) (0.1 * rate);
        // The burst is centred in a 0.2 s run, 25 widths from either end, so neither end cuts off
        // energy that would move the centre.
        const auto input = burst (700.0, rate, at, 0.004);
        const auto o = rig.run ((int) (0.2 * rate), input);
        std::vector<float> in ((size_t) (0.2 * rate));
        for (size_t i = 0; i < in.size(); ++i)
            in[i] = input ((int) i);
        // The 3000 Hz carrier changes the waveform, so matching peaks would mislead; the envelope,
        // and with it the energy centre, moves only by the delay.
        const double delay = energyCentre (o.left) - energyCentre (in);
        EXPECT_NEAR (delay, rig.module->getLatencySamples(), 0.5) << rate;
    }
    // 67 is the bridge's 60 samples at this rate plus the 7 of crossModulationDelay.
    EXPECT_EQ (ModuleRig (ModuleId::ringMod, 96000.0).module->getLatencySamples(), 67);
}

TEST (WarpsModules, ValueTexts)
{
    TrillithAudioProcessor p;
    // Decimals drop as the value grows: two at 0, one at 100 and none at 8000. The first line also
    // fixes the default shift at 100 Hz.
    EXPECT_EQ (p.apvts.getParameter ("fshShift")->getCurrentValueAsText(), "100.0 Hz");
    EXPECT_EQ (trl::valueText (8000.0f, "Hz"), "8000 Hz");
    EXPECT_EQ (trl::valueText (0.0f, "ct"), "0.00 ct");
}

TEST (Vocoder, ReleaseFreezeAndCarrierLevel)
{
    // The release is held to a range: 10 ms gives the same as 25, and 9000 the same as 1500.
    // Freeze overrides the time and gives exactly 1.0, which no release time in this table
    // reaches.
    const struct { float ms, value; } rows[] = { { 10.0f, 0.75f }, { 25.0f, 0.75f }, { 50.0f, 0.771782f }, { 200.0f, 0.823223f },
                                                 { 1500.0f, 0.968857f }, { 9000.0f, 0.968857f } };
    for (const auto& row : rows)
        EXPECT_NEAR (trl::VocoderModule::algorithmFor (row.ms, false), row.value, 1e-6f) << row.ms;
    EXPECT_EQ (trl::VocoderModule::algorithmFor (50.0f, true), 1.0f);
    EXPECT_NEAR (trl::VocoderModule::unityCarrierDrive(), 0.7697578f, 1e-7f);

    for (const double rate : { 44100.0, 96000.0 })
    {
        ModuleRig rig (ModuleId::vocoder, rate);
        if (rate == 96000.0)
        {
            // 316 is the bridge's 60 samples plus the engine's vocoderDelay of 256.
            EXPECT_EQ (rig.module->getLatencySamples(), 316);
        }
        EXPECT_EQ (rig.module->getDrainSamples (rate), (int) (2.0 * rate) + rig.module->getLatencySamples());
    }
}

TEST (Vocoder, InternalOscillatorPlaysTheLowestHeldNoteOrThePitch)
{
    ModuleRig rig (ModuleId::vocoder, 48000.0);
    auto& vocoder = static_cast<trl::VocoderModule&> (*rig.module);
    const auto note = [&] { return vocoder.engineParams().note; };
    rig.context.pitchHz = 220.0f;
    rig.run (64, tone (220.0, 0.1));
    // 220 Hz is one octave below note 69 at 440 Hz: 69 - 12 = 57.
    EXPECT_NEAR (note(), 57.0f, 1e-4f);
    EXPECT_EQ (vocoder.engineParams().carrierShape, 1); // the engine's saw
    rig.context.pitchHz = 0.0f; // unvoiced: the last note stays
    rig.run (64, tone (220.0, 0.1));
    EXPECT_NEAR (note(), 57.0f, 1e-4f);

    rig.context.heldNotes[0] = 48;
    rig.context.heldNotes[1] = 60;
    rig.context.heldCount = 2;
    rig.run (64, tone (220.0, 0.1));
    EXPECT_EQ (note(), 48.0f);

    rig.context.heldNotes[0] = 127;
    rig.context.heldCount = 1;
    rig.set ("Octave", 4.0f);
    rig.run (64, tone (220.0, 0.1));
    // Octave is a choice index with 2 as no shift, so 4 adds 24. That would make 151, which is
    // held at 140; at the other end, note 0 with index 0 reaches -24 unclamped.
    EXPECT_EQ (note(), 140.0f);
    rig.context.heldNotes[0] = 0;
    rig.set ("Octave", 0.0f);
    rig.run (64, tone (220.0, 0.1));
    EXPECT_EQ (note(), -24.0f);

    rig.set ("Carrier", 2.0f);
    rig.set ("Freeze", 1.0f);
    rig.run (64, tone (220.0, 0.1));
    EXPECT_EQ (vocoder.engineParams().carrierShape, 3);
    EXPECT_EQ (vocoder.engineParams().modulationAlgorithm, 1.0f);
    rig.set ("Carrier", 4.0f);
    rig.run (64, tone (220.0, 0.1));
    // Carrier 4 brings its own signal through the carrier input, so the engine's oscillator is off
    // (shape 0) and the drive is set to unityCarrierDrive.
    EXPECT_EQ (vocoder.engineParams().carrierShape, 0);
    EXPECT_NEAR (vocoder.engineParams().channelDrive[0], 0.7697578f, 1e-7f);
}

TEST (Vocoder, CarrierFollowsTheHeldNoteWithTheVoicesSpectrum)
{
    const double rate = 48000.0;
    for (const int held : { 45, 47 })
    {
        ModuleRig rig (ModuleId::vocoder, rate);
        rig.set ("Sibilance", 0.0f);
        rig.context.heldNotes[0] = held;
        rig.context.heldCount = 1;
        const auto o = rig.run (24000, tone (440.0, 0.4, rate));
        // Note 45 is 110 Hz, so harmonic 4 is exactly 440 Hz; note 47 is 123.5 Hz and its harmonic
        // 4 is 494 Hz. Two notes show that the output moves with the held note, not with the
        // voice.
        const double f0 = 440.0 * std::exp2 ((held - 69) / 12.0);
        // Harmonic 4 of the carrier sits in the band of the voice's 440 Hz; a frequency
        // between harmonics carries nothing.
        const auto amp = [&] (double hz) { return toneAmplitude (o.left, 4800, 24000, hz, rate); };
        const double inBand = amp (4.0 * f0);
        EXPECT_GT (inBand, 0.02) << held;
        EXPECT_LT (amp (4.5 * f0), 0.1 * inBand) << held;
        EXPECT_LT (amp (12.0 * f0), 0.3 * inBand) << held; // far from the voice
        EXPECT_EQ (o.left, o.right);
    }
}

TEST (Vocoder, SibilanceAddsTheDelayedTopOfTheVoice)
{
    for (const double rate : { 48000.0, 8000.0 })
    {
        // 3900 Hz is just under the 4000 Hz Nyquist limit at 8 kHz, where 9000 Hz could not be
        // represented.
        const double hz = rate == 8000.0 ? 3900.0 : 9000.0;
        ModuleRig with (ModuleId::vocoder, rate), without (ModuleId::vocoder, rate);
        with.set ("Sibilance", 100.0f);
        without.set ("Sibilance", 0.0f);
        const int n = (int) rate / 2;
        const auto a = with.run (n, tone (hz, 0.3, rate));
        const auto b = without.run (n, tone (hz, 0.3, rate));
        std::vector<float> d (a.left.size());
        // Both rigs get the same input and differ only in Sibilance, so subtracting cancels the
        // vocoded part and leaves the added voice.
        for (size_t i = 0; i < d.size(); ++i)
            d[i] = a.left[i] - b.left[i];
        // The high-passed voice, delayed by the latency (the filter stays below Nyquist at 8 kHz).
        EXPECT_NEAR (toneAmplitude (d, (size_t) n / 2, (size_t) n, hz, rate), 0.3, 0.05) << rate;
        const int latency = with.module->getLatencySamples();
        const auto burstAt = [&] (int at) {
            ModuleRig rig (ModuleId::vocoder, rate);
            rig.set ("Sibilance", 100.0f);
            rig.set ("Carrier", 3.0f); // the synth carrier is silent without notes: only the sibilance is heard
            const auto input = burst (hz, rate, at, 0.003);
            std::vector<float> in ((size_t) n);
            for (size_t i = 0; i < in.size(); ++i)
                in[i] = input ((int) i);
            return energyCentre (rig.run (n, input).left) - energyCentre (in);
        };
        if (rate == 48000.0) // far above the cutoff, where the filter adds next to no delay
        {
            EXPECT_NEAR (burstAt (n / 4), latency, 1.0);
        }
    }
}

namespace
{
/** A VOCODER on steady noise with the synth carrier (CHORD or SUPERSAW) and no sibilance. */
struct SynthVocoder
{
    SynthVocoder (double sampleRate, float carrierChoice, std::initializer_list<int> held, float octaveChoice = 2.0f)
        : rate (sampleRate), rig (ModuleId::vocoder, sampleRate)
    {
        rig.set ("Carrier", carrierChoice);
        rig.set ("Octave", octaveChoice);
        rig.set ("Sibilance", 0.0f);
        // Appends in the given order, relying on a new context with heldCount at 0. An empty list
        // leaves it there, which makes the carrier fall back to the sung pitch.
        for (const int note : held)
            rig.context.heldNotes[rig.context.heldCount++] = note;
    }

    std::vector<float> run (double seconds)
    {
        // The generator is rebuilt from the same seed, so repeated runs get identical noise. It is
        // captured by reference, which holds because rendering ends before this function returns.
        Noise noise (5);
        return rig.run ((int) (seconds * rate), [&] (int) { return 0.3f * noise.next(); }).left;
    }

    double rate;
    ModuleRig rig;
};

double noteHz (int note) { return 440.0 * std::exp2 ((note - 69) / 12.0); }

/** Amplitude of the hz component of x[from..to) under a Hann window (tones close together). */
double hannAmplitude (const std::vector<float>& x, size_t from, size_t to, double hz, double sampleRate)
{
    std::complex<double> sum;
    const double length = (double) (to - from);
    for (size_t i = from; i < to; ++i)
    {
        const double w = 0.5 - 0.5 * std::cos (2.0 * pi * (double) (i - from) / length);
        sum += w * (double) x[i] * std::polar (1.0, -2.0 * pi * hz * (double) i / sampleRate);
    }
    // A tone of amplitude A adds A / 2 per sample to the sum, and the Hann window averages 0.5, so
    // the sum is A * length / 4. The factor 4 undoes that.
    return 4.0 * std::abs (sum) / length;
}
} // namespace

TEST (Vocoder, SynthCarrierPlaysTheLowestHeldNotesOrTheSungPitch)
{
    const double rate = 48000.0;
    const auto amp = [&] (const std::vector<float>& x, double hz) { return hannAmplitude (x, 4800, 24000, hz, rate); };

    // CHORD with ten notes held: the eight lowest sound, the two highest do not (none of
    // the notes' harmonics falls on 415 or 440 Hz).
    SynthVocoder chord (rate, 4.0f, { 60, 61, 62, 63, 64, 65, 66, 67, 68, 69 });
    const auto c = chord.run (0.5);
    const double lowest = amp (c, noteHz (60));
    EXPECT_GT (lowest, 0.005);
    EXPECT_GT (amp (c, noteHz (67)), 0.3 * lowest);
    EXPECT_LT (amp (c, noteHz (68)), 0.05 * lowest);
    EXPECT_LT (amp (c, noteHz (69)), 0.05 * lowest);

    // No notes held: one note at the sung pitch, moved by the octave.
    for (const auto kind : { 3.0f, 4.0f })
    {
        SynthVocoder sung (rate, kind, {}, 1.0f); // -1 octave
        sung.rig.context.pitchHz = 440.0f;
        const auto s = sung.run (0.5);
        // The supersaw spreads its five saws over +-12 cents, so look over a wide window.
        const auto wide = [&] (double hz) { return toneAmplitude (s, 0, 24000, hz, rate); };
        // 155.6 Hz lies midway in octaves between 110 and 220 Hz, and 330 Hz midway between
        // harmonics 1 and 2. Energy at either would mean a wrong octave or a stray tone.
        EXPECT_GT (wide (220.0), 4.0 * wide (440.0 * std::exp2 (-1.5))) << kind;
        EXPECT_GT (wide (220.0), 4.0 * wide (330.0)) << kind;
        EXPECT_GT (wide (440.0), 0.1 * wide (220.0)) << kind; // the saw's second harmonic
    }

    // Note 127 two octaves up at 44.1 kHz is held at 40 % of the rate, 17640 Hz.
    SynthVocoder top (44100.0, 4.0f, { 127 }, 4.0f);
    const auto t = top.run (0.5);
    const double at = toneAmplitude (t, 4410, 22050, 17640.0, 44100.0);
    EXPECT_GT (at, 0.01);
    // 12543.85 Hz is note 127 without the octave shift. The shift would ask for about 50175 Hz,
    // far above the 22050 Hz Nyquist limit; the rest check that energy stays in one line and does
    // not spread around it.
    for (const double other : { 12543.85, 16000.0, 17000.0, 18500.0 })
        EXPECT_LT (toneAmplitude (t, 4410, 22050, other, 44100.0), 0.1 * at) << other;
}

TEST (Vocoder, SynthCarrierComesOutAfterTheReportedLatency)
{
    // The group delay of the vocoded synth against the synth on its own, from the phase
    // step between neighbouring harmonics of a 55 Hz saw. Above the lowest bands, whose
    // narrow filters add delay of their own, it is the module's latency.
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SynthVocoder vocoder (rate, 4.0f, { 33 });
        const auto out = vocoder.run (1.0);
        trl::CarrierT<8> alone;
        alone.prepare (rate);
        // Uses the rig's own context, so the bare saw plays the same held note as the one inside
        // the module.
        alone.update (vocoder.rig.context, trl::CarrierKind::saw, 0, 0.0f, 0.0f);
        std::vector<float> carrier (out.size());
        alone.render (carrier.data(), (int) carrier.size());

        const double f0 = noteHz (33);
        const auto phase = [&] (const std::vector<float>& x, double hz)
        {
            std::complex<double> sum;
            for (size_t i = x.size() / 4; i < x.size(); ++i)
                sum += (double) x[i] * std::polar (1.0, -2.0 * pi * hz * (double) i / rate);
            return std::arg (sum);
        };
        for (const int h : { 100, 150, 250 })
        {
            // A delay of D samples turns the phase by an extra 2 pi * f0 * D / rate from one
            // harmonic to the next. Taking the step between neighbours cancels any phase offset
            // they share.
            const double step = (phase (carrier, (h + 1) * f0) - phase (carrier, h * f0)) - (phase (out, (h + 1) * f0) - phase (out, h * f0));
            // Removes whole turns, since arg gives phase only within one. The delay is thus known
            // modulo one 55 Hz period, about 873 samples at 48 kHz, and the latency must stay
            // below that.
            const double cycles = step / (2.0 * pi) - std::floor (step / (2.0 * pi));
            EXPECT_NEAR (cycles * rate / f0, vocoder.rig.module->getLatencySamples(), 10.0) << rate << " Hz, harmonic " << h;
        }
    }
}

TEST (Vocoder, ChangingTheCarrierNeverOutshinesTheCarriersOnTheirOwn)
{
    // A pulse carrier starting on hiss comes out near full scale until the engine's limiter
    // catches it; the noise carrier's five-fold trim must not meet that pulse still in the
    // bands after a quick change of Carrier.
    for (const double rate : { 44100.0, 96000.0 })
    {
        const auto peakOf = [] (const std::vector<float>& x)
        {
            float p = 0.0f;
            for (const float v : x)
                p = std::max (p, std::abs (v));
            return p;
        };
        // Each call makes a generator from the same seed, kept inside the lambda, so the runs
        // start from the same hiss.
        const auto hiss = [] { return [noise = Noise (9)] (int) mutable { return 0.2f * noise.next(); }; };
        const int quarter = (int) (0.25 * rate);
        // The loudest peak of the three carriers played alone becomes the ceiling for the switched
        // run. It is measured, not fixed, so it follows changes in level.
        float alone = 0.0f;
        for (const float choice : { 0.0f, 1.0f, 2.0f })
        {
            ModuleRig rig (ModuleId::vocoder, rate);
            rig.set ("Carrier", choice);
            alone = std::max (alone, peakOf (rig.run (2 * quarter, hiss()).left));
        }

        ModuleRig rig (ModuleId::vocoder, rate, 256);
        auto input = hiss();
        rig.run (quarter, input); // SAW
        rig.set ("Carrier", 1.0f);
        // 256 samples are only 5.8 ms at 44.1 kHz, so Carrier changes again while the pulse's
        // onset is still in the engine.
        const float pulse = peakOf (rig.run (256, input).left);
        rig.set ("Carrier", 2.0f);
        const auto noise = rig.run (quarter, input).left;
        EXPECT_LE (std::max (pulse, peakOf (noise)), alone) << rate;
        // Looks at the last eighth of a second, well after the change, so the ceiling above cannot
        // be met by a noise carrier that stays silent.
        const std::vector<float> late (noise.begin() + quarter / 2, noise.end());
        EXPECT_GT (peakOf (late), 0.02f * alone) << rate; // the noise carrier sounds
    }
}

#include "engine/CarrierT.h"
#include "engine/modules/talkbox/MdaTalkBox.h"
#include "engine/modules/talkbox/TalkboxModule.h"

#include "ModuleRig.h"

#include <gtest/gtest.h>

#include <random>

using namespace trltest;
using trl::ModuleId;

namespace
{
/** n samples of a sung /a/: a 120 Hz pulse train through resonances at 700 and
    1200 Hz, scaled to a peak of 0.5. */
std::vector<float> vowel (double rate, int n)
{
    double a1[2] {}, a2[2] {}, y1[2] {}, y2[2] {};
    for (int k = 0; k < 2; ++k)
    {
        const double hz = k == 0 ? 700.0 : 1200.0, bandwidth = k == 0 ? 80.0 : 100.0;
        const double r = std::exp (-trl::pi * bandwidth / rate);
        a1[k] = 2.0 * r * std::cos (2.0 * trl::pi * hz / rate);
        a2[k] = -r * r;
    }
    std::vector<float> out ((size_t) n);
    double phase = 0.0, peak = 0.0;
    for (auto& v : out)
    {
        double x = phase < 120.0 / rate ? 1.0 : 0.0;
        phase = std::fmod (phase + 120.0 / rate, 1.0);
        for (int k = 0; k < 2; ++k)
        {
            const double y = x + a1[k] * y1[k] + a2[k] * y2[k];
            y2[k] = y1[k];
            y1[k] = y;
            x = y;
        }
        v = (float) x;
        peak = std::max (peak, std::abs (x));
    }
    for (auto& v : out)
        v = (float) (0.5 * v / peak);
    return out;
}

/** A naive saw at hz, amplitude 0.3. */
std::vector<float> saw (double hz, double rate, int n)
{
    std::vector<float> out ((size_t) n);
    for (int i = 0; i < n; ++i)
        out[(size_t) i] = (float) (0.6 * std::fmod (hz * i / rate, 1.0) - 0.3);
    return out;
}

/** Runs the engine over whole buffers in blocks of `block`. */
void runEngine (trl::MdaTalkBox& box, const std::vector<float>& modulator, const std::vector<float>& carrier,
                std::vector<float>& left, std::vector<float>& right, int block)
{
    const int n = (int) modulator.size();
    left.assign ((size_t) n, 0.0f);
    right.assign ((size_t) n, 0.0f);
    for (int start = 0; start < n; start += block)
        box.process (modulator.data() + start, carrier.data() + start, left.data() + start, right.data() + start,
                     std::min (block, n - start));
}

/** The harmonics of f0 between 200 and 3000 Hz whose weight (from `weigh`) is a local
    maximum, strongest first, as (Hz, dB). */
std::vector<std::pair<double, double>> envelopePeaks (const std::function<double (double)>& weigh, double f0)
{
    std::vector<std::pair<double, double>> h;
    for (double f = f0; f <= 3000.0 + f0; f += f0)
        h.emplace_back (f, weigh (f));
    std::vector<std::pair<double, double>> peaks;
    for (size_t i = 1; i + 1 < h.size(); ++i)
        if (h[i].first >= 200.0 && h[i].first <= 3000.0 && h[i].second > h[i - 1].second && h[i].second >= h[i + 1].second)
            peaks.push_back (h[i]);
    std::sort (peaks.begin(), peaks.end(), [] (const auto& a, const auto& b) { return a.second > b.second; });
    return peaks;
}

/** Whether the two strongest peaks lie within 100 Hz of 700 and 1200 Hz. */
void expectFormants (const std::vector<std::pair<double, double>>& peaks, const std::string& label)
{
    ASSERT_GE (peaks.size(), 2u);
    const double low = std::min (peaks[0].first, peaks[1].first), high = std::max (peaks[0].first, peaks[1].first);
    ::testing::Test::RecordProperty ("formantPeaksHz" + label, (juce::String (low) + " " + juce::String (high)).toStdString());
    EXPECT_NEAR (low, 700.0, 100.0);
    EXPECT_NEAR (high, 1200.0, 100.0);
}

/** Two independent noises at amplitude 0.3, as modulator and carrier. */
void fillNoise (std::vector<float>& modulator, std::vector<float>& carrier, unsigned seed)
{
    Noise noise (seed);
    for (size_t i = 0; i < modulator.size(); ++i)
    {
        modulator[i] = 0.3f * noise.next();
        carrier[i] = 0.3f * noise.next();
    }
}

size_t firstNonZero (const std::vector<float>& x)
{
    for (size_t i = 0; i < x.size(); ++i)
        if (x[i] != 0.0f)
            return i;
    return x.size();
}
} // namespace

TEST (Talkbox, FrameLengthAndOrderFollowTheRateAndQuality)
{
    // The first frame completes after 2N input samples; the output starts on the next.
    struct Case { double rate; int frame; int orders[3]; };
    const Case cases[] = {
        { 44100.0, 720, { 7, 14, 22 } },
        { 48000.0, 783, { 8, 16, 23 } },
        { 88200.0, 1440, { 15, 29, 44 } },
        { 96000.0, 1567, { 17, 32, 47 } },
        { 192000.0, 1567, { 17, 32, 47 } },
        { 8000.0, 130, { 1, 2, 3 } },
        { 4000.0, 130, { 1, 2, 3 } },
    };
    constexpr double qualities[] = { 0.2, 0.6, 1.0 };
    std::vector<float> modulator (4000), carrier (4000), left, right;
    fillNoise (modulator, carrier, 5);
    for (const auto& c : cases)
        for (int q = 0; q < 3; ++q)
        {
            SCOPED_TRACE (juce::String (c.rate) + " quality " + juce::String (qualities[q]));
            trl::MdaTalkBox box;
            box.prepare (c.rate, 512);
            box.setParameter (3, qualities[q]);
            runEngine (box, modulator, carrier, left, right, 512);
            EXPECT_EQ (box.frameLength(), c.frame);
            EXPECT_EQ (box.order(), c.orders[q]);
            EXPECT_EQ (firstNonZero (left), (size_t) (2 * c.frame + 1));
        }
}

TEST (Talkbox, EveryChangeReachesTheProcessorHoweverManyBlocksCarryOne)
{
    // The change list is emptied on every block: the twentieth change arrives like the first.
    trl::MdaTalkBox box;
    box.prepare (48000.0, 64);
    std::vector<float> in (64, 0.1f), left (64), right (64);
    for (int b = 0; b < 40; ++b)
    {
        const bool high = b % 2 == 0;
        box.setParameter (3, high ? 1.0 : 0.2);
        box.setParameter (1, high ? 0.5 : 0.25); // dry gain 0.5 or 0.125
        box.setParameter (0, 0.0);
        box.process (in.data(), in.data(), left.data(), right.data(), 64);
        ASSERT_EQ (box.order(), high ? 23 : 8) << b;
        ASSERT_FLOAT_EQ (left[10], high ? 0.05f : 0.0125f) << b;
    }
}

TEST (Talkbox, GainsAndSwapChooseWhatReachesTheOutput)
{
    // Wet 0: only the dry input, at twice the square of the dry amount; swap makes the
    // second input the modulator.
    struct Case { double dry; double swap; float gain; bool fromCarrier; };
    const Case cases[] = { { 0.5, 0.0, 0.5f, false }, { 1.0, 0.0, 2.0f, false }, { 0.5, 1.0, 0.5f, true }, { 0.5, 0.5, 0.5f, false } };
    std::vector<float> modulator (3000), carrier (3000), left, right;
    fillNoise (modulator, carrier, 2);
    for (const auto& c : cases)
    {
        trl::MdaTalkBox box;
        box.prepare (48000.0, 256);
        box.setParameter (0, 0.0);
        box.setParameter (1, c.dry);
        box.setParameter (2, c.swap);
        runEngine (box, modulator, carrier, left, right, 256);
        const auto& source = c.fromCarrier ? carrier : modulator;
        for (size_t i = 0; i < left.size(); ++i)
        {
            ASSERT_EQ (left[i], right[i]) << i;
            ASSERT_FLOAT_EQ (left[i], c.gain * source[i]) << i;
        }
    }
}

TEST (Talkbox, ImposesTheVowelsFormantsOnTheCarrier)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        trl::MdaTalkBox box;
        box.prepare (rate, 256);
        box.setParameter (0, 1.0);
        box.setParameter (3, 1.0);
        const int n = (int) rate;
        const auto modulator = vowel (rate, n);
        const auto carrier = saw (100.0, rate, n);
        std::vector<float> left, right;
        runEngine (box, modulator, carrier, left, right, 256);
        EXPECT_EQ (left, right);

        // The gain from carrier to output at each of the carrier's harmonics.
        const auto from = (size_t) (0.2 * rate), to = (size_t) n;
        const auto gainDb = [&] (double hz)
        { return toDb (toneAmplitude (left, from, to, hz, rate) / toneAmplitude (carrier, from, to, hz, rate)); };
        expectFormants (envelopePeaks (gainDb, 100.0), std::to_string ((int) rate));
        // A formant stands well above the valley beyond the second.
        EXPECT_GT (gainDb (700.0) - gainDb (2500.0), 15.0);
    }
}

TEST (Talkbox, SilentModulatorSilencesTheOutput)
{
    trl::MdaTalkBox box;
    box.prepare (48000.0, 512);
    box.setParameter (0, 1.0);
    Noise noise (1);
    std::vector<float> silence (10240, 0.0f), carrier (10240), left, right;
    for (auto& c : carrier)
        c = noise.next();
    runEngine (box, silence, carrier, left, right, 512);
    for (const float v : left)
        ASSERT_EQ (v, 0.0f);
}

TEST (TalkboxModule, ShapesTheHeldNoteWithTheVoice)
{
    constexpr double sr = 48000.0;
    ModuleRig rig (ModuleId::talkbox, sr, 256);
    rig.set ("Quality", 2.0f);
    rig.context.heldNotes[0] = 45; // 110 Hz
    rig.context.heldCount = 1;
    const auto voice = vowel (sr, 48000);
    const auto out = rig.run (48000, [&] (int i) { return voice[(size_t) i]; }, {}, 256);
    EXPECT_EQ (out.left, out.right);
    EXPECT_EQ (static_cast<const trl::TalkboxModule&> (*rig.module).engine().order(), 23);

    // The saw's harmonics fall as 1/h: weighed by h, their level follows the vowel.
    const auto weighed = [&] (double hz) { return toDb (hz / 110.0 * toneAmplitude (out.left, 9600, 48000, hz, sr)); };
    expectFormants (envelopePeaks (weighed, 110.0), "Module48000");
    EXPECT_GT (weighed (660.0), -60.0);
}

TEST (TalkboxModule, QualityChoosesThePredictionOrder)
{
    for (const auto& [choice, order] : { std::pair { 0.0f, 8 }, { 1.0f, 16 }, { 2.0f, 23 }, { 7.0f, 23 }, { -3.0f, 8 } })
    {
        ModuleRig rig (ModuleId::talkbox, 48000.0, 128);
        rig.set ("Quality", choice);
        rig.run (128, [] (int) { return 0.0f; });
        EXPECT_EQ (static_cast<const trl::TalkboxModule&> (*rig.module).engine().order(), order) << choice;
    }
}

TEST (TalkboxModule, MixLevelAndCarrierSource)
{
    constexpr double sr = 48000.0;
    const auto voice = vowel (sr, 24000);
    const auto left = [&] (int i) { return voice[(size_t) i]; };
    const auto right = [&] (int i) { return 0.5f * voice[(size_t) (i + 100) % voice.size()]; };

    {   // Mix 0: the dry input, delayed by the latency, although the talkbox runs.
        ModuleRig rig (ModuleId::talkbox, sr, 256);
        rig.set ("Mix", 0.0f);
        rig.module->reset(); // starts at the setting, without the mixer's glide
        rig.context.heldCount = 1;
        rig.context.heldNotes[0] = 57;
        const int latency = rig.module->getLatencySamples();
        const auto delayed = [&] (const std::function<float (int)>& f, int i) { return i < latency ? 0.0f : f (i - latency); };
        const auto out = rig.run (24000, left, right, 256);
        for (int i = 0; i < 24000; ++i)
        {
            ASSERT_NEAR (out.left[(size_t) i], delayed (left, i), 1e-6f) << i;
            ASSERT_NEAR (out.right[(size_t) i], delayed (right, i), 1e-6f) << i;
        }
    }
    {   // Neither a note nor a pitch: the synth is silent, and so is the talkbox.
        ModuleRig rig (ModuleId::talkbox, sr, 256);
        const auto out = rig.run (24000, left, right, 256);
        EXPECT_EQ (rms (out.left), 0.0);
    }

    // Without notes the synth plays the detected pitch; Level moves the output in dB.
    const auto levelAt = [&] (float level, double hz)
    {
        ModuleRig rig (ModuleId::talkbox, sr, 256);
        rig.set ("Level", level);
        rig.context.pitchHz = 220.0f;
        const auto out = rig.run (24000, left, right, 256);
        EXPECT_EQ (out.left, out.right);
        return toDb (toneAmplitude (out.left, 4800, 24000, hz, sr));
    };
    const double at0 = levelAt (0.0f, 660.0);
    EXPECT_GT (at0, -50.0);
    EXPECT_NEAR (levelAt (12.0f, 660.0) - at0, 12.0, 0.01);
    EXPECT_NEAR (levelAt (-24.0f, 660.0) - at0, -24.0, 0.01);
    EXPECT_LT (levelAt (0.0f, 690.0), at0 - 30.0); // harmonics of 220 Hz only
}

/** What the host is told is what it hears: the synth comes out as late as the reported
    latency, found by lining the output up with the same carrier synth played alone
    (a pitch that keeps moving, so only one alignment fits; hiss as a flat voice).
    Once the voice stops, the talkbox rings out within the reported tail. */
TEST (TalkboxModule, WetOutputIsAsLateAsTheReportedLatencyAndRingsOutWithinTheTail)
{
    struct Case { double rate; int latency; };
    for (const auto c : { Case { 44100.0, 1441 }, Case { 48000.0, 1567 }, Case { 96000.0, 3135 } })
    {
        SCOPED_TRACE (c.rate);
        const int block = 256;
        ModuleRig rig (ModuleId::talkbox, c.rate, block);
        EXPECT_EQ (rig.module->getLatencySamples(), c.latency); // 2N + 1
        trl::CarrierT<4> alone;
        alone.prepare (c.rate);
        Noise noise (3);
        const int total = (int) (1.5 * c.rate);
        std::vector<float> out, carrier, left (block), right (block), played (block);
        for (int start = 0; start < total; start += block)
        {
            const double t = start / c.rate;
            rig.context.pitchHz = (float) (150.0 + 90.0 * std::sin (2.0 * trl::pi * 1.3 * t) + 40.0 * std::sin (2.0 * trl::pi * 3.7 * t));
            for (int i = 0; i < block; ++i)
                left[(size_t) i] = right[(size_t) i] = 0.3f * noise.next();
            rig.module->process (left.data(), right.data(), block, rig.context);
            alone.update (rig.context, trl::CarrierKind::saw, 0, 0.0f, 0.0f);
            alone.render (played.data(), block);
            out.insert (out.end(), left.begin(), left.end());
            carrier.insert (carrier.end(), played.begin(), played.end());
        }
        const auto correlation = [&] (int lag)
        {
            double sum = 0.0, a = 0.0, b = 0.0;
            for (size_t i = (size_t) (0.5 * c.rate); i + (size_t) lag < out.size(); ++i)
            {
                sum += (double) out[i + (size_t) lag] * carrier[i];
                a += (double) out[i + (size_t) lag] * out[i + (size_t) lag];
                b += (double) carrier[i] * carrier[i];
            }
            return sum / std::sqrt (a * b + 1e-30);
        };
        int heard = 0;
        for (int lag = 1; lag < (int) (0.1 * c.rate); ++lag)
            if (correlation (lag) > correlation (heard))
                heard = lag;
        EXPECT_NEAR (heard, rig.module->getLatencySamples(), 1);
        EXPECT_GT (correlation (heard), 0.4);

        // The voice stops: after the latency and the tail, nothing is left to hear.
        const int ringsFor = rig.module->getLatencySamples() + (int) std::ceil (rig.module->getTailSeconds() * c.rate);
        const auto after = rig.run (ringsFor + block, [] (int) { return 0.0f; }, {}, block);
        EXPECT_GT (rms (after.left, 0, (size_t) c.latency), 1e-3);
        EXPECT_LT (rms (after.left, (size_t) ringsFor), 1e-6);
    }
}

TEST (TalkboxModule, SilenceInGivesSilenceOutAfterTheDrain)
{
    // The latency (two frames and a sample) comes first, then the old 50 ms and 2048.
    for (const auto& [sr, drain] : { std::pair { 48000.0, 1567 + 4448 }, { 44100.0, 1441 + 4253 }, { 96000.0, 3135 + 6848 } })
    {
        SCOPED_TRACE (sr);
        ModuleRig rig (ModuleId::talkbox, sr, 256);
        ASSERT_EQ (rig.module->getDrainSamples (sr), drain);
        rig.context.heldNotes[0] = 57;
        rig.context.heldCount = 1;
        const auto voice = vowel (sr, (int) (0.5 * sr));
        const auto sung = rig.run ((int) voice.size(), [&] (int i) { return voice[(size_t) i]; }, {}, 256);
        EXPECT_GT (rms (sung.left), 1e-3);
        rig.run (drain, [] (int) { return 0.0f; }, {}, 256);
        const auto after = rig.run (4096, [] (int) { return 0.0f; }, {}, 256);
        for (const float v : after.left)
            ASSERT_EQ (v, 0.0f);
    }
}

TEST (TalkboxModule, AutomationOfEveryParameterStaysFiniteAtEveryRate)
{
    // New values (a little beyond every range) on every block of random length, with
    // notes and pitch changing too; the talkbox benchmark runs ten minutes of it.
    juce::ScopedNoDenormals noDenormals;
    const auto& info = trl::moduleInfo (ModuleId::talkbox);
    for (const double sr : { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        SCOPED_TRACE (sr);
        constexpr int block = 512;
        ModuleRig rig (ModuleId::talkbox, sr, block);
        std::mt19937 random ((unsigned) sr);
        const auto voice = vowel (sr, (int) sr);
        std::vector<float> left (block), right (block);
        float peak = 0.0f;
        for (long done = 0; done < (long) (30.0 * sr);)
        {
            for (int s = 0; s < trl::moduleSlotCount; ++s)
                if (info.params[s].id != nullptr)
                    rig.values[s].store (std::uniform_real_distribution<float> (info.params[s].min - 1.0f, info.params[s].max + 1.0f) (random));
            rig.context.heldCount = (int) (random() % 6);
            for (int k = 0; k < rig.context.heldCount; ++k)
                rig.context.heldNotes[k] = 30 + 7 * k + (int) (random() % 12);
            rig.context.pitchHz = (float) (random() % 400);
            const int n = 1 + (int) (random() % block);
            for (int i = 0; i < n; ++i)
                left[(size_t) i] = right[(size_t) i] = voice[(size_t) ((done + i) % (long) voice.size())];
            rig.module->process (left.data(), right.data(), n, rig.context);
            for (int i = 0; i < n; ++i)
            {
                ASSERT_TRUE (std::isfinite (left[(size_t) i]) && std::isfinite (right[(size_t) i])) << done + i;
                peak = std::max (peak, std::abs (left[(size_t) i]));
            }
            done += n;
        }
        EXPECT_LT (peak, 4.0f);
    }
}

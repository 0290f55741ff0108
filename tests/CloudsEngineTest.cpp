#include "CloudsRig.h"

#include "eurorack/clouds/AudioBuffer.h"
#include "eurorack/clouds/Diffuser.h"
#include "eurorack/clouds/Reverb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

using namespace cloudstest;

TEST (CloudsProcessor, InitWithoutPrepareIsSilentAndPrepareMakesItPlay)
{
    Engine e;
    e.reset (false);
    e.params().dryWet = 0.0f;
    EXPECT_TRUE (allZero (e.run (4, constant (16384))));
    e.p().Prepare();
    const auto out = e.run (1, constant (16384));
    EXPECT_EQ (out[0].l, 5739);
}

TEST (CloudsProcessor, DryPathIsQuieterAndSoftlySaturated)
{
    struct Case
    {
        int16_t in, out;
    };
    for (const Case c : { Case { 16384, 5739 }, Case { -16384, -5739 }, Case { 8192, 2889 }, Case { 0, 0 } })
    {
        Engine e;
        e.params().dryWet = 0.0f;
        e.params().density = 0.8f; // grains play, but at dry/wet 0 they are not heard
        const auto out = e.run (20, constant (c.in));
        for (const auto f : out)
        {
            ASSERT_EQ (f.l, c.out) << c.in;
            ASSERT_EQ (f.r, c.out) << c.in;
        }
    }
}

TEST (CloudsProcessor, NoGrainsInTheDensityDeadZone)
{
    for (const float density : { 0.5f, 0.499f, 0.47f, 0.53f })
    {
        Engine e;
        e.params().density = density;
        const auto out = e.run (200, noise());
        EXPECT_TRUE (allZero (out, 32)) << density;
    }
    // Just outside the dead zone grains sound.
    Engine e;
    e.params().density = 0.9f;
    EXPECT_GT (rmsLeft (e.run (200, noise()), 3200, 6400), 0.01);
}

TEST (CloudsProcessor, BypassIsBitExactAndLeavesTheStateAlone)
{
    Engine a, b;
    for (auto* e : { &a, &b })
        e->params().density = 0.7f;
    a.run (50, noise (1));
    b.run (50, noise (1));

    a.p().SetBypass (true);
    auto source = noise (5);
    std::vector<ShortFrame> in (320);
    for (auto& f : in)
        f = source (0);
    std::vector<ShortFrame> out (320);
    a.p().Process (in.data(), out.data(), 320);
    EXPECT_TRUE (same (in, out));
    a.p().SetBypass (false);

    // The bypassed blocks neither recorded nor advanced the grains or the random state.
    a.at = b.at;
    EXPECT_TRUE (same (a.run (100, noise (9)), b.run (100, noise (9))));
}

TEST (CloudsProcessor, ResetReplaysExactly)
{
    Engine e;
    e.params().density = 0.9f;
    e.params().stereoSpread = 1.0f;
    e.params().feedback = 0.4f;
    e.params().reverb = 0.5f;
    const auto first = e.run (300, noise (3));
    e.reset();
    e.params().density = 0.9f;
    e.params().stereoSpread = 1.0f;
    e.params().feedback = 0.4f;
    e.params().reverb = 0.5f;
    e.at = 0;
    const auto second = e.run (300, noise (3));
    EXPECT_TRUE (same (first, second));
    EXPECT_FALSE (allZero (first));
}

TEST (CloudsProcessor, GrainsTransposeTheRecording)
{
    struct Case
    {
        float pitch;
        double heard;
    };
    for (const Case c : { Case { 0.0f, 500.0 }, Case { 12.0f, 1000.0 }, Case { -12.0f, 250.0 }, Case { 7.0f, 749.15 } })
    {
        Engine e;
        e.params().density = 0.75f;
        e.params().texture = 0.7f;
        e.params().size = 0.3f;
        e.params().pitch = c.pitch;
        const auto out = e.run (1500, sine (500.0));
        const size_t from = 32000, to = 48000;
        const double wanted = toneLevel (out, from, to, c.heard);
        const double source = c.pitch == 0.0f ? 0.0 : toneLevel (out, from, to, 500.0);
        EXPECT_GT (wanted, 0.1) << c.pitch;
        EXPECT_LT (source, 0.1 * wanted) << c.pitch;
    }
}

TEST (CloudsProcessor, FreezeHoldsTheCloudWhileTheInputChanges)
{
    Engine e;
    e.params().density = 0.8f;
    e.params().position = 0.3f;
    e.run (1200, sine (440.0)); // more than the buffer's 1.02 s
    e.params().freeze = true;
    const auto frozen = e.run (2000, sine (1300.0));
    const size_t from = 16000, to = 64000; // well after the switch
    EXPECT_GT (toneLevel (frozen, from, to, 440.0), 0.05);
    EXPECT_LT (toneLevel (frozen, from, to, 1300.0), 0.002);

    // Unfrozen, the new input takes over.
    e.params().freeze = false;
    const auto live = e.run (2000, sine (1300.0));
    EXPECT_GT (toneLevel (live, from, to, 1300.0), 0.05);
    EXPECT_LT (toneLevel (live, from, to, 440.0), 0.002);
}

TEST (CloudsProcessor, FeedbackAndReverbLengthenTheCloud)
{
    // Grains of a burst, then silence: the reverb and the feedback keep it sounding longer.
    auto tailLevel = [&] (float feedback, float reverb)
    {
        Engine e;
        e.params().density = 0.8f;
        e.params().position = 0.0f;
        e.params().size = 0.1f;
        e.params().feedback = feedback;
        e.params().reverb = reverb;
        auto source = noise (11);
        const auto out = e.run (3000, [&] (int i) { return i < 16000 ? source (i) : ShortFrame { 0, 0 }; });
        for (const auto f : out)
            EXPECT_TRUE (std::abs (f.l) <= 32767 && std::abs (f.r) <= 32767);
        return rmsLeft (out, 16000 + 40000, 16000 + 56000);
    };
    const double plain = tailLevel (0.0f, 0.0f);
    EXPECT_GT (tailLevel (0.0f, 1.0f), plain + 1e-4);
    EXPECT_GT (tailLevel (0.8f, 0.0f), plain + 1e-4);
}

TEST (CloudsRecording, GuardMirrorsTheStartAndFreezeCrossFadesFromTheTail)
{
    // 16 usable samples plus the guard of 8.
    std::vector<int16_t> region (24, 0);
    int16_t tail[256] {};
    clouds::AudioBuffer<clouds::RESOLUTION_16_BIT> buffer;
    buffer.Init (region.data(), region.size() * 2, tail);
    ASSERT_EQ (buffer.size(), 16);

    std::vector<float> ramp (20);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = (float) (i + 1) / 64.0f;
    buffer.WriteFade (ramp.data(), 20, 1, true); // wraps after 16
    EXPECT_EQ (buffer.head(), 4);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (buffer.Read (16 + i), buffer.Read (i)) << i;
    EXPECT_EQ (buffer.Read (0), 17 * 512); // the careful path converts by 32768
    EXPECT_EQ (buffer.Read (15), 16 * 512);

    // Frozen: the head stays and the tail takes the next 256 samples.
    std::vector<float> frozen (300, 0.5f);
    buffer.WriteFade (frozen.data(), 300, 1, false);
    EXPECT_EQ (buffer.head(), 4);
    EXPECT_EQ (tail[0], 16383);
    EXPECT_EQ (tail[255], 16383);

    // Writing again fades from the tail (read forward from entry 1) into the live input.
    std::vector<float> live (256, -0.5f);
    buffer.WriteFade (live.data(), 256, 1, true);
    // The last written samples are the live input; the first was mostly the tail.
    EXPECT_EQ (buffer.Read ((4 + 255) % 16), -16384);
    std::vector<float> one (1, -0.5f);
    clouds::AudioBuffer<clouds::RESOLUTION_16_BIT> fresh;
    std::vector<int16_t> region2 (24 + 256, 0);
    int16_t tail2[256];
    std::fill (std::begin (tail2), std::end (tail2), int16_t { 16383 });
    fresh.Init (region2.data(), region2.size() * 2, tail2);
    std::vector<float> hold (256, 0.0f);
    fresh.WriteFade (hold.data(), 256, 1, false);
    fresh.WriteFade (live.data(), 256, 1, true);
    // Weight 255/256 on the tail for the first sample, nothing at the end.
    EXPECT_NEAR (fresh.Read (0) / 32768.0, -0.5 + (0.0 + 0.5) * 255.0 / 256.0, 1e-3);
    EXPECT_EQ (fresh.Read (255), -16384);
}

/** A freeze shorter than the 256-sample fade: writing resumes by blending the freeze's
    own samples (from the second on) into the live input, weighted down from
    (L - 1) / 256, never a part of the tail this freeze did not fill: after a reset that
    part is silence, after a long recording it holds an earlier freeze. */
TEST (CloudsRecording, AShortFreezeFadesOnlyFromWhatItRecorded)
{
    constexpr float live = 0.1f, earlier = -0.5f;
    for (const bool longRecording : { false, true })
        for (const int held : { 1, 64, 255 })
        {
            SCOPED_TRACE ((longRecording ? "after a long recording, held " : "after a reset, held ") + std::to_string (held));
            std::vector<int16_t> region (4096 + 8, 0);
            int16_t tail[256] {};
            clouds::AudioBuffer<clouds::RESOLUTION_16_BIT> buffer;
            buffer.Init (region.data(), region.size() * 2, tail);
            const auto write = [&] (float value, int n, bool recording)
            {
                std::vector<float> in ((size_t) n, value);
                for (int done = 0; done < n; done += 32) // engine blocks of 32
                    buffer.WriteFade (in.data() + done, std::min (32, n - done), 1, recording);
            };
            if (longRecording)
            {
                write (earlier, 10000, true);
                write (earlier, 300, false); // a full freeze of other audio fills the whole tail
                write (earlier, 5000, true);
            }

            // This freeze records a rising ramp above the live input.
            std::vector<float> frozen ((size_t) held);
            for (int j = 0; j < held; ++j)
                frozen[(size_t) j] = 0.3f + 0.001f * (float) j;
            for (int done = 0; done < held; done += 32)
                buffer.WriteFade (frozen.data() + done, std::min (32, held - done), 1, false);
            const int head = buffer.head();
            write (live, 300, true);

            for (int k = 0; k < 300; ++k)
            {
                const float got = buffer.Read ((head + k) % buffer.size()) / 32768.0f;
                const int weight = held - 1 - k;
                const float expected = weight > 0 ? live + (frozen[(size_t) k + 1] - live) * (float) weight / 256.0f : live;
                ASSERT_NEAR (got, expected, 1.0e-4f) << k;
            }
        }
}

TEST (CloudsRecording, MuLawSilenceAndRoundTrip)
{
    EXPECT_EQ (clouds::lut_ulaw[clouds::kMuLawSilence], 0);
    EXPECT_EQ (clouds::lut_ulaw[0xFF], 0);
    EXPECT_EQ (clouds::lut_ulaw[0x80], 32124);
    EXPECT_EQ (clouds::lut_ulaw[0x00], -32124);
    for (int s = -32768; s <= 32767; s += 7)
    {
        const int decoded = clouds::lut_ulaw[clouds::MuLawEncode ((int16_t) s)];
        // Logarithmic steps: the error grows with the magnitude, about 1/32 of it.
        ASSERT_LE (std::abs (decoded - s), 8 + std::abs (s) / 30) << s;
        ASSERT_TRUE (decoded == 0 || (decoded > 0) == (s > 0)) << s;
    }
}

TEST (CloudsEffects, DiffuserAndReverbPassAtZeroAndSmearAtFull)
{
    std::vector<float> dRing (clouds::Diffuser::kRingSize);
    std::vector<int16_t> rRing (clouds::Reverb::kRingSize);
    clouds::Diffuser diffuser {};
    clouds::Reverb reverb {};
    diffuser.Init (dRing.data());
    reverb.Init (rRing.data());
    reverb.set_input_gain (0.2f);
    reverb.set_time (0.9f);

    auto impulse = [] (size_t n)
    {
        std::vector<FloatFrame> x (n, FloatFrame { 0.0f, 0.0f });
        x[0] = { 0.5f, 0.25f };
        return x;
    };
    auto energy = [] (const std::vector<FloatFrame>& x, size_t from, size_t to)
    {
        double e = 0.0;
        for (size_t i = from; i < to; ++i)
            e += x[i].l * x[i].l + x[i].r * x[i].r;
        return e;
    };

    // Amount 0 passes the block unchanged.
    for (const bool isReverb : { false, true })
    {
        auto x = impulse (4096);
        const auto original = x;
        for (size_t b = 0; b < x.size(); b += 32)
            isReverb ? reverb.Process (x.data() + b, 32) : diffuser.Process (x.data() + b, 32);
        EXPECT_EQ (std::memcmp (x.data(), original.data(), x.size() * sizeof (FloatFrame)), 0);
    }

    // The diffuser at full amount is an all-pass: the energy stays, the peak spreads.
    diffuser.set_amount (1.0f);
    diffuser.Init (dRing.data());
    auto d = impulse (8192);
    diffuser.Process (d.data(), d.size());
    EXPECT_NEAR (energy (d, 0, d.size()), 0.3125, 0.01);
    EXPECT_LT (std::abs (d[0].l), 0.3f);

    // The reverb rings on long after the impulse and decays.
    reverb.Init (rRing.data());
    reverb.set_amount (0.54f);
    auto r = impulse (32000);
    for (size_t b = 0; b < r.size(); b += 32)
        reverb.Process (r.data() + b, 32);
    const double early = energy (r, 8000, 16000), late = energy (r, 24000, 32000);
    EXPECT_GT (early, 1e-5);
    EXPECT_GT (late, 0.0);
    EXPECT_LT (late, early);

    // A loud input saturates the stored words instead of wrapping.
    std::vector<FloatFrame> loud (32000, FloatFrame { 100.0f, -100.0f });
    for (size_t b = 0; b < loud.size(); b += 32)
        reverb.Process (loud.data() + b, 32);
    for (const auto f : loud)
        ASSERT_TRUE (std::isfinite (f.l) && std::abs (f.l) < 200.0f && std::isfinite (f.r));
}

TEST (CloudsProcessor, SnapshotRestoresAFrozenRecordingAndRefusesBadData)
{
    Engine a;
    a.params().density = 0.8f;
    a.run (600, sine (700.0));
    a.p().PreparePersistentData();
    clouds::PersistentBlock blocks[GranularProcessor::kMaxPersistentBlocks];
    size_t count = 0;
    a.p().GetPersistentData (blocks, &count);
    ASSERT_EQ (count, 3u);
    EXPECT_EQ (blocks[0].size, 12u);
    EXPECT_EQ (blocks[1].size, 65408u);
    EXPECT_EQ (blocks[2].size, 65408u);

    std::vector<uint32_t> image;
    for (size_t i = 0; i < count; ++i)
    {
        image.push_back (blocks[i].tag);
        image.push_back (blocks[i].size);
        const size_t at = image.size();
        image.resize (at + (blocks[i].size + 3) / 4, 0u);
        std::memcpy (image.data() + at, blocks[i].data, blocks[i].size);
    }
    const size_t bytes = image.size() * 4;

    // Malformed images are refused and change nothing: the engine plays on as before.
    Engine b;
    b.params().density = 0.8f;
    b.run (100, sine (300.0));
    Engine reference;
    reference.params().density = 0.8f;
    reference.run (100, sine (300.0));
    auto corrupt = [&] (std::function<void (std::vector<uint32_t>&, size_t&)> change)
    {
        auto copy = image;
        size_t n = bytes;
        change (copy, n);
        return b.p().LoadPersistentData (copy.data(), n);
    };
    EXPECT_FALSE (corrupt ([] (auto&, size_t& n) { n -= 4; }));                        // short
    EXPECT_FALSE (corrupt ([] (auto&, size_t& n) { n = 8; }));                         // header only
    EXPECT_FALSE (corrupt ([] (auto&, size_t& n) { n -= 1; }));                        // not whole words
    EXPECT_FALSE (corrupt ([] (auto& v, size_t& n) { v.push_back (0); n += 4; }));     // trailing data
    EXPECT_FALSE (corrupt ([] (auto& v, size_t&) { v[0] ^= 1; }));                     // tag
    EXPECT_FALSE (corrupt ([] (auto& v, size_t&) { v[1] = 16; }));                     // state size
    EXPECT_FALSE (corrupt ([] (auto& v, size_t&) { v[2] = 70000; }));                  // head past the buffer
    EXPECT_FALSE (corrupt ([] (auto& v, size_t&) { v[4] = 0x1FF; }));                  // flags
    EXPECT_FALSE (corrupt ([] (auto& v, size_t&) { v[5 + 1] = 1000; }));               // buffer size
    EXPECT_FALSE (b.p().LoadPersistentData (nullptr, 0));
    b.at = reference.at;
    EXPECT_TRUE (same (b.run (100, sine (300.0)), reference.run (100, sine (300.0))));

    // A good image restores the recording frozen: the cloud is the snapshot's 700 Hz.
    ASSERT_TRUE (b.p().LoadPersistentData (image.data(), bytes));
    EXPECT_TRUE (b.p().parameters().freeze);
    const auto restored = b.run (1000, sine (300.0));
    EXPECT_GT (toneLevel (restored, 8000, 32000, 700.0), 0.05);
    EXPECT_LT (toneLevel (restored, 8000, 32000, 300.0), 0.005);
}

#include "engine/CarrierT.h"

#include "ModuleRig.h"

#include <gtest/gtest.h>

#include <vector>

using namespace trltest;

namespace
{
trl::ProcessContext heldNotes (std::initializer_list<int> notes)
{
    trl::ProcessContext c;
    for (const int n : notes)
        c.heldNotes[c.heldCount++] = n;
    return c;
}

trl::ProcessContext detected (float hz)
{
    trl::ProcessContext c;
    c.pitchHz = hz;
    return c;
}

template <int N>
std::vector<float> render (trl::CarrierT<N>& carrier, int n, int block = 256)
{
    std::vector<float> out ((size_t) n);
    for (int start = 0; start < n; start += block)
        carrier.render (out.data() + start, std::min (block, n - start));
    return out;
}

/** Sample positions where a saw wraps (falls by more than one). */
std::vector<int> wraps (const std::vector<float>& x)
{
    std::vector<int> at;
    for (size_t i = 1; i < x.size(); ++i)
        if (x[i] - x[i - 1] < -1.0f)
            at.push_back ((int) i);
    return at;
}

/** Frequency from the saw's wrap spacing around sample i. */
double frequencyAround (const std::vector<float>& x, int i, double rate)
{
    const auto w = wraps (x);
    for (size_t k = 1; k + 1 < w.size(); ++k)
        if (w[k] >= i)
            return rate * 2.0 / (double) (w[k + 1] - w[k - 1]);
    return 0.0;
}
} // namespace

TEST (Carrier, PlaysTheLowestHeldNotesOrTheDetectedPitch)
{
    constexpr double sr = 48000.0;
    trl::CarrierT<8> carrier;
    carrier.prepare (sr);

    // Ten notes held, 60 to 69: only the eight lowest sound (68 and 69 are missing).
    carrier.update (heldNotes ({ 60, 61, 62, 63, 64, 65, 66, 67, 68, 69 }), trl::CarrierKind::saw, 0, 0.0f, 0.0f);
    auto out = render (carrier, 48000);
    const auto at = [&] (int note) { return toneAmplitude (out, 4800, 48000, 440.0 * std::pow (2.0, (note - 69) / 12.0), sr); };
    EXPECT_GT (at (67), 0.05);
    EXPECT_GT (at (60), 0.05);
    EXPECT_LT (at (68), 0.005);
    EXPECT_LT (at (69), 0.005);

    // No notes: the detected pitch, an octave down.
    carrier.update (detected (330.0f), trl::CarrierKind::saw, -1, 0.0f, 0.0f);
    out = render (carrier, 24000);
    EXPECT_NEAR (frequencyAround (out, 12000, sr), 165.0, 0.5);
    EXPECT_EQ (carrier.noteCount(), 1);

    // Neither: every slot falls silent within 10 ms.
    carrier.update (detected (0.0f), trl::CarrierKind::saw, 0, 0.0f, 0.0f);
    out = render (carrier, 4800, 100);
    for (size_t i = 480; i < out.size(); ++i)
        ASSERT_EQ (out[i], 0.0f) << i;
    EXPECT_GT (std::abs (out[100]) + std::abs (out[200]) + std::abs (out[300]), 0.0f); // a fade, not a cut
    EXPECT_EQ (carrier.noteCount(), 1);
}

TEST (Carrier, NoteFrequenciesAreHeldBetween8HzAnd40PercentOfTheRate)
{
    constexpr double sr = 44100.0;
    trl::CarrierT<4> carrier;
    carrier.prepare (sr);
    carrier.update (heldNotes ({ 127 }), trl::CarrierKind::pulse, 2, 0.0f, 0.0f);
    auto out = render (carrier, 44100);
    EXPECT_GT (toneAmplitude (out, 4410, 44100, 17640.0, sr), 0.3);

    carrier.prepare (sr);
    carrier.update (heldNotes ({ 0 }), trl::CarrierKind::saw, -2, 0.0f, 0.0f);
    out = render (carrier, 44100 * 2);
    const auto w = wraps (out);
    ASSERT_GE (w.size(), 10u);
    EXPECT_NEAR (sr * (double) (w.size() - 2) / (double) (w.back() - w[1]), 8.0, 0.01);
}

TEST (Carrier, UnisonAndNormalisationFollowTheSound)
{
    constexpr double sr = 48000.0;
    struct Case { trl::CarrierKind kind; float detune; int unison; };
    for (const auto c : { Case { trl::CarrierKind::saw, 0.01f, 1 }, Case { trl::CarrierKind::saw, 0.02f, 2 },
                          Case { trl::CarrierKind::pulse, 40.0f, 1 }, Case { trl::CarrierKind::supersaw, 0.0f, 5 } })
    {
        trl::CarrierT<8> carrier;
        carrier.prepare (sr);
        carrier.update (heldNotes ({ 60 }), c.kind, 0, c.detune, 0.0f);
        EXPECT_EQ (carrier.unisonCount(), c.unison);
    }

    // A detuned saw plays its two oscillators d cents either side of the note.
    trl::CarrierT<8> detuned;
    detuned.prepare (sr);
    detuned.update (heldNotes ({ 69 }), trl::CarrierKind::saw, 0, 50.0f, 0.0f);
    const auto two = render (detuned, 96000);
    EXPECT_GT (toneAmplitude (two, 9600, 96000, 440.0 * std::pow (2.0, -50.0 / 1200.0), sr), 0.3);
    EXPECT_GT (toneAmplitude (two, 9600, 96000, 440.0 * std::pow (2.0, 50.0 / 1200.0), sr), 0.3);
    EXPECT_LT (toneAmplitude (two, 9600, 96000, 440.0, sr), 0.02);

    // The level does not grow with notes and oscillators: eight supersaw notes sit
    // near one plain saw (the sum is scaled by 1 / sqrt(40)).
    trl::CarrierT<8> one, full;
    one.prepare (sr);
    full.prepare (sr);
    one.update (heldNotes ({ 60 }), trl::CarrierKind::saw, 0, 0.0f, 0.0f);
    full.update (heldNotes ({ 48, 51, 55, 58, 60, 63, 67, 70 }), trl::CarrierKind::supersaw, 0, 12.0f, 0.0f);
    EXPECT_FLOAT_EQ (full.levelTarget(), 1.0f / std::sqrt (40.0f));
    const double single = rms (render (one, 48000), 4800);
    const double ensemble = rms (render (full, 48000), 4800);
    EXPECT_GT (ensemble, 0.6 * single);
    EXPECT_LT (ensemble, 1.6 * single);
}

TEST (Carrier, GlidesBetweenNotesByAConstantRatio)
{
    constexpr double sr = 48000.0;
    trl::CarrierT<4> carrier;
    carrier.prepare (sr);
    carrier.update (heldNotes ({ 57 }), trl::CarrierKind::saw, 0, 0.0f, 200.0f); // 220 Hz
    render (carrier, 4800);

    // 200 ms to the octave: the geometric mean halfway, the target at the end.
    carrier.update (heldNotes ({ 69 }), trl::CarrierKind::saw, 0, 0.0f, 200.0f);
    auto out = render (carrier, 19200);
    EXPECT_NEAR (frequencyAround (out, 4800, sr), 220.0 * std::sqrt (2.0), 4.0);
    EXPECT_NEAR (frequencyAround (out, 2400, sr), 220.0 * std::pow (2.0, 0.25), 4.0);
    EXPECT_NEAR (frequencyAround (out, 12000, sr), 440.0, 1.0);

    // A new glide setting stops the glide where it is; a glide of 0 then jumps.
    carrier.update (heldNotes ({ 57 }), trl::CarrierKind::saw, 0, 0.0f, 200.0f);
    render (carrier, 2400);
    carrier.update (heldNotes ({ 57 }), trl::CarrierKind::saw, 0, 0.0f, 0.0f);
    out = render (carrier, 4800);
    EXPECT_NEAR (frequencyAround (out, 600, sr), 220.0, 1.0);

    // A note that starts from silence starts at its own pitch.
    carrier.update (detected (0.0f), trl::CarrierKind::saw, 0, 0.0f, 500.0f);
    render (carrier, 4800);
    carrier.update (heldNotes ({ 69 }), trl::CarrierKind::saw, 0, 0.0f, 500.0f);
    out = render (carrier, 4800);
    EXPECT_NEAR (frequencyAround (out, 1200, sr), 440.0, 2.0);
}

TEST (Carrier, PrepareRestartsAtFixedPhases)
{
    trl::CarrierT<8> carrier;
    const auto take = [&]
    {
        carrier.prepare (48000.0);
        carrier.update (heldNotes ({ 60, 64, 67 }), trl::CarrierKind::supersaw, 1, 20.0f, 50.0f);
        return render (carrier, 6000, 113);
    };
    const auto first = take();
    EXPECT_EQ (take(), first);
}

/*
 * Adds reverberation to stereo frames in place, summing the input to mono and deriving two
 * different wet outputs from it. Each half of the loop takes the smeared input plus the other
 * half's delayed output, scaled by the loop gain, so sound circulates between left and right. Init
 * binds the ring and must run before Process; amount, input gain and time come from their setters,
 * as Init leaves them alone.
 */
#include "eurorack/clouds/Reverb.h"

namespace clouds
{
namespace
{
    // Line lengths and bases in ring order.
    constexpr int32_t kIn1 = 0, kIn1Length = 113;
    // Each base is the previous base plus its length plus 1, here 0 + 113 + 1, so changing one
    // length moves the later bases.
    constexpr int32_t kIn2 = 114, kIn2Length = 162;
    constexpr int32_t kIn3 = 277, kIn3Length = 241;
    constexpr int32_t kIn4 = 519, kIn4Length = 399;
    constexpr int32_t kLeft1 = 919, kLeft1Length = 1653;
    constexpr int32_t kLeft2 = 2573, kLeft2Length = 2038;
    constexpr int32_t kLeftDelay = 4612, kLeftDelayLength = 3411;
    constexpr int32_t kRight1 = 8024, kRight1Length = 1913;
    constexpr int32_t kRight2 = 9938, kRight2Length = 1663;
    // Takes the rest of the ring, 16384 - 11602 = 4782 words.
    constexpr int32_t kRightDelay = 11602;
} // namespace

void Reverb::Init (int16_t* ring)
{
    engine_.Init (ring);
    // About 0.45 Hz and 0.27 Hz at 32 kHz (the oscillators step every 32 frames).
    engine_.oscillator (0).Init (0.499998003f, 0.5f, 1.99999201f);
    engine_.oscillator (1).Init (0.499999255f, 0.5f, 1.99999702f);
    diffusion_ = 0.625f;
    low_pass_ = 0.7f;
}

void Reverb::Process (FloatFrame* frames, size_t count)
{
    const float kap = diffusion_;
    const float klp = low_pass_;
    const float krt = time_;

    for (size_t i = 0; i < count; ++i)
    {
        engine_.Start();
        FloatFrame& frame = frames[i];

        // Smear the first input all-pass.
        engine_.Write (kIn1, 100, engine_.Interpolate (kIn1, 10.0f + 60.0f * engine_.Lfo (0)));

        float acc = (frame.l + frame.r) * input_gain_;
        acc = engine_.AllPass (acc, kIn1, kIn1Length, kap);
        acc = engine_.AllPass (acc, kIn2, kIn2Length, kap);
        acc = engine_.AllPass (acc, kIn3, kIn3Length, kap);
        acc = engine_.AllPass (acc, kIn4, kIn4Length, kap);
        const float apout = acc;

        // Read before this frame's write to the same delay. An Lfo value of 1 reads at 4780, just
        // inside the 4782 words.
        acc = apout + krt * engine_.Interpolate (kRightDelay, 4680.0f + 100.0f * engine_.Lfo (1));
        // One-pole low-pass inside the loop: at 0.7 the state covers 70% of the distance to its
        // input per frame, so highs die away sooner than lows.
        low_pass_state_1_ += (acc - low_pass_state_1_) * klp;
        acc = low_pass_state_1_;
        acc = engine_.InvertedAllPass (acc, kLeft1, kLeft1Length, kap);
        acc = engine_.AllPass (acc, kLeft2, kLeft2Length, kap);
        engine_.Write (kLeftDelay, 0, acc);
        const float wet_l = 2.0f * acc;

        acc = apout + krt * engine_.Tail (kLeftDelay, kLeftDelayLength);
        low_pass_state_2_ += (acc - low_pass_state_2_) * klp;
        acc = low_pass_state_2_;
        acc = engine_.AllPass (acc, kRight1, kRight1Length, kap);
        acc = engine_.InvertedAllPass (acc, kRight2, kRight2Length, kap);
        engine_.Write (kRightDelay, 0, acc);
        const float wet_r = 2.0f * acc;

        // Crossfade: amount 0 keeps the dry frame, 1 leaves only the wet one.
        frame.l += (wet_l - frame.l) * amount_;
        frame.r += (wet_r - frame.r) * amount_;
    }
}
} // namespace clouds

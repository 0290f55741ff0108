/*
 * Gates one channel of 16-bit input, then amplifies and soft-clips it. The gated signal, scaled by
 * the drive alone, is also added into sum, so several channels can share that buffer and the
 * caller must clear it first. Envelope and gains carry over between blocks.
 */
#pragma once

#include "eurorack/stmlib/Dsp.h"

#include <cstddef>
#include <cstdint>

namespace warps
{
/** Input level stage: a gate below -40 dB, a pre-gain set by the drive, and a soft
    clipper blended in by the limit. */
struct SaturatingAmplifier
{
    float envelope_;
    float drive_;
    float post_gain_;
    float pre_gain_;
    float unused_;

    void Init() noexcept
    {
        envelope_ = 0.0f;
        drive_ = 0.0f;
        post_gain_ = 0.0f;
        pre_gain_ = 0.0f;
        unused_ = 0.0f;
    }

    static float PreGain (float d) noexcept
    {
        const float d3 = d * d * d;
        const float d7 = d3 * d3 * d;
        return 24.0f * d7 - 0.5f * d3 + 0.5f * d;
    }

    static float PostGain (float d, float preGain) noexcept
    {
        // The argument moves from 0.33 at d = 0 to preGain at d = 1, so the divisor does not reach
        // zero when the drive does.
        return 1.0f / stmlib::SoftClip ((preGain - 0.33f) * (2.0f - d) * d + 0.33f);
    }

    void Process (float drive, float limit, const int16_t* in, float* out, float* sum, size_t stride, size_t size) noexcept
    {
        stmlib::BlockRamp driveRamp (drive_, drive, size);
        for (size_t k = 0; k < size; ++k)
        {
            const float s = static_cast<float> (in[k * stride]) * (1.0f / 32768.0f);
            stmlib::AsymmetricFollow (envelope_, s * s, 0.1f, 0.0001f);
            // The envelope is power, so 0.0001 is -40 dB. Below it the gate falls in proportion:
            // 0.00005 gives 0.5.
            const float gate = envelope_ <= 0.0001f ? envelope_ * 10000.0f : 1.0f;
            out[k] = s * gate;
            sum[k] += out[k] * driveRamp.Next();
        }
        drive_ = driveRamp.value;

        const float preTarget = PreGain (drive);
        const float postTarget = PostGain (drive, preTarget);
        stmlib::BlockRamp pre (pre_gain_, preTarget, size);
        stmlib::BlockRamp post (post_gain_, postTarget, size);
        for (size_t k = 0; k < size; ++k)
        {
            const float x = out[k] * pre.Next();
            // A limit of 0 leaves x unclipped; 1 gives only the clipped, level-corrected signal.
            out[k] = x + (stmlib::SoftClip (x) * post.Next() - x) * limit;
        }
        pre_gain_ = pre.value;
        post_gain_ = post.value;
    }
};
} // namespace warps

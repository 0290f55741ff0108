/*
 * Splits modulator and carrier into bands, follows the level of each modulator band and multiplies
 * the carrier bands by gains made from those levels, then sums and limits the result. The gains
 * are computed before the followers run, so shifted bands use the peaks of the previous block.
 * Since the carrier is analysed before out is written, both may be the same array.
 */
#include "eurorack/warps/Vocoder.h"

#include "eurorack/stmlib/Dsp.h"
#include "eurorack/stmlib/Units.h"

#include <cmath>

namespace warps
{
void Vocoder::Init (float sampleRate) noexcept
{
    modulator_filter_bank_.Init (sampleRate);
    carrier_filter_bank_.Init (sampleRate);
    release_ = 0.5f;
    formant_shift_ = 0.5f;
    for (int i = 0; i < kNumBands; ++i)
    {
        previous_gain_[i] = { 0.0f, 0.0f };
        gain_[i] = { 0.0f, 0.0f };
        follower_[i] = { 0.1f, 0.1f, 0.0f, 0.0f, 0.0f };
    }
    limiter_level_ = 0.5f;
}

void Vocoder::ComputeGains() noexcept
{
    const float f = formant_shift_;
    const float a = 2.0f * std::abs (f - 0.5f);
    const float w1 = (2.0f - a) * a;
    // Applying the curve twice makes the shifted peaks take over quickly: a shift of 0.75 gives a
    // = 0.5, w1 = 0.75 and w2 = 0.9375.
    const float w2 = (2.0f - w1) * w1;
    // The step is how many modulator bands each carrier band advances: 4 at shift 0, 1 at 0.5,
    // 0.25 at 1. At 0.75 it is 0.5, so band 6 reads position 3.
    const float step = 4.0f * stmlib::RatioFromSemitones (-48.0f * f);
    constexpr float top = 18.9999f;
    float position = 0.0f;
    for (int j = 0; j < kNumBands; ++j)
    {
        const float d = stmlib::ClampIndex (position, 0.0f, top);
        const int i = static_cast<int> (d);
        const float lo = follower_[i].peak;
        const float hi = follower_[i + 1].peak;
        float e = lo + (hi - lo) * (d - static_cast<float> (i));
        // Beyond the last modulator band its peak is reused, weaker with distance: position 20
        // divides it by about 2.
        if (position >= top)
            e /= position - top + 1.0f;
        gain_[j] = { w2 * e, 1.0f - w2 };
        position += step;
    }
}

void Vocoder::Process (const float* modulator, const float* carrier, float* out, size_t size) noexcept
{
    modulator_filter_bank_.Analyze (modulator, size);
    carrier_filter_bank_.Analyze (carrier, size);

    // The follower rate falls from 80 at release 0 to 10 at 0.5 and 1.25 at 1. It then grows by a
    // third of an octave per band, so higher bands react faster.
    float base = 80.0f * stmlib::RatioFromSemitones (-72.0f * release_);
    const float frozen = release_ > 0.995f ? 1.0f : 0.0f;
    for (int j = 0; j < kNumBands; ++j)
    {
        if (j > 0)
            base *= 1.2599f;
        const float c = base / modulator_filter_bank_.band (j).sample_rate;
        follower_[j].attack = 2.0f * c;
        follower_[j].decay = 0.5f * c;
        follower_[j].freeze = frozen;
    }

    ComputeGains();

    for (int j = 0; j < kNumBands; ++j)
    {
        const size_t decimation = static_cast<size_t> (modulator_filter_bank_.band (j).decimation_factor);
        // A block shorter than the decimation would give this band no samples.
        if (decimation <= size)
        {
            const size_t m = size / decimation;
            Follower& follower = follower_[j];
            const float* source = modulator_filter_bank_.samples (j);
            if (follower.freeze == 0.0f)
            {
                for (size_t k = 0; k < m; ++k)
                {
                    stmlib::AsymmetricFollow (follower.envelope, std::abs (source[k] * 4.47213602f), follower.attack, follower.decay);
                    tmp_[k] = follower.envelope;
                }
            }
            else
            {
                for (size_t k = 0; k < m; ++k)
                    tmp_[k] = follower.envelope;
            }

            float blockPeak = 0.0f;
            for (size_t k = 0; k < m; ++k)
                blockPeak = std::fmax (blockPeak, tmp_[k]);
            // This moves once per block, so its speed depends on the block size.
            stmlib::AsymmetricFollow (follower.peak, blockPeak, 0.5f, 0.1f);

            float* band = carrier_filter_bank_.samples (j);
            float gainA = previous_gain_[j].carrier;
            float gainB = previous_gain_[j].vocoder;
            const float scale = m >= 2 ? 1.0f / static_cast<float> (m) : 0.0f;
            const float stepA = (gain_[j].carrier - gainA) * scale;
            const float stepB = (gain_[j].vocoder - gainB) * scale;
            for (size_t k = 0; k < m; ++k)
            {
                band[k] *= gainA + gainB * tmp_[k];
                gainA += stepA;
                gainB += stepB;
            }
        }
        previous_gain_[j] = gain_[j];
    }

    carrier_filter_bank_.Synthesize (out, size);

    for (size_t k = 0; k < size; ++k)
    {
        float x = out[k] * 1.4f;
        stmlib::AsymmetricFollow (limiter_level_, std::abs (x), 0.05f, 0.00002f);
        // Levels above 1 are divided out: a steady level of 2 gives a gain of 0.4. The saturation
        // then rounds peaks that outrun the follower.
        x *= (limiter_level_ <= 1.0f ? 1.0f : 1.0f / limiter_level_) * 0.8f;
        out[k] = stmlib::SoftSaturate (x);
    }
}
} // namespace warps

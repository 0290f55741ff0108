#pragma once

#include "eurorack/warps/FilterBankTable.h"
#include "eurorack/warps/SampleRateConverter.h"

#include <cstddef>
#include <cstdint>

namespace warps
{
/** Twenty band filters run at three rates (8, 32 and 96 kHz), delayed so that the
    upper bands leave at a common latency. Blocks are a multiple of 12 samples, at most 96. */
class FilterBank
{
public:
    static constexpr int kMaxBlock = 96;

    enum Form
    {
        FORM_LOW_PASS,
        FORM_BAND_PASS,
        FORM_HIGH_PASS
    };

    /** Two identical cascaded stages with one pair of coefficients. */
    struct Section
    {
        float c0;
        float c1;
        float x_prev[2];
        float s[2];
        float t[2];
    };

    struct Band
    {
        int32_t group;
        float sample_rate;
        float post_gain;
        Section sections[2];
        int32_t decimation_factor;
        int32_t samples;       // offset of the band's block in the band storage
        int32_t delay_line;    // offset of its delay line in the delay storage
        int32_t delay_line_size;
        int32_t delay_ptr;
        int32_t delay;         // nominal delay in input samples
    };

    void Init (float sampleRate) noexcept;
    void Analyze (const float* in, size_t size) noexcept;
    void Synthesize (float* out, size_t size) noexcept;

    Band& band (int i) noexcept { return band_[i]; }
    const Band& band (int i) const noexcept { return band_[i]; }
    float* samples (int i) noexcept { return samples_ + band_[i].samples; }
    int num_groups() const noexcept { return num_groups_; }

private:
    static Form FormOf (int band) noexcept;
    void Filter (Band& band, const float* in, float* out, size_t size, Form form) noexcept;

    SampleRateConverter<SAMPLE_RATE_CONVERSION_DIRECTION_DOWN, 3, 36> src_down_3_;
    SampleRateConverter<SAMPLE_RATE_CONVERSION_DIRECTION_UP, 3, 36> src_up_3_;
    SampleRateConverter<SAMPLE_RATE_CONVERSION_DIRECTION_DOWN, 4, 48> src_down_4_;
    SampleRateConverter<SAMPLE_RATE_CONVERSION_DIRECTION_UP, 4, 48> src_up_4_;

    float tmp_[2][kMaxBlock]; // the block at 32 kHz and at 8 kHz
    float samples_[960];
    float delay_buffer_[6144];
    Band band_[kNumBands];
    int32_t num_groups_;
};
} // namespace warps

/*
 * Splits a block into bands at three sample rates and sums them again with their delays evened
 * out. Init must come first: it lays out each band's sample block and delay line in shared storage
 * from the table. Analyze lowers the rate in two steps and leaves the filtered bands in samples_,
 * from which Synthesize delays them, adds them up and raises the rate again. Both use tmp_ as
 * scratch, so only samples_ carries the signal between them.
 */
#include "eurorack/warps/FilterBank.h"

#include <algorithm>

namespace warps
{
namespace
{
constexpr int kCommonDelayLimit = 256;
}

FilterBank::Form FilterBank::FormOf (int band) noexcept
{
    return band == 0 ? FORM_LOW_PASS : (band == kNumBands - 1 ? FORM_HIGH_PASS : FORM_BAND_PASS);
}

void FilterBank::Init (float sampleRate) noexcept
{
    src_down_3_.Init();
    src_up_3_.Init();
    src_down_4_.Init();
    src_up_4_.Init();

    int group = -1;
    int previousDecimation = 0;
    int sampleOffset = 0;
    int maxDelay = 0;
    for (int i = 0; i < kNumBands; ++i)
    {
        const float* record = filter_bank_table[i];
        Band& b = band_[i];
        const int decimation = static_cast<int> (record[0]);
        // A group is a run of neighbouring bands with equal decimation, so the table must keep
        // equal factors together: 12, 3, 1 gives groups 0, 1, 2, which Analyze and Synthesize tie
        // to tmp_[1], tmp_[0] and the full-rate block.
        if (decimation != previousDecimation)
            ++group;
        previousDecimation = decimation;
        b.group = group;
        b.decimation_factor = decimation;
        b.sample_rate = sampleRate / static_cast<float> (decimation);
        b.samples = sampleOffset;
        sampleOffset += kMaxBlock / decimation;
        b.delay = static_cast<int> (record[1]) * decimation;
        b.post_gain = record[2];
        for (int s = 0; s < 2; ++s)
        {
            Section& section = b.sections[s];
            section.c0 = record[3 + 2 * s];
            section.c1 = record[4 + 2 * s];
            for (int k = 0; k < 2; ++k)
                section.x_prev[k] = section.s[k] = section.t[k] = 0.0f;
        }
        maxDelay = std::max (maxDelay, b.delay);
    }

    // The largest delay is 306 * 12 = 3672, so the cap of 256 applies. The 1397 Hz band with 24 *
    // 12 = 288 is already later than that and gets no extra delay.
    const int common = std::min (maxDelay, kCommonDelayLimit);
    int delayOffset = 0;
    for (Band& b : band_)
    {
        int n = common - b.delay;
        n -= b.group == 0 ? 144 : (b.group == 1 ? 24 : 0); // the rate converters' share
        n -= b.decimation_factor / 2;
        n = std::max (n, 0);
        // One slot more than the delay, since Synthesize writes before it reads. For the 2217 Hz
        // band, 256 - 180 - 24 - 1 = 51 gives 18 slots, a delay of 17 band samples.
        b.delay_line_size = n / b.decimation_factor + 1;
        b.delay_line = delayOffset;
        std::fill (delay_buffer_ + delayOffset, delay_buffer_ + delayOffset + b.delay_line_size, 0.0f);
        delayOffset += b.delay_line_size;
        b.delay_ptr = 0;
    }
    num_groups_ = band_[kNumBands - 1].group + 1;
}

void FilterBank::Filter (Band& band, const float* in, float* out, size_t size, Form form) noexcept
{
    for (size_t n = 0; n < size; ++n)
    {
        float u = in[n];
        for (Section& section : band.sections)
        {
            const float c0 = section.c0;
            const float c1 = section.c1;
            for (int k = 0; k < 2; ++k)
            {
                float s = section.s[k];
                float t = section.t[k];
                // s takes the old t, then t takes the new s; the other order would change the
                // response.
                s += c0 * t;
                float y;
                if (form == FORM_LOW_PASS)
                {
                    t = u - c0 * s + (1.0f - c1) * t;
                    y = c0 * s;
                }
                else if (form == FORM_BAND_PASS)
                {
                    // The previous input adds a zero at half the band's rate and the loop through
                    // s one at 0 Hz, so both ends are rejected.
                    t = (u + section.x_prev[k]) - c0 * s + (1.0f - c1) * t;
                    y = c1 * t;
                }
                else
                {
                    t = u - c0 * s + (1.0f - c1) * t;
                    y = u - c0 * s - c1 * t;
                }
                section.x_prev[k] = u;
                section.s[k] = s;
                section.t[k] = t;
                u = y;
            }
        }
        out[n] = u * band.post_gain;
    }
}

void FilterBank::Analyze (const float* in, size_t size) noexcept
{
    src_down_3_.Process (in, tmp_[0], size);
    src_down_4_.Process (tmp_[0], tmp_[1], size / 3);
    for (int i = 0; i < kNumBands; ++i)
    {
        Band& b = band_[i];
        const size_t decimation = static_cast<size_t> (b.decimation_factor);
        if (decimation > size)
            continue;
        const float* source = b.group == 0 ? tmp_[1] : (b.group == 1 ? tmp_[0] : in);
        Filter (b, source, samples_ + b.samples, size / decimation, FormOf (i));
    }
}

void FilterBank::Synthesize (float* out, size_t size) noexcept
{
    // Group 0 adds into this buffer, so it must start at zero; the later groups add onto what the
    // upsampler before them wrote.
    std::fill (tmp_[1], tmp_[1] + size / 12, 0.0f);
    for (int i = 0; i < kNumBands; ++i)
    {
        Band& b = band_[i];
        const size_t decimation = static_cast<size_t> (b.decimation_factor);
        if (decimation <= size)
        {
            const size_t m = size / decimation;
            float* destination = b.group == 0 ? tmp_[1] : (b.group == 1 ? tmp_[0] : out);
            const float* source = samples_ + b.samples;
            float* line = delay_buffer_ + b.delay_line;
            for (size_t k = 0; k < m; ++k)
            {
                line[b.delay_ptr] = source[k];
                if (++b.delay_ptr >= b.delay_line_size)
                    b.delay_ptr = 0;
                destination[k] += line[b.delay_ptr];
            }
        }
        const bool lastOfGroup = i == kNumBands - 1 || band_[i + 1].group != b.group;
        if (lastOfGroup && b.group == 0)
            src_up_4_.Process (tmp_[1], tmp_[0], size / 12);
        else if (lastOfGroup && b.group == 1)
            src_up_3_.Process (tmp_[0], out, size / 3);
    }
}
} // namespace warps

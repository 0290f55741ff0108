#pragma once

#include "eurorack/clouds/Frame.h"

#include <cstddef>
#include <cstdint>

namespace clouds
{
/** Polyphase FIR rate converter by `ratio` (2 here): Decimate halves the rate,
    Process doubles it. The history keeps each frame twice, at p and p + taps, so
    that the newest `taps` frames are always contiguous from p + 1. */
template <int32_t ratio, int32_t taps, const float* coefficients>
class SampleRateConverter
{
public:
    void Init()
    {
        for (auto& frame : history_)
            frame = { 0.0f, 0.0f };
        for (int32_t k = 0; k < taps; ++k)
            coefficients_[k] = coefficients[k];
        position_ = taps - 1;
    }

    /** in_frames frames in (a multiple of ratio), in_frames / ratio frames out. */
    void Decimate (const FloatFrame* in, FloatFrame* out, size_t in_frames)
    {
        for (size_t i = 0; i + ratio <= in_frames; i += ratio)
        {
            for (int32_t r = 0; r < ratio; ++r)
                Push (in[i + (size_t) r]);
            FloatFrame sum { 0.0f, 0.0f };
            const FloatFrame* h = history_ + position_ + 1;
            for (int32_t k = 0; k < taps; ++k)
            {
                sum.l += coefficients_[k] * h[k].l;
                sum.r += coefficients_[k] * h[k].r;
            }
            *out++ = sum;
        }
    }

    /** in_frames frames in, in_frames x ratio frames out. */
    void Process (const FloatFrame* in, FloatFrame* out, size_t in_frames)
    {
        for (size_t i = 0; i < in_frames; ++i)
        {
            Push (in[i]);
            const FloatFrame* h = history_ + position_ + 1;
            for (int32_t phase = 0; phase < ratio; ++phase)
            {
                FloatFrame sum { 0.0f, 0.0f };
                for (int32_t j = 0; phase + j * ratio < taps; ++j)
                {
                    sum.l += coefficients_[phase + j * ratio] * h[j].l;
                    sum.r += coefficients_[phase + j * ratio] * h[j].r;
                }
                *out++ = { sum.l * ratio, sum.r * ratio };
            }
        }
    }

private:
    void Push (FloatFrame frame)
    {
        history_[position_] = frame;
        history_[position_ + taps] = frame;
        position_ = position_ > 0 ? position_ - 1 : taps - 1;
    }

    float coefficients_[static_cast<size_t> (taps)];
    FloatFrame history_[static_cast<size_t> (2 * taps)];
    int32_t position_;
};
} // namespace clouds

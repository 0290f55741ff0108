/*
 * Reads one stretch of the recording under a gain that rises from 0 to 1 and falls back, and adds
 * it to the output. Start arms it, each OverlapAdd plays one frame, and NeedsNext tells the owner
 * when to start the overlapping window. Once done, it adds nothing until the next Start.
 */
#pragma once

#include "eurorack/clouds/AudioBuffer.h"
#include "eurorack/stmlib/Dsp.h"

#include <cstdint>

namespace clouds
{
/** One triangular read window of the stretch player. */
class Window
{
public:
    // Idle state: OverlapAdd returns at once and NeedsNext stays false until Start.
    void Init()
    {
        done_ = true;
        half_done_ = true;
        scheduled_next_ = true;
    }

    /** Starts the window centred on `start`, `width` samples wide, reading at
        phase_increment (16.16) per frame. */
    void Start (int32_t buffer_size, int32_t start, int32_t width, int32_t phase_increment)
    {
        first_sample_ = ((start - width / 2) % buffer_size + buffer_size) % buffer_size;
        phase_ = 0;
        phase_increment_ = phase_increment;
        envelope_phase_increment_ = 2.0f / static_cast<float> (width);
        done_ = false;
        half_done_ = false;
        scheduled_next_ = false;
    }

    /** Adds one frame of the window to out[0] and out[1]. */
    template <Resolution resolution>
    void OverlapAdd (const AudioBuffer<resolution>* buffers, float* out, int32_t num_channels)
    {
        if (done_)
            return;
        // Progress counts samples read, not frames, so a width of 2048 at double speed ends after
        // 1024 frames. Sample 512 gives a gain of 0.5, and so does sample 1536, as 2 - 1.5.
        const float position = static_cast<float> (phase_ >> 16) * envelope_phase_increment_;
        if (position >= 2.0f)
        {
            done_ = true;
            return;
        }
        float gain = position;
        if (position >= 1.0f)
        {
            half_done_ = true;
            gain = 2.0f - position;
        }
        // One subtraction is enough as long as the window reads no more samples than the buffer
        // holds.
        int32_t i = first_sample_ + (phase_ >> 16);
        if (i >= buffers[0].size())
            i -= buffers[0].size();
        const float f = static_cast<float> (phase_ & 0xFFFF) / 65536.0f;
        gain *= 1.0f / 32768.0f;
        const float l = Read (buffers[0], i, f) * gain;
        if (num_channels == 1)
        {
            out[0] += l;
            out[1] += l;
        }
        else
        {
            out[0] += l;
            out[1] += Read (buffers[1], i, f) * gain;
        }
        phase_ += phase_increment_;
    }

    bool done() const { return done_; }

    /** True once, the first time the window is past its middle. */
    bool NeedsNext()
    {
        if (! half_done_ || scheduled_next_)
            return false;
        scheduled_next_ = true;
        return true;
    }

private:
    template <Resolution resolution>
    static float Read (const AudioBuffer<resolution>& b, int32_t i, float f)
    {
        // The cubic runs between i + 1 and i + 2. Since i can be the last index, the buffer must
        // answer reads up to size + 2.
        return stmlib::InterpolateHermite4 (b.Read (i), b.Read (i + 1), b.Read (i + 2), b.Read (i + 3), f);
    }

    int32_t first_sample_;
    // 16.16 fixed point in 32 signed bits, so a window has to end before 32768 samples.
    int32_t phase_;
    int32_t phase_increment_;
    float envelope_phase_increment_;
    bool done_;
    bool half_done_;
    bool scheduled_next_;
};
} // namespace clouds

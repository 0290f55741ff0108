/*
 * Play first measures the time between triggers, then takes one of two paths. While recording, it
 * reads at a delay that glides towards its target; when frozen, it sweeps a read point from the
 * far end of a loop towards the head. Both paths go through Read, which wraps positions and
 * interpolates. phase_ links the paths: setting it to 0, by recording or by a trigger, makes the
 * frozen path start a new loop on its next frame.
 */
#pragma once

#include "eurorack/clouds/AudioBuffer.h"
#include "eurorack/clouds/Parameters.h"
#include "eurorack/stmlib/Dsp.h"
#include "eurorack/stmlib/Units.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace clouds
{
/** Looping delay: a smoothly moving delay line while recording; frozen, a loop of
    the recording whose start, length and speed follow position, size and pitch
    (or the tapped length once two triggers set it), cross-faded at each restart. */
class LoopingSamplePlayer
{
public:
    static constexpr int32_t kGuardFrames = 64;

    void Init (int32_t num_channels)
    {
        phase_ = 0.0f;
        current_delay_ = 0.0f;
        loop_point_ = 0.0f;
        loop_duration_ = 0.0f;
        tail_start_ = 0.0f;
        tail_duration_ = 1.0f;
        loop_reset_ = 0.0f;
        synchronized_ = false;
        num_channels_ = num_channels;
        tap_delay_ = 0;
        tap_delay_counter_ = 0;
    }

    bool synchronized() const { return synchronized_; }

    template <Resolution resolution>
    void Play (const AudioBuffer<resolution>* buffers, const Parameters& parameters, float* out, size_t size)
    {
        const int32_t buffer_size = buffers[0].size();
        const auto max_delay = static_cast<float> (buffer_size - kGuardFrames);

        // Time is counted in whole blocks. Without a trigger for max_delay samples,
        // synchronization lapses and position and size take over again.
        tap_delay_counter_ += static_cast<int32_t> (size);
        if (static_cast<float> (tap_delay_counter_) > max_delay)
        {
            tap_delay_ = 0;
            tap_delay_counter_ = 0;
            synchronized_ = false;
        }
        if (parameters.trigger)
        {
            tap_delay_ = tap_delay_counter_;
            tap_delay_counter_ = 0;
            // Taps of 128 samples or fewer are ignored as a length.
            synchronized_ = tap_delay_ > 128;
            // Keeps the point where the old loop was cut, so that the restart can fade out from
            // there.
            loop_reset_ = phase_;
            phase_ = 0.0f;
        }

        const int32_t head = buffers[0].head();
        if (! parameters.freeze)
        {
            for (size_t t = 0; t < size; ++t)
            {
                const float target = synchronized_ ? static_cast<float> (tap_delay_) : parameters.position * max_delay;
                // The glide has a time constant of 20000 samples; a jump in delay would click.
                current_delay_ += (target - current_delay_) * 0.00005f;
                const int32_t write_position = head - static_cast<int32_t> (size) + static_cast<int32_t> (t);
                // Read uses four samples from its base upwards, so at delay 0 the newest one is
                // the frame just recorded at write_position.
                Read (buffers, write_position - 3, current_delay_, 1.0f, out + 2 * t, true);
            }
            phase_ = 0.0f;
            return;
        }

        float loop_point = parameters.position * max_delay * 15.0f / 16.0f + static_cast<float> (kGuardFrames);
        float loop_duration, rate;
        if (synchronized_)
        {
            loop_duration = static_cast<float> (tap_delay_);
            rate = 1.0f;
        }
        else
        {
            const float s = parameters.size;
            // The length runs from 1% of max_delay at size 0 to all of it at size 1; size 0.5
            // gives about 13%.
            loop_duration = (0.99f * s * s * s + 0.01f) * max_delay;
            rate = stmlib::RatioFromSemitones (parameters.pitch);
        }
        // When both do not fit, length wins and the loop moves closer to the head.
        if (loop_point + loop_duration > max_delay)
            loop_point = max_delay - loop_duration;

        for (size_t t = 0; t < size; ++t)
        {
            // Loop point and length are latched only here, so changes wait for the next pass,
            // while rate acts at once.
            if (phase_ == 0.0f || phase_ >= loop_duration_)
            {
                // The rest of the old loop fades out as the tail of the new one.
                const float p = phase_ >= loop_duration_ && phase_ > 0.0f ? loop_duration_
                                                                          : std::min (loop_reset_, loop_duration_);
                // Must be computed before the old loop values are overwritten. With length 1000,
                // point 64 and a cut at 300, the tail resumes at delay 764; after a full pass it
                // resumes at 64.
                tail_start_ = loop_duration_ - p + loop_point_;
                loop_point_ = loop_point;
                loop_duration_ = loop_duration;
                // Measured in phase, not frames: rate 0.5 gives 32, still 64 output frames, while
                // rate 2 gives 64, only 32 frames.
                tail_duration_ = std::min (64.0f, rate * 64.0f);
                phase_ = 0.0f;
            }
            phase_ += rate;
            const float fade = tail_duration_ > 0.0f ? std::clamp (phase_ / tail_duration_, 0.0f, 1.0f) : 1.0f;
            float* frame = out + 2 * t;
            // The delay shrinks as phase_ grows, so the recording plays forwards. At delay 0 the
            // newest sample used is head - 1.
            Read (buffers, head - 4, loop_duration_ - phase_ + loop_point_, fade, frame, true);
            // The two weights sum to 1; this read adds to the frame the first one replaced.
            if (fade < 1.0f)
                Read (buffers, head - 4, tail_start_ - phase_, 1.0f - fade, frame, false);
        }
    }

private:
    /** The recording `delay` samples behind `base`, Hermite-interpolated at 20.12
        fixed point, times gain, into frame (replacing or adding). */
    template <Resolution resolution>
    void Read (const AudioBuffer<resolution>* buffers, int32_t base, float delay, float gain, float* frame, bool replace) const
    {
        const int32_t size = buffers[0].size();
        // 64 bits are needed because the shift by 12 would overflow 32 bits in buffers of 524288
        // samples or more.
        const int64_t span = static_cast<int64_t> (size) << 12;
        int64_t position = (static_cast<int64_t> (base) << 12) - static_cast<int64_t> (delay * 4096.0f);
        // The remainder keeps its sign, hence the correction for negative positions.
        position %= span;
        if (position < 0)
            position += span;
        const auto i = static_cast<int32_t> (position >> 12);
        // Base 100 with delay 2.25 gives i = 97 and f = 0.75.
        const float f = static_cast<float> (position & 4095) / 4096.0f;
        gain *= 1.0f / 32768.0f;
        for (int32_t c = 0; c < 2; ++c)
        {
            // A mono recording feeds both outputs from buffer 0. Indexes up to size + 2 can be
            // requested here, so the buffer's Read must accept them.
            const auto& b = buffers[num_channels_ == 1 ? 0 : c];
            const float v = stmlib::InterpolateHermite4 (b.Read (i), b.Read (i + 1), b.Read (i + 2), b.Read (i + 3), f) * gain;
            frame[c] = replace ? v : frame[c] + v;
        }
    }

    float phase_;
    float current_delay_;
    float loop_point_;
    float loop_duration_;
    float tail_start_;
    float tail_duration_;
    float loop_reset_;
    bool synchronized_;
    int32_t num_channels_;
    int32_t tap_delay_;
    int32_t tap_delay_counter_;
};
} // namespace clouds

/*
 * Adds one enveloped, resampled stretch of the recording to a stereo output, block by block. Start
 * arms it; OverlapAdd first uses up the pre-delay, then has RenderEnvelope fill the scratch with
 * window values and multiplies these with samples fetched at a 16.16 phase. A scratch value of -1
 * tells the mixing loop that the grain ends there. Phase, remaining delay and envelope position
 * stay in the object, so a grain can span many blocks.
 */
#pragma once

#include "eurorack/clouds/AudioBuffer.h"
#include "eurorack/clouds/Parameters.h"
#include "eurorack/clouds/Resources.h"
#include "eurorack/stmlib/Dsp.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace clouds
{
/** One windowed, resampled slice of the recording. */
class Grain
{
public:
    void Init()
    {
        active_ = false;
        envelope_phase_ = 2.0f;
    }

    /** Arms the grain: it sounds after `pre_delay` frames for `size` frames,
        reading from first_sample at phase_increment (16.16) per frame. */
    void Start (int32_t pre_delay, int32_t first_sample, int32_t size, int32_t phase_increment,
                float window_shape, float gain_l, float gain_r, GrainQuality quality)
    {
        first_sample_ = first_sample;
        size_ = size;
        phase_ = 0;
        phase_increment_ = phase_increment;
        pre_delay_ = pre_delay;
        envelope_phase_ = 0.0f;
        // The envelope phase runs from 0 to 2 over the grain, rising up to 1 and falling after it,
        // so size must be above zero.
        envelope_phase_increment_ = 2.0f / static_cast<float> (size);
        if (window_shape >= 0.5f)
        {
            envelope_smoothness_ = (window_shape - 0.5f) * 2.0f;
            envelope_slope_ = 0.0f;
        }
        else
        {
            envelope_smoothness_ = 0.0f;
            // Shape 0 gives slope 50, which reaches full level after 1% of the grain and sounds
            // almost rectangular; near 0.5 the slope is about 1, a triangle.
            envelope_slope_ = 0.5f / (window_shape + 0.01f);
        }
        gain_l_ = gain_l;
        gain_r_ = gain_r;
        quality_ = quality;
        active_ = true;
    }

    bool active() const { return active_; }
    GrainQuality quality() const { return quality_; }

    /** Adds this grain's contribution to `frames` interleaved stereo frames of out;
        envelope is scratch for one value per frame. */
    template <int32_t num_channels, GrainQuality quality, Resolution resolution>
    void OverlapAdd (const AudioBuffer<resolution>* buffers, float* out, float* envelope, size_t frames)
    {
        if (! active_)
            return;

        // A delay longer than the block is paid off in parts: 40 frames against blocks of 32 skip
        // the first block and 8 frames of the second.
        const auto delay = static_cast<int32_t> (std::min<size_t> (static_cast<size_t> (pre_delay_), frames));
        out += 2 * delay;
        pre_delay_ -= delay;
        frames -= static_cast<size_t> (delay);

        RenderEnvelope<quality> (envelope, frames);

        constexpr float kScale = 1.0f / 32768.0f;
        for (size_t t = 0; t < frames; ++t)
        {
            const float e = envelope[t];
            // The marker is stored as this same literal, so the exact comparison holds.
            if (e == -1.0f)
            {
                active_ = false;
                return;
            }
            const int32_t offset = first_sample_ + (phase_ >> 16);
            const float f = static_cast<float> (phase_ & 0xFFFF) / 65536.0f;
            const float l = Sample<quality> (buffers[0], offset, f) * kScale;
            if constexpr (num_channels == 1)
            {
                out[0] += e * l * gain_l_;
                out[1] += e * l * gain_r_;
            }
            else
            {
                const float r = Sample<quality> (buffers[1], offset, f) * kScale;
                // What a gain takes from its own side goes to the other: with gain_r_ at 0.25, the
                // left output receives 0.75 of r.
                out[0] += e * (gain_l_ * l + (1.0f - gain_r_) * r);
                out[1] += e * (gain_r_ * r + (1.0f - gain_l_) * l);
            }
            out += 2;
            phase_ += phase_increment_;
        }
    }

private:
    template <GrainQuality quality>
    void RenderEnvelope (float* envelope, size_t frames)
    {
        for (size_t t = 0; t < frames; ++t)
        {
            const float tri = envelope_phase_ < 1.0f ? envelope_phase_ : 2.0f - envelope_phase_;
            float value = tri;
            if constexpr (quality != GRAIN_QUALITY_LOW)
            {
                if (envelope_slope_ > 0.0f)
                    value = std::min (1.0f, tri * envelope_slope_);
                else if constexpr (quality == GRAIN_QUALITY_HIGH)
                    value = tri + (stmlib::LookupLinear (lut_window, tri, 4096.0f) - tri) * envelope_smoothness_;
            }
            envelope_phase_ += envelope_phase_increment_;
            // The phase advances before the test, so the marker takes the place of the last frame:
            // a grain of size 4 yields 0, 0.5, 1 and then the end.
            if (envelope_phase_ >= 2.0f)
            {
                envelope[t] = -1.0f;
                return;
            }
            envelope[t] = value;
        }
    }

    /** The sample at offset + f of one channel, wrapped once into the buffer. */
    template <GrainQuality quality, Resolution resolution>
    static float Sample (const AudioBuffer<resolution>& buffer, int32_t offset, float f)
    {
        // A single subtraction suffices only while offset stays below twice the buffer size. The
        // neighbours read below are not wrapped, so they can reach up to three places past the
        // last sample.
        if (offset >= buffer.size())
            offset -= buffer.size();
        if constexpr (quality == GRAIN_QUALITY_HIGH)
            return stmlib::InterpolateHermite4 (buffer.Read (offset), buffer.Read (offset + 1),
                                                buffer.Read (offset + 2), buffer.Read (offset + 3), f);
        else if constexpr (quality == GRAIN_QUALITY_MEDIUM)
        {
            const auto a = static_cast<float> (buffer.Read (offset));
            const auto b = static_cast<float> (buffer.Read (offset + 1));
            return a + (b - a) * f;
        }
        else
            return static_cast<float> (buffer.Read (offset));
    }

    int32_t first_sample_;
    int32_t size_;
    int32_t phase_;
    int32_t phase_increment_;
    int32_t pre_delay_;
    float envelope_smoothness_;
    float envelope_slope_;
    float envelope_phase_;
    float envelope_phase_increment_;
    float gain_l_;
    float gain_r_;
    bool active_;
    GrainQuality quality_;
};
} // namespace clouds

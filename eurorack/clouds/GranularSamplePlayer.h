/*
 * Each block, Play lists the free grains, walks the frames to decide where new ones begin, and has
 * ScheduleGrain set them up. The grains then add into a cleared output, which is scaled by a
 * smoothed gain. ScheduleGrain also updates grain_size_hint_, from which the next Play derives its
 * grain density. Init must run first, and the block must already be recorded, since start points
 * are counted back from the head.
 */
#pragma once

#include "eurorack/clouds/AudioBuffer.h"
#include "eurorack/clouds/Grain.h"
#include "eurorack/clouds/Parameters.h"
#include "eurorack/clouds/Resources.h"
#include "eurorack/stmlib/Dsp.h"
#include "eurorack/stmlib/Random.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace clouds
{
/** Decides when grains start and with which position, size, transposition,
    window and pan, and mixes the active grains into the output block. */
class GranularSamplePlayer
{
public:
    static constexpr int32_t kMaxNumGrains = 64;
    static constexpr size_t kMaxBlockSize = 32;

    void Init (int32_t num_channels, int32_t max_num_grains)
    {
        // The upper limit keeps indexes inside the fixed arrays.
        max_num_grains_ = std::clamp<int32_t> (max_num_grains, 1, kMaxNumGrains);
        quality_threshold_ = max_num_grains_ * 3 / 4;
        num_channels_ = num_channels;
        num_grains_ = 0.0f;
        gain_normalization_ = 1.0f;
        grain_size_hint_ = 1024.0f;
        for (auto& grain : grains_)
            grain.Init();
    }

    /** Plays one block of at most 32 frames from the recording buffers (channel 0,
        then channel 1) into `frames` interleaved stereo frames of out. */
    template <Resolution resolution>
    void Play (const AudioBuffer<resolution>* buffers, const Parameters& parameters,
               float* out, size_t frames, stmlib::Random& random)
    {
        const float overlap = parameters.granular.overlap;
        // The cube gives fine control at low densities: with 64 grains, overlap 0.5 aims for 8. At
        // a size hint of 1024 that means one grain per 128 frames, or p = 1/128.
        const float target = static_cast<float> (max_num_grains_) * (overlap * overlap * overlap);
        const float space = grain_size_hint_ / target; // infinite without overlap
        float p = target / grain_size_hint_;
        // No random number is below -1, so only the phasor and triggers start grains. In random
        // mode the phasor is instead pushed far below space at the start of each block.
        if (parameters.granular.useDeterministicSeed)
            p = -1.0f;
        else
            grain_rate_phasor_ = -1000.0f;

        // Free indexes form a stack, popped from the end below. Grains that finish during this
        // block become available only in the next one.
        int32_t num_available = 0;
        for (int32_t i = 0; i < max_num_grains_; ++i)
            if (! grains_[i].active())
                available_grains_[num_available++] = i;

        bool trigger = parameters.trigger;
        for (size_t t = 0; t < frames; ++t)
        {
            grain_rate_phasor_ += 1.0f;
            const float r = random.NextFloat();
            // A trigger starts one grain on the first frame, or none if the stack is empty. Random
            // starts also stop once the smoothed grain count reaches target.
            const bool seed = (r < p && target > num_grains_) || grain_rate_phasor_ >= space || trigger;
            if (seed && num_available > 0)
            {
                Grain* grain = &grains_[available_grains_[num_available - 1]];
                // With 64 grains the threshold is 48, so high quality is used while 49 or more are
                // free; beyond 16 busy grains, new ones get medium.
                const auto quality = num_available > quality_threshold_ ? GRAIN_QUALITY_HIGH : GRAIN_QUALITY_MEDIUM;
                --num_available;
                // Gives the grain the head position as it was at frame t, with t as its delay into
                // the block.
                ScheduleGrain (grain, parameters, static_cast<int32_t> (t), buffers[0].size(),
                               buffers[0].head() - static_cast<int32_t> (frames) + static_cast<int32_t> (t),
                               quality, random);
                grain_rate_phasor_ = 0.0f;
                trigger = false;
            }
        }

        std::fill (out, out + 2 * frames, 0.0f);
        if (num_channels_ == 1)
            Render<1> (buffers, out, frames);
        else
            Render<2> (buffers, out, frames);

        const float active = static_cast<float> (max_num_grains_ - num_available);
        const float d = active - num_grains_;
        // The count rises fast and falls slowly, so gain drops quickly when grains pile up: from
        // 0, ten active grains give 9, then silence gives 7.2.
        num_grains_ += d * (d > 0.0f ? 0.9f : 0.2f);
        // The level follows the inverse root of the count: 5 grains give 0.5. At 2 the formula
        // also yields 1, so the switch causes no jump.
        float gain = num_grains_ > 2.0f ? stmlib::FastInverseSqrt (num_grains_ - 1.0f) : 1.0f;
        const float window_gain = std::clamp (1.0f + 2.0f * parameters.granular.windowShape, 1.0f, 2.0f);
        gain *= 1.0f + (window_gain - 1.0f) * overlap;

        for (size_t t = 0; t < frames; ++t)
        {
            // Moving 1% per frame spreads a gain change over many samples instead of stepping at
            // block edges.
            gain_normalization_ += (gain - gain_normalization_) * 0.01f;
            out[2 * t] *= gain_normalization_;
            out[2 * t + 1] *= gain_normalization_;
        }
    }

    void ScheduleGrain (Grain* grain, const Parameters& parameters, int32_t pre_delay,
                        int32_t buffer_size, int32_t buffer_head, GrainQuality quality, stmlib::Random& random);

private:
    template <int32_t num_channels, Resolution resolution>
    void Render (const AudioBuffer<resolution>* buffers, float* out, size_t frames)
    {
        for (int32_t i = 0; i < max_num_grains_; ++i)
        {
            Grain& grain = grains_[i];
            // Quality is chosen per grain, outside the sample loop, so it can be a template
            // argument.
            switch (grain.quality())
            {
                case GRAIN_QUALITY_HIGH:
                    grain.OverlapAdd<num_channels, GRAIN_QUALITY_HIGH, resolution> (buffers, out, envelope_, frames);
                    break;
                case GRAIN_QUALITY_MEDIUM:
                    grain.OverlapAdd<num_channels, GRAIN_QUALITY_MEDIUM, resolution> (buffers, out, envelope_, frames);
                    break;
                case GRAIN_QUALITY_LOW:
                    grain.OverlapAdd<num_channels, GRAIN_QUALITY_LOW, resolution> (buffers, out, envelope_, frames);
                    break;
            }
        }
    }

    int32_t max_num_grains_;
    int32_t quality_threshold_;
    int32_t num_channels_;
    float num_grains_;
    float gain_normalization_;
    float grain_size_hint_;
    float grain_rate_phasor_;
    Grain grains_[kMaxNumGrains];
    int32_t available_grains_[kMaxNumGrains];
    // Scratch space handed to each grain in turn; its length is one reason for the 32-frame limit.
    float envelope_[kMaxBlockSize];
};
} // namespace clouds

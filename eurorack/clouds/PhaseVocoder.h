#pragma once

#include "eurorack/clouds/Frame.h"
#include "eurorack/clouds/FrameTransformation.h"
#include "eurorack/clouds/Parameters.h"
#include "eurorack/clouds/STFT.h"
#include "eurorack/stmlib/Random.h"

#include <cstddef>
#include <cstdint>

namespace clouds
{
/** The spectral path: one STFT and frame transformation per channel over the
    recording buffers' memory, sharing one FFT and its work buffers. */
class PhaseVocoder
{
public:
    static constexpr size_t kFftBufferBytes = STFT::kFftSize * sizeof (float);
    static constexpr size_t kTextureBytes = (STFT::kFftSize / 2 - FrameTransformation::kHighFrequencyTruncation) * sizeof (float);

    /** Carves each channel's region of `bytes` bytes: the FFT input from channel 0's,
        the FFT output from the last channel's, then the channel's rings and textures. */
    void Init (uint8_t* const* regions, size_t bytes, int32_t num_channels);

    void Process (const Parameters& parameters, const FloatFrame* input, FloatFrame* output, size_t size);

    /** Transforms the frames that are ready (one per channel). */
    void Buffer (const Parameters& parameters, stmlib::Random& random);

    int32_t num_textures() const { return num_textures_; }

private:
    FFT fft_;
    STFT stft_[2];
    FrameTransformation frame_transformation_[2];
    int32_t num_channels_;
    int32_t num_textures_;
};
} // namespace clouds

#pragma once

#include "eurorack/clouds/Parameters.h"
#include "eurorack/stmlib/Random.h"

#include <cstddef>
#include <cstdint>

namespace clouds
{
/** The spectral path's processing of one analysed frame: magnitudes stored into
    and replayed from textures, warped, transposed, glitched and quantised, with
    phases carried on (and randomised) between frames. Works in place on a spectrum
    in the layout of stmlib::ShyFFT. */
class FrameTransformation
{
public:
    static constexpr int32_t kMaxNumTextures = 7;
    static constexpr int32_t kHighFrequencyTruncation = 16;

    /** Takes num_textures texture slots of fft_size / 2 - 16 floats; the last one
        holds the phases and their deltas. */
    void Init (float** textures, int32_t num_textures, int32_t fft_size);
    void Reset();

    void Process (const Parameters& parameters, float* fft_out, stmlib::Random& random);

private:
    void RectangularToPolar (float* fft_data);
    void StoreMagnitudes (const float* magnitudes, float position, float rate, stmlib::Random& random);
    void ReplayMagnitudes (float* magnitudes, float position);
    void WarpMagnitudes (const float* in, float* out, float warp);
    void ShiftMagnitudes (const float* in, float* out, float ratio);
    void AddGlitch (float* magnitudes, float* scratch, stmlib::Random& random);
    void QuantizeMagnitudes (float* magnitudes, float amount);
    void SetPhases (uint16_t* phases, float randomization, float ratio, bool frozen, stmlib::Random& random);
    void PolarToRectangular (float* fft_data, const float* magnitudes, const uint16_t* phases);

    int32_t fft_size_;
    int32_t size_;
    int32_t num_textures_; // magnitude stores
    float* textures_[kMaxNumTextures];
    uint16_t* phases_;
    uint16_t* phases_delta_;
    int32_t glitch_algorithm_;
};
} // namespace clouds

#pragma once

#include "eurorack/clouds/FrameTransformation.h"
#include "eurorack/clouds/Parameters.h"
#include "eurorack/stmlib/Random.h"
#include "eurorack/stmlib/ShyFFT.h"

#include <cstddef>
#include <cstdint>

namespace clouds
{
using FFT = stmlib::ShyFFT<float, 4096, stmlib::RotationPhasor>;

/** Short-time Fourier analysis and overlap-add resynthesis of one channel: the
    input goes into a 16-bit analysis ring, the output comes from a 16-bit synthesis
    ring, and every hop a frame is ready for Buffer, which transforms it. */
class STFT
{
public:
    static constexpr int32_t kFftSize = 4096;
    static constexpr int32_t kHop = 1024;
    static constexpr int32_t kRingSize = kFftSize + kHop;
    static constexpr size_t kBytes = 24576; // both rings, with room to spare

    void Init (FFT* fft, float* fft_in, float* fft_out, int16_t* rings, const float* window,
               FrameTransformation* transformation);
    void Reset();

    /** Records `size` input samples and plays as many, both at `stride`. */
    void Process (const float* input, float* output, size_t size, size_t stride);

    /** Transforms the next ready frame, if any, into the synthesis ring. */
    void Buffer (const Parameters& parameters, stmlib::Random& random);

private:
    FFT* fft_;
    float* fft_in_;
    float* fft_out_;
    int16_t* analysis_;
    int16_t* synthesis_;
    const float* window_;
    FrameTransformation* transformation_;
    int32_t write_;
    int32_t read_;
    int32_t analysis_start_;
    int32_t synthesis_start_;
    int32_t samples_since_frame_;
    uint32_t frames_produced_;
    uint32_t frames_processed_;
};
} // namespace clouds

/*
 * Lays out the memory of a one- or two-channel spectral processor and runs its channels. Init must
 * come first, as it hands each STFT the parts of the recording regions it works in. Process then
 * streams samples through the rings, and Buffer transforms a waiting frame for one channel after
 * the other, since both use the same FFT work buffers.
 */
#include "eurorack/clouds/PhaseVocoder.h"

#include "eurorack/clouds/Resources.h"

#include <algorithm>

namespace clouds
{
void PhaseVocoder::Init (uint8_t* const* regions, size_t bytes, int32_t num_channels)
{
    num_channels_ = num_channels;
    fft_.Init();
    const int32_t last = num_channels - 1;
    auto* fft_in = reinterpret_cast<float*> (regions[0]);
    auto* fft_out = reinterpret_cast<float*> (regions[last] + (last == 0 ? kFftBufferBytes : 0));
    for (int32_t c = 0; c < num_channels; ++c)
    {
        // Mono takes both FFT buffers from its one region, so its rings start at 2 x 16384 = 32768
        // bytes; in stereo each region gives up one and they start at 16384.
        size_t offset = (c == 0 ? kFftBufferBytes : 0) + (c == last ? kFftBufferBytes : 0);
        auto* rings = reinterpret_cast<int16_t*> (regions[c] + offset);
        offset += STFT::kBytes;
        // The inner min keeps the unsigned difference from wrapping, so a region with no room left
        // yields 0 textures.
        num_textures_ = static_cast<int32_t> (std::min<size_t> (FrameTransformation::kMaxNumTextures,
                                                                (bytes - std::min (bytes, offset)) / kTextureBytes));
        float* textures[FrameTransformation::kMaxNumTextures] {};
        for (int32_t t = 0; t < num_textures_; ++t)
            textures[t] = reinterpret_cast<float*> (regions[c] + offset + (size_t) t * kTextureBytes);
        frame_transformation_[c].Init (textures, num_textures_, STFT::kFftSize);
        stft_[c].Init (&fft_, fft_in, fft_out, rings, lut_sine_window_4096, &frame_transformation_[c]);
    }
}

void PhaseVocoder::Process (const Parameters&, const FloatFrame* input, FloatFrame* output, size_t size)
{
    for (int32_t c = 0; c < num_channels_; ++c)
        stft_[c].Process (&input[0].l + c, &output[0].l + c, size, 2);
    if (num_channels_ == 1)
        for (size_t i = 0; i < size; ++i)
            output[i].r = output[i].l;
}

void PhaseVocoder::Buffer (const Parameters& parameters, stmlib::Random& random)
{
    for (int32_t c = 0; c < num_channels_; ++c)
        stft_[c].Buffer (parameters, random);
}
} // namespace clouds

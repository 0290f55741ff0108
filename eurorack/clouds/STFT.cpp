#include "eurorack/clouds/STFT.h"

#include "eurorack/stmlib/Dsp.h"

#include <algorithm>

namespace clouds
{
void STFT::Init (FFT* fft, float* fft_in, float* fft_out, int16_t* rings, const float* window,
                 FrameTransformation* transformation)
{
    fft_ = fft;
    fft_in_ = fft_in;
    fft_out_ = fft_out;
    analysis_ = rings;
    synthesis_ = rings + kRingSize;
    window_ = window;
    transformation_ = transformation;
    Reset();
}

void STFT::Reset()
{
    std::fill (analysis_, analysis_ + kRingSize, int16_t { 0 });
    std::fill (synthesis_, synthesis_ + kRingSize, int16_t { 0 });
    write_ = 0;
    read_ = 0;
    // The first frame, ready after one hop, ends with the newest sample and is
    // played from the read position it has reached then.
    analysis_start_ = (kHop - kFftSize + kRingSize) % kRingSize;
    synthesis_start_ = kHop;
    samples_since_frame_ = 0;
    frames_produced_ = 0;
    frames_processed_ = 0;
    if (transformation_ != nullptr)
        transformation_->Reset();
}

void STFT::Process (const float* input, float* output, size_t size, size_t stride)
{
    for (size_t i = 0; i < size; ++i)
    {
        analysis_[write_] = stmlib::TruncateToShort (input[i * stride] * 32768.0f);
        output[i * stride] = static_cast<float> (synthesis_[read_]) * (1.0f / 16384.0f);
        write_ = write_ + 1 == kRingSize ? 0 : write_ + 1;
        read_ = read_ + 1 == kRingSize ? 0 : read_ + 1;
        if (++samples_since_frame_ == kHop)
        {
            samples_since_frame_ = 0;
            ++frames_produced_;
        }
    }
}

void STFT::Buffer (const Parameters& parameters, stmlib::Random& random)
{
    if (frames_produced_ == frames_processed_)
        return;
    // Frames that waited too long are overwritten in the rings: skip to the newest.
    const uint32_t late = frames_produced_ - frames_processed_ - 1;
    if (late > 0)
    {
        const auto skip = static_cast<int32_t> (std::min<uint32_t> (late, kRingSize)) * kHop;
        analysis_start_ = (analysis_start_ + skip) % kRingSize;
        synthesis_start_ = (synthesis_start_ + skip) % kRingSize;
        frames_processed_ = frames_produced_ - 1;
    }

    for (int32_t i = 0; i < kFftSize; ++i)
        fft_in_[i] = static_cast<float> (analysis_[(analysis_start_ + i) % kRingSize]) * window_[i];
    fft_->Direct (fft_in_, fft_out_);
    if (transformation_ != nullptr)
        transformation_->Process (parameters, fft_out_, random);
    fft_->Inverse (fft_out_, fft_in_);

    // The inverse gives N/2 times the frame; with the window applied twice and four
    // frames overlapping (power-complementary: the squares add up to 2), 1/8192
    // and the output's 2^-14 bring an unchanged spectrum back at unity gain.
    for (int32_t i = 0; i < kFftSize; ++i)
    {
        const float v = fft_in_[i] * window_[i] * (1.0f / 8192.0f);
        int16_t& s = synthesis_[(synthesis_start_ + i) % kRingSize];
        s = stmlib::TruncateToShort (i < kFftSize - kHop ? static_cast<float> (s) + v : v);
    }
    analysis_start_ = (analysis_start_ + kHop) % kRingSize;
    synthesis_start_ = (synthesis_start_ + kHop) % kRingSize;
    ++frames_processed_;
}
} // namespace clouds

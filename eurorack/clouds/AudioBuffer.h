#pragma once

#include "eurorack/clouds/MuLaw.h"
#include "eurorack/clouds/Parameters.h"
#include "eurorack/stmlib/Dsp.h"

#include <cstddef>
#include <cstdint>

namespace clouds
{
/** Circular recording buffer of one channel. The last 8 samples of the region
    mirror the first 8, so an interpolator may read up to 3 samples past any
    position inside the usable length without wrapping. Freezing stops the head
    and captures the next 256 input samples into the tail; writing resumes by
    cross-fading from that tail into the live input. Each freeze fills the tail
    afresh, and the fade reads only what this freeze put there. */
template <Resolution resolution>
class AudioBuffer
{
public:
    static constexpr int32_t kGuard = 8;
    static constexpr int32_t kTailSize = 256;

    /** Takes over a region of `bytes` bytes and fills it with silence. */
    void Init (void* region, size_t bytes, int16_t* tail)
    {
        samples_ = static_cast<int16_t*> (region);
        bytes_ = static_cast<uint8_t*> (region);
        quantization_error_ = 0.0f;
        const auto capacity = static_cast<int32_t> (resolution == RESOLUTION_16_BIT ? bytes / 2 : bytes);
        size_ = capacity - kGuard;
        Clear (capacity);
        write_head_ = 0;
        tail_ = tail;
        crossfade_counter_ = 0;
        take_length_ = 0;
        frozen_ = false;
    }

    /** Records one block of one channel, read from in[k * stride]. */
    void WriteFade (const float* in, int frames, int stride, bool write);

    /** The sample at index i (0 .. size + 7) as a 16-bit value. */
    int16_t Read (int32_t i) const;

    int32_t size() const { return size_; }
    int32_t head() const { return write_head_; }
    void set_head (int32_t head) { write_head_ = head; }

private:
    void Clear (int32_t capacity);
    void Store (int32_t i, int16_t s);

    int16_t* samples_;
    uint8_t* bytes_;
    float quantization_error_;
    int32_t size_;
    int32_t write_head_;
    int16_t* tail_;
    int32_t crossfade_counter_;
    int32_t take_length_; // tail entries this freeze recorded, when writing resumed
    bool frozen_;         // the last block was frozen
};

template <Resolution resolution>
inline void AudioBuffer<resolution>::Clear (int32_t capacity)
{
    for (int32_t i = 0; i < capacity; ++i)
    {
        if constexpr (resolution == RESOLUTION_16_BIT)
            samples_[i] = 0;
        else
            bytes_[i] = kMuLawSilence;
    }
}

template <Resolution resolution>
inline void AudioBuffer<resolution>::Store (int32_t i, int16_t s)
{
    if constexpr (resolution == RESOLUTION_16_BIT)
        samples_[i] = s;
    else
        bytes_[i] = MuLawEncode (s);
}

template <Resolution resolution>
inline int16_t AudioBuffer<resolution>::Read (int32_t i) const
{
    if constexpr (resolution == RESOLUTION_16_BIT)
        return samples_[i];
    else
        return lut_ulaw[bytes_[i]];
}

template <Resolution resolution>
inline void AudioBuffer<resolution>::WriteFade (const float* in, int frames, int stride, bool write)
{
    if (! write)
    {
        // Frozen: the head stays; the first samples after the freeze fill the tail,
        // from its start, so that no earlier freeze's audio is left in this one's.
        if (! frozen_)
        {
            frozen_ = true;
            crossfade_counter_ = 0;
        }
        for (int k = 0; k < frames && crossfade_counter_ < kTailSize; ++k)
            tail_[crossfade_counter_++] = stmlib::TruncateToShort (in[k * stride] * 32767.0f);
        return;
    }

    if (frozen_)
    {
        frozen_ = false;
        take_length_ = crossfade_counter_;
    }

    if (resolution == RESOLUTION_16_BIT && crossfade_counter_ == 0
        && write_head_ >= kGuard && write_head_ < size_ - frames)
    {
        for (int k = 0; k < frames; ++k)
            samples_[write_head_++] = stmlib::TruncateToShort (in[k * stride] * 32767.0f);
        return;
    }

    for (int k = 0; k < frames; ++k)
    {
        float x = in[k * stride];
        if (crossfade_counter_ > 0)
        {
            const int32_t c = --crossfade_counter_;
            // The tail is read forward from entry 1 up to the last one this freeze
            // recorded (entry 255 after a full one); at c = 0 the weight is 0. The count
            // starts at take_length_ (at most kTailSize), so the entry lies inside the tail.
            const int32_t entry = take_length_ - c;
            if (c > 0 && entry > 0 && entry < kTailSize)
            {
                const float frozen = static_cast<float> (tail_[entry]) / 32768.0f;
                x += (frozen - x) * static_cast<float> (c) / 256.0f;
            }
        }
        const int16_t s = stmlib::TruncateToShort (x * 32768.0f);
        Store (write_head_, s);
        if (write_head_ < kGuard)
            Store (write_head_ + size_, s);
        if (++write_head_ >= size_)
            write_head_ = 0;
    }
}
} // namespace clouds


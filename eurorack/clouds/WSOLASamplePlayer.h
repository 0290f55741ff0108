/*
 * Plays a recording at a speed independent of its pitch, as interleaved stereo. Play mixes the two
 * windows and schedules one whenever the other passes its middle. Scheduling takes the
 * correlator's match as the new start and sets out the next search, which LoadCorrelator then
 * feeds with sign bits. The search has to finish before the new window reaches its own middle, or
 * the following one starts from whatever match the correlator holds by then.
 */
#pragma once

#include "eurorack/clouds/AudioBuffer.h"
#include "eurorack/clouds/Correlator.h"
#include "eurorack/clouds/Parameters.h"
#include "eurorack/clouds/Window.h"
#include "eurorack/stmlib/Units.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace clouds
{
/** Time stretching by waveform-similarity overlap-add: two triangular windows
    alternate, each new one placed where its start best matches the continuation of
    the previous one (found by the correlator, which the processor's Prepare runs). */
class WSOLASamplePlayer
{
public:
    void Init (Correlator* correlator, int32_t num_channels)
    {
        correlator_ = correlator;
        windows_[0].Init();
        windows_[1].Init();
        window_size_ = 2048;
        num_channels_ = num_channels;
        // Nothing to load until the first scheduled window has set out a search.
        correlator_loaded_ = true;
        pitch_ = 0.0f;
        target_pitch_ = 0.0f;
        target_size_ = 0.5f;
        position_ = 0.0f;
        pitch_ratio_ = 1.0f;
        elapsed_ = 0;
        envelope_ = 0.0f;
        scan_rate_ = 0.5f;
        search_source_ = 0;
        search_target_ = 0;
    }

    template <Resolution resolution>
    void Play (const AudioBuffer<resolution>* buffers, const Parameters& parameters, float* out, size_t size)
    {
        // Counts calls, and is raised before the trigger test so that the division below gets at
        // least 1.
        ++elapsed_;
        if (parameters.trigger)
        {
            // The sweep lasts about as long as the gap between the last two triggers: 50 calls
            // give a rate of 0.02, which takes 50 calls to reach 1. The clamp keeps it between 10
            // and 10000 calls.
            scan_rate_ = std::clamp (1.0f / static_cast<float> (elapsed_), 0.0001f, 0.1f);
            elapsed_ = 0;
            envelope_ = 0.0f;
        }
        envelope_ = std::min (1.0f, envelope_ + scan_rate_);
        // A trigger sweeps from the oldest material towards the position.
        position_ = parameters.position + (1.0f - parameters.position) * (1.0f - envelope_);
        target_pitch_ = parameters.pitch;
        target_size_ = parameters.size;

        if (correlator_ == nullptr)
        {
            std::fill (out, out + 2 * size, 0.0f);
            return;
        }
        // Holds after Init: window 0 starts the alternation, and window 1 is left idle so that it
        // cannot ask for a successor yet.
        if (windows_[0].done() && windows_[1].done())
        {
            ScheduleAlignedWindow (buffers, &windows_[0]);
            windows_[1].Init();
        }

        for (size_t t = 0; t < size; ++t)
        {
            float* frame = out + 2 * t;
            frame[0] = frame[1] = 0.0f;
            windows_[0].OverlapAdd (buffers, frame, num_channels_);
            if (windows_[0].NeedsNext())
                ScheduleAlignedWindow (buffers, &windows_[1]);
            windows_[1].OverlapAdd (buffers, frame, num_channels_);
            if (windows_[1].NeedsNext())
            {
                // Window 0 has already had its turn in this frame, so the restarted one gets its
                // first frame here. Its gain is still 0, but its phase must advance in step with
                // window 1.
                ScheduleAlignedWindow (buffers, &windows_[0]);
                windows_[0].OverlapAdd (buffers, frame, num_channels_);
            }
        }
    }

    /** Reads the sign bits the correlator compares; once per scheduled window. */
    template <Resolution resolution>
    void LoadCorrelator (const AudioBuffer<resolution>* buffers)
    {
        if (correlator_loaded_ || correlator_ == nullptr)
            return;
        // Bits are spaced wider than samples, and wider still for long windows, to limit their
        // number: at ratio 1, 2048 samples use a step of 1.25 and 4096 samples a step of 2.5, both
        // giving 1638 bits before the cap.
        const float step = std::max (1.25f, pitch_ratio_)
                           * std::clamp (static_cast<float> (window_size_) / 2048.0f, 1.0f, 2.0f);
        const auto increment = static_cast<int32_t> (step * 65536.0f);
        int32_t bits = static_cast<int32_t> ((static_cast<int64_t> (window_size_) << 16) / increment);
        bits = std::min (bits, Correlator::kSourceWords * 32);
        const int32_t destination_bits = std::min (2 * bits, (Correlator::kDestinationWords - 1) * 32);
        // The source starts at the centre of the window just scheduled, where its successor will
        // fade in. The destination covers up to two windows around the target, so that the source
        // can slide across it.
        ReadSignBits (buffers, search_source_, increment, bits, correlator_->source());
        ReadSignBits (buffers, search_target_ - window_size_, increment, destination_bits, correlator_->destination());
        // A zero word past the destination bits, for the last shifted read.
        correlator_->destination()[(destination_bits + 31) / 32] = 0;
        // Window::Start expects a centre, so half a window is added to the destination's first
        // sample.
        correlator_->StartSearch (bits, search_target_ + window_size_ / 2 - window_size_, increment);
        correlator_loaded_ = true;
    }

    bool correlator_loaded() const { return correlator_loaded_; }

private:
    template <Resolution resolution>
    void ScheduleAlignedWindow (const AudioBuffer<resolution>* buffers, Window* window)
    {
        const int32_t buffer_size = buffers[0].size();
        const int32_t start = correlator_->best_match();
        // Uses the size and ratio the search was loaded with. They change only after this, so a
        // new pitch or size is heard from the next window on.
        window->Start (buffer_size, start, window_size_, static_cast<int32_t> (pitch_ratio_ * 65536.0f));

        // Glides by at most 12 semitones per window: going from 0 to 24 takes two.
        pitch_ += std::clamp (target_pitch_ - pitch_, -12.0f, 12.0f);
        pitch_ratio_ = stmlib::RatioFromSemitones (pitch_);
        // Size 1 gives 4096 samples; size 0 is 60 semitones, or five octaves, lower and gives 128.
        const float target_size = 4096.0f * stmlib::RatioFromSemitones ((target_size_ - 1.0f) * 60.0f);
        const float difference = target_size - static_cast<float> (window_size_);
        // Moves 1/32 of the way, so 2048 heading for 4096 becomes 2112, rounded down to a multiple
        // of 4.
        if (std::abs (difference) > 64.0f)
            window_size_ = static_cast<int32_t> (static_cast<float> (window_size_) + difference / 32.0f) & ~3;

        search_source_ = start;
        const float w = static_cast<float> (window_size_);
        // The range the position control can reach back: at pitch 0, a buffer of 65536 and a
        // window of 2048 leave 65536 - 4096 - 4096 = 57344. With nothing left, the target stays
        // one window behind the head.
        float available = static_cast<float> (buffer_size) - 2.0f * w * stmlib::RatioFromSemitones (-pitch_) - 2.0f * w;
        if (available < 1.0f)
            available = 0.0f;
        search_target_ = buffers[0].head() - window_size_ - static_cast<int32_t> (available * position_);
        correlator_loaded_ = false;
    }

    template <Resolution resolution>
    void ReadSignBits (const AudioBuffer<resolution>* buffers, int32_t start, int32_t increment,
                       int32_t bits, uint32_t* words)
    {
        const int32_t size = buffers[0].size();
        int64_t phase = 0;
        uint32_t word = 0;
        for (int32_t b = 0; b < bits; ++b)
        {
            // The start may be negative, hence the second remainder. i + 1 can equal size, so the
            // buffer must answer that index.
            const int32_t i = static_cast<int32_t> (((start + (phase >> 16)) % size + size) % size);
            const float f = static_cast<float> (phase & 0xFFFF) / 65536.0f;
            float sum = 0.0f;
            for (int32_t c = 0; c < num_channels_; ++c)
            {
                const auto a = static_cast<float> (buffers[c].Read (i));
                const auto n = static_cast<float> (buffers[c].Read (i + 1));
                sum += a + (n - a) * f;
            }
            word = (word << 1) | (sum > 0.0f ? 1u : 0u);
            if ((b & 31) == 31)
            {
                words[b >> 5] = word;
                word = 0;
            }
            phase += increment;
        }
        // The earliest sample sits in the top bit, so a partial word is shifted up to match: 1638
        // bits leave 6, moved up by 26.
        if ((bits & 31) != 0)
            words[bits >> 5] = word << (32 - (bits & 31));
    }

    Correlator* correlator_;
    Window windows_[2];
    int32_t window_size_;
    int32_t num_channels_;
    bool correlator_loaded_;
    float pitch_;
    float target_pitch_;
    float target_size_;
    float position_;
    float pitch_ratio_;
    int32_t elapsed_;
    float envelope_;
    float scan_rate_;
    int32_t search_source_;
    int32_t search_target_;
};
} // namespace clouds

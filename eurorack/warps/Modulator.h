#pragma once

#include "eurorack/stmlib/Random.h"
#include "eurorack/warps/Oscillator.h"
#include "eurorack/warps/Parameters.h"
#include "eurorack/warps/QuadratureNetwork.h"
#include "eurorack/warps/QuadratureOscillator.h"
#include "eurorack/warps/SampleRateConverter.h"
#include "eurorack/warps/SaturatingAmplifier.h"
#include "eurorack/warps/ShortFrame.h"
#include "eurorack/warps/Vocoder.h"
#include "eurorack/warps/XmodAlgorithm.h"

#include <cstddef>

namespace warps
{
/** The cross-modulation engine at 96 kHz: cross-modulation algorithms at six times
    the rate, the 20-band vocoder, or the frequency shifter. It has no constructor:
    its host zero-fills its storage, seeds random_ and calls Init, then writes the
    public fields between blocks. */
class Modulator
{
public:
    static constexpr size_t kMaxBlockSize = 96;
    static constexpr size_t kOversampling = 6;

    void Init (float sampleRate) noexcept;

    /** At most 96 frames, a multiple of 12 when the vocoder may run; out may be in. */
    void Process (const ShortFrame* input, ShortFrame* output, size_t size) noexcept;

    template <XmodAlgorithm a, XmodAlgorithm b>
    void ProcessXmod (float balance_start, float balance_end, float parameter_start, float parameter_end,
                      const float* in_1, const float* in_2, float* out, size_t size) noexcept;

    bool bypassed_;
    bool easter_egg_;
    Parameters parameters_;
    Parameters last_parameters_;
    stmlib::Random random_;

private:
    void ProcessEasterEgg (const ShortFrame* input, ShortFrame* output, size_t size) noexcept;
    /** The cross-modulation carrier of a shape (sine, triangle or saw) into out. Every
        shape's oscillator runs all the time, so that a new shape fades in over 15 ms from the
        old one, each settled at the same note. */
    void RenderXmodCarrier (int shape, float note, float* out, size_t size) noexcept;
    /** Picks the vocoder's carrier, 0 the external one through its input stage or the
        oscillator of a shape (1 saw, 2 pulse, 3 noise), starting a 15 ms fade from the old one
        when it changes (a change during a fade waits for its end). True while the external
        carrier is heard, fades or is asked for: the carrier input is then that carrier. */
    bool SelectVocoderCarrier (int shape) noexcept;
    /** The carrier picked, faded from the old one, into out; the oscillators take the carrier
        input as modulation unless it is the external carrier. */
    void RenderVocoderCarrier (bool external, const int16_t* frames, float* out, size_t size) noexcept;
    /** out = from + (out - from) x the fade's gain, the fade having `left` of its samples to run. */
    static void CrossFade (const float* from, float* out, int32_t& left, size_t size) noexcept;

    using XmodFn = void (Modulator::*) (float, float, float, float, const float*, const float*, float*, size_t);
    static const XmodFn xmod_table_[6];

    SaturatingAmplifier input_amps_[2];
    static constexpr int kXmodShapes = 3;
    static constexpr int32_t kCarrierFadeSamples = 1440;
    Oscillator xmod_carrier_oscs_[kXmodShapes];
    float xmod_fade_buffer_[2][kMaxBlockSize];
    int32_t xmod_shape_;     // the shape heard, -1 until the first block
    int32_t xmod_fade_from_; // the shape fading out
    int32_t xmod_fade_left_; // samples of the fade still to run
    static constexpr int kVocoderShapes = 3;
    Oscillator vocoder_carrier_oscs_[kVocoderShapes];
    float vocoder_fade_buffer_[kMaxBlockSize];
    float vocoder_external_[kMaxBlockSize];
    float no_modulation_[kMaxBlockSize];
    int32_t vocoder_shape_;          // the carrier heard (0 external), -1 until the first block
    int32_t vocoder_fade_from_;      // the carrier fading out
    int32_t vocoder_fade_left_;      // samples of the fade still to run
    float vocoder_external_drive_;   // the external carrier's drive, kept while it fades out
    QuadratureOscillator shift_osc_;
    SampleRateConverter<SAMPLE_RATE_CONVERSION_DIRECTION_UP, 6, 48> upsampler_[2];
    SampleRateConverter<SAMPLE_RATE_CONVERSION_DIRECTION_DOWN, 6, 48> downsampler_;
    Vocoder vocoder_;
    QuadratureNetwork carrier_hilbert_;
    QuadratureNetwork signal_hilbert_;
    float fm_buffer_[kMaxBlockSize];
    float channel_buffer_[3][kMaxBlockSize];
    float oversampled_[2][kMaxBlockSize * kOversampling];
    float feedback_;
};
} // namespace warps

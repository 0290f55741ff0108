#pragma once

#include "eurorack/stmlib/Dsp.h"
#include "eurorack/stmlib/Resources.h"

namespace stmlib
{
/** Frequency ratio of a pitch interval, quantised to 1/256 semitone; -128 <= semitones < 128. */
inline float RatioFromSemitones (float semitones) noexcept
{
    const float pitch = ClampIndex (semitones + 128.0f, 0.0f, 255.999f);
    const int integral = static_cast<int> (pitch);
    const float fractional = pitch - static_cast<float> (integral);
    return lut_pitch_ratio_high[integral] * lut_pitch_ratio_low[static_cast<int> (fractional * 256.0f)];
}
} // namespace stmlib

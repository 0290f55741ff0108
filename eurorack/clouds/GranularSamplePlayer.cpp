/*
 * Turns the parameters and a head position into the start call for one grain. Size and pitch ratio
 * come first because together they limit how close to the head the grain may begin.
 */
#include "eurorack/clouds/GranularSamplePlayer.h"

#include "eurorack/stmlib/Units.h"

namespace clouds
{
void GranularSamplePlayer::ScheduleGrain (Grain* grain, const Parameters& parameters, int32_t pre_delay,
                                          int32_t buffer_size, int32_t buffer_head, GrainQuality quality,
                                          stmlib::Random& random)
{
    float grain_size = stmlib::LookupLinear (lut_grain_size, parameters.size, 256.0f);
    const float ratio = stmlib::RatioFromSemitones (parameters.pitch);
    const float inverse = stmlib::RatioFromSemitones (-parameters.pitch);

    const float pan = 0.5f + parameters.stereoSpread * (random.NextFloat() - 0.5f);
    float gain_l, gain_r;
    if (num_channels_ == 1)
    {
        // Equal power: sin and cos of pan x pi/2.
        gain_l = stmlib::LookupLinear (lut_sin, pan, 256.0f);
        // Starting 256 entries later shifts the phase a quarter cycle, so the same pan index
        // yields the cosine.
        const auto& cosine = *reinterpret_cast<const float (*)[1025]> (lut_sin + 256);
        gain_r = stmlib::LookupLinear (cosine, pan, 256.0f);
    }
    else if (pan < 0.5f)
    {
        // Stereo is balanced instead: pan 0.25 gives gains 1.0 and 0.5.
        gain_l = 1.0f;
        gain_r = 2.0f * pan;
    }
    else
    {
        gain_l = 2.0f * (1.0f - pan);
        gain_r = 1.0f;
    }

    // A transposed-up grain never reads more than a quarter of the buffer.
    if (ratio > 1.0f)
        grain_size = std::min (grain_size, 0.25f * static_cast<float> (buffer_size) * inverse);

    // Far enough behind the head that the play head never overtakes the recording.
    const float eaten_by_play = grain_size * ratio;
    // At position 1, start is buffer_size - grain_size, so a moving head reaches first_sample only
    // as the grain ends.
    const float available = static_cast<float> (buffer_size) - eaten_by_play - grain_size;
    const auto start = static_cast<int32_t> (parameters.position * available + eaten_by_play);

    int32_t first_sample = (buffer_head + buffer_size - start) % buffer_size;
    if (first_sample < 0)
        first_sample += buffer_size;
    const int32_t size = static_cast<int32_t> (grain_size) & ~1;
    // The ratio is passed as 16.16 fixed point: 1.5 becomes 98304.
    grain->Start (pre_delay, first_sample, size, static_cast<int32_t> (ratio * 65536.0f),
                  parameters.granular.windowShape, gain_l, gain_r, quality);
    // Play divides by this running average, which moves a tenth of the way per grain.
    grain_size_hint_ += (grain_size - grain_size_hint_) * 0.1f;
}
} // namespace clouds

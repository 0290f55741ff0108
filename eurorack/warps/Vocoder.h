#pragma once

#include "eurorack/warps/FilterBank.h"

#include <cstddef>

namespace warps
{
/** Twenty-band channel vocoder: the modulator's band levels imposed on the carrier's
    bands, optionally shifted across bands, then limited. */
class Vocoder
{
public:
    struct Follower
    {
        float attack;
        float decay;
        float envelope;
        float peak;
        float freeze;
    };

    struct BandGain
    {
        float carrier;  // constant term
        float vocoder;  // envelope term
    };

    void Init (float sampleRate) noexcept;

    /** count is a multiple of 12, at most 96; out may be the carrier array. */
    void Process (const float* modulator, const float* carrier, float* out, size_t size) noexcept;

    /** 0..1; above 0.995 the band envelopes hold. */
    void set_release (float release) noexcept { release_ = release; }
    /** 0..1; 0.5 leaves every band on its own. */
    void set_formant_shift (float shift) noexcept { formant_shift_ = shift; }

    const FilterBank& modulator_filter_bank() const noexcept { return modulator_filter_bank_; }
    const Follower& follower (int band) const noexcept { return follower_[band]; }

private:
    void ComputeGains() noexcept;

    float release_;
    float formant_shift_;
    BandGain previous_gain_[kNumBands];
    BandGain gain_[kNumBands];
    float tmp_[FilterBank::kMaxBlock];
    FilterBank modulator_filter_bank_;
    FilterBank carrier_filter_bank_;
    float limiter_level_;
    Follower follower_[kNumBands];
};
} // namespace warps

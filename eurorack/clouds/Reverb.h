#pragma once

#include "eurorack/clouds/DelayLineEngine.h"
#include "eurorack/clouds/Frame.h"

#include <cstddef>
#include <cstdint>

namespace clouds
{
/** Small reverb: four input all-passes into a figure-eight loop of all-passes and
    delays, stored as 16-bit words with 12 fractional bits. */
class Reverb
{
public:
    static constexpr int32_t kRingSize = 16384;
    static constexpr size_t kBytes = kRingSize * sizeof (int16_t);

    /** Clears the ring and sets the oscillators, diffusion and low-pass; the loop
        low-pass states are kept. */
    void Init (int16_t* ring);

    void set_amount (float amount) { amount_ = amount; }
    void set_input_gain (float gain) { input_gain_ = gain; }
    void set_time (float time) { time_ = time; }
    void set_diffusion (float diffusion) { diffusion_ = diffusion; }
    void set_lp (float lp) { low_pass_ = lp; }

    void Process (FloatFrame* frames, size_t count);

private:
    DelayLineEngine<int16_t, kRingSize> engine_;
    float amount_;
    float input_gain_;
    float time_;
    float diffusion_;
    float low_pass_;
    float low_pass_state_1_;
    float low_pass_state_2_;
};
} // namespace clouds

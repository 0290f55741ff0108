#pragma once

#include "fast_math.h"

namespace cycfi::q
{
// One-pole follower with separate attack and release times, used to
// turn the gate's on/off value into a click-free gain.
class ar_envelope_follower
{
public:
    ar_envelope_follower (double attack_seconds, double release_seconds, double sps)
        : attack (fast_exp3 (float (-2.0 / (attack_seconds * sps)))),
          release (fast_exp3 (float (-2.0 / (release_seconds * sps))))
    {
    }

    float operator() (float s)
    {
        const float coeff = (s > y) ? attack : release;
        y = flush_tiny ((y - s) * coeff + s);
        return y;
    }

private:
    float attack;
    float release;
    float y = 0.0f;
};
} // namespace cycfi::q

#pragma once

#include "eurorack/clouds/DelayLineEngine.h"
#include "eurorack/clouds/Frame.h"

#include <cstddef>

namespace clouds
{
/** Four all-passes per channel that smear the grain cloud. */
class Diffuser
{
public:
    static constexpr int32_t kRingSize = 2048;
    static constexpr size_t kBytes = kRingSize * sizeof (float);

    void Init (float* ring) { engine_.Init (ring); }
    void set_amount (float amount) { amount_ = amount; }
    void Process (FloatFrame* frames, size_t count);

private:
    DelayLineEngine<float, kRingSize> engine_;
    float amount_;
};
} // namespace clouds

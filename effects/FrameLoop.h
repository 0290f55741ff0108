#pragma once

#include "effects/DitherSeeds.h"

namespace kestrun::airwindows::detail
{

// The per-frame frame of a port whose algorithm turns each guarded input pair
// into an output pair: reads both inputs of a frame before writing either
// output (the channels may be processed in place), then dithers (float) or
// steps the seeds (double). Does nothing for frames <= 0.
template <typename Sample, typename Algorithm>
void processFrames (Sample** inputs, Sample** outputs, int frames, DitherSeeds& seeds, Algorithm&& algorithm)
{
    if (frames <= 0)
        return;

    const Sample* inL = inputs[0];
    const Sample* inR = inputs[1];
    Sample* outL = outputs[0];
    Sample* outR = outputs[1];

    for (int i = 0; i < frames; ++i)
    {
        double left = DitherSeeds::guard (static_cast<double> (inL[i]), seeds.left);
        double right = DitherSeeds::guard (static_cast<double> (inR[i]), seeds.right);
        algorithm (left, right);
        DitherSeeds::store (outL[i], left, seeds.left);
        DitherSeeds::store (outR[i], right, seeds.right);
    }
}

} // namespace kestrun::airwindows::detail

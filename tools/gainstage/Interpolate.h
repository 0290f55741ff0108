#pragma once

#include <vector>

namespace trl::gainstage
{
/** A signal at `factor` times its rate, by a Kaiser-windowed sinc over 16 samples on either
    side, cut at the signal's own Nyquist frequency; the first output sample is the first input
    sample. */
std::vector<float> upsample (const std::vector<float>& x, int factor);
} // namespace trl::gainstage

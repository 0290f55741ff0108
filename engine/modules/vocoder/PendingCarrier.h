#pragma once

#include "engine/ProcessContext.h"

#include <algorithm>

namespace trl::vocoder
{
/** Stands in for the eight-note carrier synth until it is available: the synth-played
    carriers (SUPERSAW, CHORD) are silent. Same calls as the synth. */
enum class PendingCarrierKind
{
    saw,
    pulse,
    supersaw
};

struct PendingCarrier
{
    void prepare (double) noexcept {}
    void update (const ProcessContext&, PendingCarrierKind, int, float, float) noexcept {}
    void render (float* out, int n) noexcept
    {
        if (n > 0)
            std::fill (out, out + n, 0.0f);
    }
};
} // namespace trl::vocoder

#pragma once

#include "engine/DspBasics.h"

#include <algorithm>
#include <cmath>

namespace trl
{
/** A choice that cross-fades from the old option to the new one over the switch fade (15 ms),
    linearly, so that moving it never steps the sound. A new choice that comes while a fade runs
    waits for its end. */
class ChoiceFade
{
public:
    void prepare (double sampleRate) noexcept { length = std::max (1, (int) std::lround (fadeSeconds * sampleRate)); }

    /** Takes the choice at once. */
    void jump (int choice) noexcept
    {
        shown = from = choice;
        left = 0;
    }

    /** Heads for choice; returns true when a fade starts from `previous()` to it. */
    bool set (int choice) noexcept
    {
        if (choice == shown || left > 0)
            return false;
        from = shown;
        shown = choice;
        left = length;
        return true;
    }

    int current() const noexcept { return shown; }
    int previous() const noexcept { return from; }
    bool fading() const noexcept { return left > 0; }

    /** The new option's share of the next sample, 0..1; 1 when no fade runs. */
    float next() noexcept
    {
        if (left <= 0)
            return 1.0f;
        --left;
        return 1.0f - (float) left / (float) length;
    }

private:
    int shown = 0, from = 0, left = 0, length = 1;
};
} // namespace trl

#pragma once

#include "engine/SmoothedTarget.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace trl
{
/** How long a control glides to a new setting, so that automation does not click. */
inline constexpr double glideSeconds = 0.02;

/** The steps, in samples, in which a glide reaches what reads its value once per call. */
inline constexpr int glideStep = 8;

/** A control value that glides to each new setting over a fixed ramp: linearly (levels,
    amounts, pans) or by a constant factor per sample (frequencies). The first setting
    after a prepare or reset is taken at once; a setting that stays where it is is handed
    on exactly as it was set, so a steady control gives the same output as an unsmoothed one. */
template <typename Value = float, typename SmoothingType = juce::ValueSmoothingTypes::Linear>
class Glide
{
public:
    /** Ramps of `seconds` at the rate; the next setting is taken at once. */
    void prepare (double sampleRate, double seconds = glideSeconds) noexcept
    {
        value.reset (std::max (0, (int) std::floor (seconds * sampleRate)));
        primed = false;
    }

    /** The next setting is taken at once. */
    void reset() noexcept { primed = false; }

    /** Heads for v; within an epsilon of the present target nothing changes. */
    void set (Value v) noexcept
    {
        // A factor cannot take a value from or to zero (or across it): such a value is taken at once.
        if constexpr (std::is_same_v<SmoothingType, juce::ValueSmoothingTypes::Multiplicative>)
            if (! (v > Value (0)) || ! (value.getCurrentValue() > Value (0)))
            {
                jump (v);
                return;
            }
        if (primed)
            setTargetApprox (value, v);
        else
            jump (v);
    }

    /** Takes v at once. */
    void jump (Value v) noexcept
    {
        value.setCurrentAndTargetValue (v);
        primed = true;
    }

    /** The value of the next sample. */
    Value next() noexcept { return value.getNextValue(); }

    /** The value after n more samples. */
    Value skip (int n) noexcept { return value.skip (n); }

    bool moving() const noexcept { return value.isSmoothing(); }
    Value target() const noexcept { return value.getTargetValue(); }

private:
    juce::SmoothedValue<Value, SmoothingType> value;
    bool primed = false;
};

using FrequencyGlide = Glide<float, juce::ValueSmoothingTypes::Multiplicative>;

/** Calls `run (start, length)` over a block: in one go while none of the glides moves, and
    in steps of glideStep samples while any does, so that what reads its controls once per
    call hears them glide. `run` advances the glides by the step's length itself. */
template <typename Run, typename... Glides>
void inGlideSteps (int numSamples, Run&& run, const Glides&... glides)
{
    for (int start = 0; start < numSamples;)
    {
        const int n = (glides.moving() || ...) ? std::min (glideStep, numSamples - start) : numSamples - start;
        run (start, n);
        start += n;
    }
}
} // namespace trl

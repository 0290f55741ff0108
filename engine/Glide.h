#pragma once

#include "engine/SmoothedTarget.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace trl
{
/** How long a control's ramp to a new setting lasts, so that automation does not click
    (its follower adds a quarter). */
inline constexpr double glideSeconds = 0.02;

/** How long a control takes from a step to its new setting: the ramp and its follower. */
inline constexpr double glideArrivalSeconds = glideSeconds * 1.25;

/** The steps, in samples, in which a glide reaches what reads its value once per call. */
inline constexpr int glideStep = 8;

/** A control value that glides to each new setting over a fixed ramp: linearly (levels,
    amounts, pans) or by a constant factor per sample (frequencies). A second ramp, a quarter
    as long, follows the first, so that a setting that comes while it glides (automation
    sends one every block) bends its course instead of kinking it; a single step arrives in
    five quarters of the ramp, on an S-shaped path, never faster than the ramp. The first setting
    after a prepare or reset is taken at once; a setting that stays where it is is handed
    on exactly as it was set, so a steady control gives the same output as an unsmoothed one. */
template <typename Value = float, typename SmoothingType = juce::ValueSmoothingTypes::Linear>
class Glide
{
public:
    /** A ramp of `seconds` at the rate, and its follower; the next setting is taken at once. */
    void prepare (double sampleRate, double seconds = glideSeconds) noexcept
    {
        const int steps = std::max (0, (int) std::floor (seconds * sampleRate));
        lead.reset (steps);
        value.reset (steps / 4);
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
            setTargetApprox (lead, v);
        else
            jump (v);
    }

    /** Takes v at once. */
    void jump (Value v) noexcept
    {
        lead.setCurrentAndTargetValue (v);
        value.setCurrentAndTargetValue (v);
        primed = true;
    }

    /** The value of the next sample. */
    Value next() noexcept
    {
        if (lead.isSmoothing())
            setTargetApprox (value, lead.getNextValue());
        return value.getNextValue();
    }

    /** The value after n more samples. */
    Value skip (int n) noexcept
    {
        if (! moving())
            return value.getCurrentValue();
        for (int i = 1; i < n; ++i)
            next();
        return next();
    }

    bool moving() const noexcept { return lead.isSmoothing() || value.isSmoothing(); }
    Value target() const noexcept { return lead.getTargetValue(); }

private:
    juce::SmoothedValue<Value, SmoothingType> lead, value;
    bool primed = false;
};

using FrequencyGlide = Glide<float, juce::ValueSmoothingTypes::Multiplicative>;

/** Calls `run (start, length)` over a block: in one go while none of the glides moves, and
    in steps of `step` samples while any does, so that what reads its controls once per
    call hears them glide. `run` advances the glides by the step's length itself. */
template <int step = glideStep, typename Run, typename... Glides>
void inGlideSteps (int numSamples, Run&& run, const Glides&... glides)
{
    for (int start = 0; start < numSamples;)
    {
        const int n = (glides.moving() || ...) ? std::min (step, numSamples - start) : numSamples - start;
        run (start, n);
        start += n;
    }
}

/** Runs a two-channel filter in place over a block, its cutoff set from the glide before
    every step (once for the block while the glide rests). */
template <typename Filter, typename Cutoff>
void filterGliding (Filter& filter, Cutoff& cutoff, float* left, float* right, int numSamples)
{
    inGlideSteps (numSamples, [&] (int start, int n)
    {
        filter.setCutoffFrequency (cutoff.skip (n));
        for (int i = start; i < start + n; ++i)
        {
            left[i] = filter.processSample (0, left[i]);
            right[i] = filter.processSample (1, right[i]);
        }
    }, cutoff);
}
} // namespace trl

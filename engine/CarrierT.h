/*
 * Turns the held notes or the detected pitch into gate, frequency and level targets, and follows
 * them sample by sample into a mono buffer. prepare comes first, since it gives the gates their
 * ramp length and the oscillators their rate; update then sets targets for a block and render
 * moves towards them. Both work on the same slots, detune ratios and unison count without locking,
 * so they must not run at the same time.
 */
#pragma once

#include "engine/Oscillator.h"
#include "engine/ProcessContext.h"
#include "engine/SmoothedTarget.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace trl
{
/** The sound of the carrier synth. */
enum class CarrierKind
{
    saw = 0,
    pulse = 1,
    supersaw = 2,
};

/** Small polyphonic carrier for the vocoder and the talkbox: plays up to N held
    MIDI notes (the lowest), or one note at the detected pitch when none is held,
    each with up to five detuned oscillators, a glide and a 10 ms gate. The sum is
    normalised by the number of oscillators sounding. */
template <int N>
class CarrierT
{
public:
    static constexpr int unisonMax = 5;

    struct Note
    {
        Oscillator oscillators[unisonMax];
        // A multiplicative ramp cannot pass through zero; the 8 Hz floor in update keeps its
        // targets above it.
        juce::SmoothedValue<float, juce::ValueSmoothingTypes::Multiplicative> frequency { 220.0f };
        juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> gain { 0.0f };
    };

    /** Sets the rate, clears the glide and restarts the oscillators at fixed phases. */
    void prepare (double rate)
    {
        sampleRate = rate;
        const int gateSteps = (int) std::floor (0.01 * rate);
        for (int j = 0; j < N; ++j)
        {
            auto& note = notes[j];
            note.frequency.reset (0);
            note.frequency.setCurrentAndTargetValue (220.0f);
            note.gain.reset (gateSteps);
            note.gain.setCurrentAndTargetValue (0.0f);
            for (int k = 0; k < unisonMax; ++k)
            {
                note.oscillators[k].setSampleRate (rate);
                // Spreads the starting phases so that the oscillators do not begin aligned; slot
                // 3, oscillator 4 gives 1.418, wrapped to 0.418.
                const double phase = 0.29 * j + 0.137 * k;
                note.oscillators[k].setPhase01 (phase - std::floor (phase));
            }
        }
        // A negative time differs from a real glide setting, so the next update sets the glide
        // length.
        glideSeconds = -1.0;
        level.reset (gateSteps);
        level.setCurrentAndTargetValue (1.0f);
    }

    /** Chooses the notes and the sound for the next block. */
    void update (const ProcessContext& context, CarrierKind newKind, int octaveShift, float detuneCents, float glideMs) noexcept
    {
        kind = newKind;

        if (std::abs (glideMs * 0.001 - glideSeconds) > 1e-6)
        {
            glideSeconds = glideMs * 0.001;
            for (auto& note : notes)
            {
                // reset jumps the smoother to its target, so the sounding pitch is read first and
                // put back, and the new glide starts from there. A glide of 250 ms at 48 kHz takes
                // 12000 steps.
                const float now = note.frequency.getCurrentValue();
                note.frequency.reset ((int) std::floor (glideSeconds * sampleRate));
                note.frequency.setCurrentAndTargetValue (now);
            }
        }

        float chosen[static_cast<std::size_t> (N)] {};
        int m = 0;
        if (context.heldCount <= 0)
        {
            // A zero, negative, NaN or infinite pitch leaves m at 0, and all gates then close.
            if (context.pitchHz > 0.0f && std::isfinite (context.pitchHz))
                chosen[m++] = context.pitchHz;
        }
        else
        {
            for (int i = 0; i < std::min (context.heldCount, N); ++i)
            {
                const int noteNumber = std::clamp (context.heldNotes[i], 0, 127);
                chosen[m++] = (float) (440.0 * std::pow (2.0, (noteNumber - 69) / 12.0));
            }
        }

        // At least 1, so that the level below never divides by zero when no note is chosen.
        activeNotes = std::max (1, m);
        unison = kind == CarrierKind::supersaw ? 5 : (kind == CarrierKind::saw && detuneCents > 0.01f ? 2 : 1);

        const auto shape = kind == CarrierKind::pulse ? Oscillator::Shape::pulse : Oscillator::Shape::saw;
        const float shift = (float) std::pow (2.0, octaveShift);
        const float highest = (float) (0.4 * sampleRate);
        for (int j = 0; j < N; ++j)
        {
            auto& note = notes[j];
            setTargetApprox (note.gain, j < m ? 1.0f : 0.0f);
            if (j < m)
            {
                // The octave shift comes before the limits, 8 Hz to 19200 Hz at 48 kHz; the inner
                // max keeps the upper bound from falling below the lower one.
                const float f = std::clamp (chosen[j] * shift, 8.0f, std::max (8.0f, highest));
                // A silent slot has no pitch to glide from, so it starts on the new one; a
                // sounding slot glides. Slots from m up keep their frequency target while they
                // fade out.
                if (note.gain.getCurrentValue() <= 0.0f)
                    note.frequency.setCurrentAndTargetValue (f);
                else
                    setTargetApprox (note.frequency, f);
            }
            for (auto& oscillator : note.oscillators)
                oscillator.setShape (shape);
        }

        // Spreads the oscillators evenly in cents: at 20 cents, five sit at -20, -10, 0, 10 and
        // 20, and two at -20 and 20. A single oscillator skips the formula, which would divide by
        // zero.
        for (int i = 0; i < unisonMax; ++i)
            detuneRatios[i] = unison == 1 ? 1.0f
                                          : (float) std::pow (2.0, (2.0 * i / (unison - 1) - 1.0) * detuneCents / 1200.0);

        // Scales by the root of the oscillator count: four supersaw notes make 20 oscillators and
        // a level of about 0.224.
        setTargetApprox (level, 1.0f / std::sqrt ((float) (unison * activeNotes)));
    }

    /** Writes n mono samples, overwriting the buffer. */
    void render (float* out, int n) noexcept
    {
        if (n <= 0)
            return;
        std::fill (out, out + n, 0.0f);

        for (auto& note : notes)
        {
            // Only a slot that has finished fading is skipped; one still closing must run on to
            // its end.
            if (! note.gain.isSmoothing() && note.gain.getTargetValue() <= 0.0f)
                continue;
            for (int s = 0; s < n; ++s)
            {
                const float f = note.frequency.getNextValue();
                const float v = note.gain.getNextValue();
                float sum = 0.0f;
                for (int i = 0; i < unison; ++i)
                {
                    note.oscillators[i].setFrequency (f * detuneRatios[i]);
                    sum += note.oscillators[i].next();
                }
                out[s] += v * sum;
            }
        }

        // Applied after the notes are summed, so that the level ramp advances once per sample and
        // not once per note.
        for (int s = 0; s < n; ++s)
            out[s] *= level.getNextValue();
    }

    CarrierKind currentKind() const noexcept { return kind; }
    int unisonCount() const noexcept { return unison; }
    int noteCount() const noexcept { return activeNotes; }
    float levelTarget() const noexcept { return level.getTargetValue(); }

private:
    Note notes[static_cast<std::size_t> (N)];
    float detuneRatios[unisonMax] {};
    CarrierKind kind = CarrierKind::saw;
    double sampleRate = 44100.0;
    double glideSeconds = -1.0;
    int unison = 1;
    int activeNotes = 1;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> level { 1.0f };
};
} // namespace trl

#include "engine/pitch/PitchEngine.h"
#include "engine/pitch/Scales.h"

#include "engine/ModuleRecord.h"

#include <algorithm>
#include <cmath>

namespace trl
{
namespace
{
constexpr int whammy = static_cast<int> (ModuleId::whammy);
enum WhammySlot { whamAmount = 0, whamPosition, whamGlide, whamCurve };
} // namespace

void PitchEngine::handleMidi (const juce::MidiBuffer& midi) noexcept
{
    for (const auto event : midi)
    {
        if (event.numBytes < 3)
            continue;
        const int status = event.data[0] & 0xf0;
        const int note = event.data[1] & 0x7f;
        const int velocity = event.data[2] & 0x7f;

        if (status == 0x90 && velocity > 0)
        {
            if (heldCount < maxHeld && std::find (heldNotes, heldNotes + heldCount, note) == heldNotes + heldCount)
                heldNotes[heldCount++] = note;
            lastNote = note;
            lastVelocity = (float) velocity / 127.0f;
        }
        else if (status == 0x80 || status == 0x90)
        {
            int* found = std::find (heldNotes, heldNotes + heldCount, note);
            if (found != heldNotes + heldCount)
                *found = heldNotes[--heldCount];
            if (note == lastNote)
                lastNote = heldCount > 0 ? heldNotes[heldCount - 1] : -1;
        }
        else if (status == 0xb0 && (note == 123 || note == 120)) // all notes off, all sound off
        {
            heldCount = 0;
            lastNote = -1;
        }
    }
    std::sort (heldNotes, heldNotes + heldCount);
}

float PitchEngine::computeShift (float hz, int numSamples) noexcept
{
    const int mode = juce::jlimit (0, 3, rounded (value (pMode)));
    const float transpose = value (pPitch) + value (pFine) * 0.01f;

    const bool voiced = hz > 0.0f;
    const int unvoicedBefore = unvoicedSamples;
    const float noteBefore = inputNote; // the last voiced chunk's
    if (voiced)
    {
        inputNote = 12.0f * std::log2 (hz / 440.0f) + 69.0f;
        if (unvoicedSamples > (int) (0.08 * sampleRate))
            onsetSamples = 0;
        unvoicedSamples = 0;
    }
    else
    {
        unvoicedSamples = std::min (unvoicedSamples + numSamples, unvoicedLimit);
    }
    // The correction to a note; with the quality off it lands late, and a vibrato is carried across.
    if (lowLatency)
        vibratoAhead.push (voiced, inputNote, numSamples);
    const auto towards = [this] (float note) { return lowLatency ? vibratoAhead.correctionTo (note) : note - inputNote; };

    // Glide: 0.5 ms at 0, 600.5 ms at 10, on a square law.
    const float glide = value (pGlide);
    const float x = glide < 0.0f ? 0.0f : std::min (glide, 10.0f) / 10.0f;
    const float ms = 600.0f * x * x + 0.5f;
    if (std::abs (ms - glideMs) > 0.01f)
    {
        glideMs = ms;
        restartRamp (correction, (int) std::floor (ms * 0.001 * sampleRate));
    }

    // While unvoiced the correction keeps gliding where it went, for 150 ms; in TUNE to the
    // smallest correction of the note's last 50 ms. A voice that glides off its note into a
    // consonant makes its correction grow on the way, and that growth belongs to the glide,
    // not the note.
    const int holdLimit = (int) (0.15 * sampleRate);
    const bool holding = unvoicedSamples < holdLimit;
    if (! voiced && unvoicedBefore == 0)
    {
        lastCorrection = correction.getTargetValue();
        heldCorrection = mode == 1 ? settledCorrection() : lastCorrection;
        recentCount = 0;
    }
    // It moves there over the first 20 ms of the gap, not at once: the voice's tail may still
    // be sounding in the shifter.
    const float moved = std::min (1.0f, (float) unvoicedSamples / (float) (0.02 * sampleRate));
    const auto hold = [this, holding, moved] { return holding ? lastCorrection + (heldCorrection - lastCorrection) * moved : 0.0f; };

    // The note the correction aims at, to tell a new note from the voice moving about one.
    constexpr float noAim = -1000.0f;
    float aim = voiced || holding ? shiftAim : noAim;

    float target = 0.0f;
    switch (mode)
    {
        case 1: // TUNE
        {
            uint16_t set = 0;
            if (rounded (value (pKeySource)) == 1 && heldCount > 0)
                for (int i = 0; i < heldCount; ++i)
                    set = (uint16_t) (set | scales::noteBit (heldNotes[i]));
            else
                set = scales::scaleMask (rounded (value (pKey)), rounded (value (pScale)));

            if (! voiced)
            {
                target = hold();
                break;
            }
            const int m = scales::nearest (set, inputNote);
            // A voice that comes back from a gap elsewhere than it left is a note of its own and
            // takes its nearest scale note: the hysteresis is for a voice moving about its note.
            const bool newAfterGap = unvoicedBefore > 0 && std::abs (inputNote - noteBefore) > tuneHysteresis;
            if (tuneTarget == -1 || ! scales::inMask (set, tuneTarget) || newAfterGap)
            {
                tuneTarget = m;
            }
            else if (m != tuneTarget)
            {
                // The sung note must pass the midpoint by the hysteresis to change the target.
                const float midpoint = (float) (tuneTarget + m) * 0.5f;
                const float d = m > tuneTarget ? inputNote - midpoint : midpoint - inputNote;
                if (d >= tuneHysteresis)
                    tuneTarget = m;
            }
            if (tuneTarget != lastTarget)
            {
                lastTarget = tuneTarget;
                onsetSamples = 0;
            }
            target = towards ((float) tuneTarget);
            // The first reading after a gap on another note than the hold aimed at: the
            // held correction lets go, and the new note's correction starts from the voice
            // as sung, as after a long silence.
            if (unvoicedBefore > 0 && unvoicedBefore < holdLimit && (float) tuneTarget != shiftAim)
                correction.setCurrentAndTargetValue (0.0f);
            aim = (float) tuneTarget;
            break;
        }
        case 2: // ROBOT: note 72 plus the rounded "pitch" and the "fine" cents
            target = voiced ? towards ((float) rounded (value (pPitch)) + 72.0f - transpose + value (pFine) * 0.01f) : hold();
            if (voiced)
                aim = (float) rounded (value (pPitch)) + 72.0f + value (pFine) * 0.01f - transpose;
            break;
        case 3: // MIDI
            if (lastNote >= 0)
                target = voiced ? towards ((float) lastNote) : hold();
            aim = lastNote >= 0 ? (float) lastNote : noAim;
            break;
        default: // TRANSPOSE
            aim = 0.0f;
            break;
    }
    correction.setTargetValue (target);
    const float corrected = correction.skip (numSamples);
    if (voiced && mode == 1)
        rememberTarget (target, aim, numSamples);

    float bend = 0.0f;
    if (isOn (pWhamOn))
    {
        float p = juce::jlimit (0.0f, 1.0f, slot (whammy, whamPosition) * 0.01f);
        switch (rounded (slot (whammy, whamCurve)))
        {
            case 1: p = 1.0f - (1.0f - p) * (1.0f - p); break; // FAST
            case 2: p = p * p; break;                          // SLOW
            default: break;                                    // LINEAR
        }
        bend = p * slot (whammy, whamAmount);
        const float diveMs = std::max (slot (whammy, whamGlide), 0.5f);
        if (std::abs (diveMs - diveGlideMs) > 0.01f)
        {
            diveGlideMs = diveMs;
            restartRamp (diveShift, (int) std::floor (diveMs * 0.001 * sampleRate));
        }
    }
    diveShift.setTargetValue (bend);
    const float dive = diveShift.skip (numSamples);

    onsetSamples = std::min (onsetSamples + numSamples, unvoicedLimit);

    float total = heldShift;
    const float aimed = aim + transpose + dive;
    if (! isOn (pFreeze))
    {
        total = (transpose + corrected) + dive;
        heldShift = total;
        newNote = std::abs (aimed - (shiftAim + aimShift)) > 0.2f;
        shiftAim = aim;
        aimShift = transpose + dive;
    }
    else
    {
        newNote = false;
    }

    const bool shown = unvoicedSamples == 0;
    displayInputNote.store (shown ? inputNote : 0.0f, std::memory_order_relaxed);
    displayOutputNote.store (shown ? inputNote + total : 0.0f, std::memory_order_relaxed);
    return total;
}

void PitchEngine::rememberTarget (float target, float aim, int numSamples) noexcept
{
    // A note of its own starts the record afresh.
    if (recentCount > 0 && recentTargets[(size_t) recentHead].aim != aim)
        recentCount = 0;
    recentHead = (recentHead + 1) % (int) recentTargets.size();
    recentTargets[(size_t) recentHead] = { target, numSamples, aim };
    recentCount = std::min (recentCount + 1, (int) recentTargets.size());
}

float PitchEngine::settledCorrection() const noexcept
{
    if (recentCount == 0)
        return correction.getTargetValue();
    const int window = (int) (0.05 * sampleRate);
    float best = recentTargets[(size_t) recentHead].value;
    for (int k = 0, samples = 0, at = recentHead; k < recentCount && samples < window; ++k)
    {
        const auto& r = recentTargets[(size_t) at];
        if (std::abs (r.value) < std::abs (best))
            best = r.value;
        samples += r.samples;
        at = (at + (int) recentTargets.size() - 1) % (int) recentTargets.size();
    }
    return best;
}
} // namespace trl

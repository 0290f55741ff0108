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

float PitchEngine::pitchAtShifter (float hz, int numSamples) noexcept
{
    following = false;
    if (lowLatency || rounded (value (pMode)) != 1)
        return hz;
    // The tracker's frames reach up to its report delay past the shifter's audio: a voice
    // it no longer reads may still sound there, and is followed while it does.
    if (hz <= 0.0f)
    {
        float heard = followedHz > 0.0f && followedSamples < reportDelay ? periodNear (followedHz, numSamples) : 0.0f;
        if (heard > 0.0f && std::abs (std::log2 (heard / readHz)) > 2.0f / 12.0f)
            heard = 0.0f; // no farther than two semitones from the last reading
        followedHz = heard;
        followedSamples += numSamples;
        following = heard > 0.0f;
        return heard;
    }
    const float heard = periodNear (hz, numSamples);
    followedHz = readHz = heard > 0.0f ? heard : hz;
    followedSamples = 0;
    return followedHz;
}

float PitchEngine::periodNear (float hz, int numSamples) noexcept
{
    if (hz < (float) pitchFloorHz || voiceInput.empty())
        return 0.0f;
    constexpr double reach = 1.122462048309373; // two semitones either way of the reading
    constexpr double clearPeriod = 0.85;        // the least correlation of two periods with the next two
    const double period = sampleRate / hz;
    const int lo = (int) std::floor (period / reach), hi = (int) std::ceil (period * reach);
    const int length = (int) std::lround (2.0 * period);
    const int span = length + hi + 2;
    const int back = reportDelay - numSamples / 2; // the chunk's middle, before the newest input
    if (lo < 4 || span > (int) periodSpan.size() || span / 2 > back)
        return 0.0f;

    const int mask = (int) voiceInput.size() - 1;
    const int first = voiceInputWrite + numSamples - 1 - back - span / 2;
    for (int i = 0; i < span; ++i)
        periodSpan[(size_t) i] = voiceInput[(size_t) ((first + i) & mask)];
    // Two periods against the next two, around the middle.
    const auto correlation = [this, span, length] (int lag) {
        const float* a = periodSpan.data() + (span - length - lag) / 2;
        const float* b = a + lag;
        float ab[4] {}, aa[4] {}, bb[4] {}; // four lanes, summed at the end
        int i = 0;
        for (; i + 4 <= length; i += 4)
            for (int j = 0; j < 4; ++j)
            {
                ab[j] += a[i + j] * b[i + j];
                aa[j] += a[i + j] * a[i + j];
                bb[j] += b[i + j] * b[i + j];
            }
        for (; i < length; ++i)
        {
            ab[0] += a[i] * b[i];
            aa[0] += a[i] * a[i];
            bb[0] += b[i] * b[i];
        }
        const double x = (double) ab[0] + ab[1] + ab[2] + ab[3];
        const double ea = (double) aa[0] + aa[1] + aa[2] + aa[3], eb = (double) bb[0] + bb[1] + bb[2] + bb[3];
        return ea > 0.0 && eb > 0.0 ? x / std::sqrt (ea * eb) : 0.0;
    };
    // Every step-th lag first, then each lag about the best of them.
    const int step = std::max (1, (int) (period / 100.0));
    int bestLag = lo;
    double best = -1.0;
    for (int lag = lo; lag <= hi; lag += step)
        if (const double r = correlation (lag); r > best)
        {
            best = r;
            bestLag = lag;
        }
    if (bestLag == lo || bestLag + step > hi)
        return 0.0f; // the period lies farther off
    for (int lag = std::max (lo + 1, bestLag - step + 1), to = std::min (hi - 1, bestLag + step - 1); lag <= to; ++lag)
        if (const double r = correlation (lag); r > best)
        {
            best = r;
            bestLag = lag;
        }
    if (best < clearPeriod)
        return 0.0f;
    const double before = correlation (bestLag - 1), after = correlation (bestLag + 1);
    const double bend = before - 2.0 * best + after;
    const double at = bestLag + (bend < 0.0 ? std::clamp (0.5 * (before - after) / bend, -1.0, 1.0) : 0.0);
    return (float) (sampleRate / at);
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
            else if (m != tuneTarget && ! following)
            {
                // The sung note must pass the midpoint by the hysteresis to change the target;
                // a voice followed past the tracker's last reading is leaving its note, not
                // going to another.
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

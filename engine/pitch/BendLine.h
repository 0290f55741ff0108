#pragma once

#include "engine/pitch/RbVoice.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace trl
{
/** Takes the fast part of a voice's shift off its shifter, so that a correction
    that swings about 0 (a singer's vibrato centred on the note) does not make the
    shifter cross scale 1 back and forth.

    A short delay on the voice's input, moved every sample, bends the audio by what
    the shifter does not take: a vibrato run in reverse. The shifter takes the slow
    part of the shift. That part keeps to one side of 1 and goes over to the other
    only when the voice's mean offset does, or when the line would run out of reach;
    going up it waits at 1 until the audio inside the shifter has left at 1. It
    follows the shift closely where the shift moves far (new notes, glides) and
    slowly where it swings, leaning so that the line comes back to its centre. It
    changes only on the audio a shifter block's scale reaches (`RbVoice::reachBack`),
    and the line bends each sample by the shift less the scale the shifter gives that
    sample, so the two together are always the shift (as far as the line reaches). */
class BendLine
{
public:
    /** Allocates. The voice is prepared: its block size and the lead of its scale
        changes are read from it. */
    void prepare (double rate, const RbVoice& voice);
    void reset() noexcept;

    /** Samples the line delays by at its centre: its part of the latency. */
    int centreDelay() const noexcept { return centre; }

    /** The next chunk's shift in semitones, belonging to the chunk's last sample, and
        whether it aims at a new note (the voice moving about its note aims at the same). */
    void setShift (double semitones, int numSamples, bool newNote) noexcept;

    /** Bends the chunk of each channel in place. `toBlock` (0 to the shifter's block
        size less 1): samples from the chunk's start to where the shifter's next block
        begins. `take (offset, n, scale)` is called for each stretch of the chunk that
        the shifter is to take at one scale, in order. */
    template <class Take>
    void process (float* const* io, int channels, int numSamples, int toBlock, Take&& take) noexcept;

    /** Times the slow part went over from one side of 1 to the other. */
    int sideChanges() const noexcept { return changes; }

private:
    static constexpr double maxBendCents = 150.0; // the most the line bends by
    static constexpr double readingLead = 64.0;   // a chunk's shift belongs to its middle more than to its end

    void plan() noexcept;
    /** Where the stretch after the next block boundary begins, from now. */
    int nextPlan (int toBoundary) const noexcept;
    float shiftAt (double position) const noexcept;

    const RbVoice* voice = nullptr;

    std::array<std::vector<float>, 2> ring;
    std::vector<float> shifts; // the shift in cents of each input sample
    int mask = 0;
    int written = 0;           // ring position of the next input sample
    int toPlan = 0;            // samples to where the shifter's scale changes next
    int shiftsAhead = 0;       // shifts set beyond `written`
    double sampleRate = 48000.0;
    int blockSize = 512;
    int centre = 0;
    double nearest = 0.0, farthest = 0.0; // the delay's reach
    double dwell = 0.0;        // samples at 1 before the slow part may go above it

    double delay = 0.0;        // samples
    float lastShift = 0.0f;    // cents
    double shifterScale = 1.0;
    double shifterCents = 0.0;
    double slow = 0.0;         // cents, the shift's slow part
    double mean = 0.0;         // cents, the shift's mean offset, for the side
    double meanHalf = 0.0;     // its first stage
    double settleLeft = 0.0;   // samples a new note has still to settle
    double settleSum = 0.0;    // cents, the shifts since it began
    int settleCount = 0;
    double lastPlanned = 0.0;  // cents, the newest shift at the last plan
    bool noteMoved = false;    // since the last plan
    double lean = 0.0;         // cents, the integral part of the lean to the centre
    double drift = 0.0;        // ms, the line's mean offset
    double atOne = 0.0;        // samples the shifter has been at 1
    int side = 1;              // 1: at or above 1, -1: at or below
    int changes = 0;
};

template <class Take>
void BendLine::process (float* const* io, int channels, int numSamples, int toBlock, Take&& take) noexcept
{
    int from = 0;
    for (int i = 0; i < numSamples; ++i)
    {
        if (toPlan <= 0)
        {
            if (i > from)
                take (from, i - from, shifterScale);
            plan();
            toPlan = nextPlan (((toBlock - i) % blockSize + blockSize) % blockSize);
            from = i;
        }
        --toPlan;

        for (int c = 0; c < channels; ++c)
            ring[(size_t) c][(size_t) written] = io[c][i];

        // Four-point Lagrange interpolation at the delayed position.
        const double q = (double) written - delay;
        const double base = std::floor (q);
        const int n = (int) base;
        const float f = (float) (q - base);
        const float cm = -f * (f - 1.0f) * (f - 2.0f) * (1.0f / 6.0f);
        const float c0 = (f + 1.0f) * (f - 1.0f) * (f - 2.0f) * 0.5f;
        const float c1 = -(f + 1.0f) * f * (f - 2.0f) * 0.5f;
        const float c2 = (f + 1.0f) * f * (f - 1.0f) * (1.0f / 6.0f);
        for (int c = 0; c < channels; ++c)
        {
            const float* r = ring[(size_t) c].data();
            io[c][i] = cm * r[(n - 1) & mask] + c0 * r[n & mask] + c1 * r[(n + 1) & mask] + c2 * r[(n + 2) & mask];
        }

        // The sample read now is bent by its shift less the shifter's: the read
        // position moves on by that ratio.
        const double bend = std::clamp ((double) shiftAt (q - readingLead) - shifterCents, -maxBendCents, maxBendCents);
        delay = std::clamp (delay + 1.0 - std::exp2 (bend * (1.0 / 1200.0)), nearest, farthest);
        written = (written + 1) & mask;
    }
    shiftsAhead = std::max (0, shiftsAhead - numSamples);
    if (numSamples > from)
        take (from, numSamples - from, shifterScale);
}

inline float BendLine::shiftAt (double position) const noexcept
{
    const double base = std::floor (position);
    const int n = (int) base;
    const float f = (float) (position - base);
    const float a = shifts[(size_t) (n & mask)], b = shifts[(size_t) ((n + 1) & mask)];
    return a + f * (b - a);
}
} // namespace trl

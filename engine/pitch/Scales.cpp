/*
 * Turns a key and a scale into a 12-bit pitch-class set, then finds notes by testing candidates
 * against it. stepScale builds its set from the interval rows itself, while nearest takes whatever
 * set the caller has, such as one made from held notes. Nothing is kept between calls.
 */
#include "engine/pitch/Scales.h"

#include <cmath>
#include <cstdlib>

namespace trl::scales
{
namespace
{
constexpr int rows[numScales][13] = {
    { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, -1 }, // CHROMATIC
    { 0, 2, 4, 5, 7, 9, 11, -1 },                 // MAJOR
    { 0, 2, 3, 5, 7, 8, 10, -1 },                 // MINOR
    { 0, 2, 3, 5, 7, 8, 11, -1 },                 // HARM MINOR
    { 0, 2, 3, 5, 7, 9, 11, -1 },                 // MEL MINOR
    { 0, 2, 3, 5, 7, 9, 10, -1 },                 // DORIAN
    { 0, 1, 3, 5, 7, 8, 10, -1 },                 // PHRYGIAN
    { 0, 2, 4, 6, 7, 9, 11, -1 },                 // LYDIAN
    { 0, 2, 4, 5, 7, 9, 10, -1 },                 // MIXOLYDIAN
    { 0, 1, 3, 5, 6, 8, 10, -1 },                 // LOCRIAN
    { 0, 2, 4, 7, 9, -1 },                        // MAJ PENTA
    { 0, 3, 5, 7, 10, -1 },                       // MIN PENTA
    { 0, 3, 5, 6, 7, 10, -1 },                    // BLUES
};

// Semitones of the major-scale degrees 0 to 7.
constexpr int chromaticSteps[8] = { 0, 2, 4, 5, 7, 9, 11, 12 };
} // namespace

const int* scaleSteps (int scale) noexcept
{
    return rows[scale >= 0 && scale < numScales ? scale : 0];
}

uint16_t scaleMask (int key, int scale) noexcept
{
    uint16_t mask = 0;
    // noteBit wraps past the octave: key 9 with step 3 gives 12, which sets bit 0.
    for (const int* step = scaleSteps (scale); *step >= 0; ++step)
        mask = (uint16_t) (mask | noteBit (key + *step));
    return mask;
}

int nearest (uint16_t mask, float note) noexcept
{
    if ((mask & 0xfffu) == 0)
        return -1;
    const int b = (int) std::floor (note);
    int best = -1;
    float bestDistance = 0.0f;
    // Fourteen semitones in a row hold every pitch class, so a set that isn't empty always yields
    // a candidate.
    for (int candidate = b - 6; candidate <= b + 7; ++candidate)
    {
        if (! inMask (mask, candidate))
            continue;
        const float distance = std::abs ((float) candidate - note);
        if (best < 0 || distance < bestDistance)
        {
            best = candidate;
            bestDistance = distance;
        }
    }
    return best;
}

int stepScale (int key, int scale, int note, int degrees) noexcept
{
    if (scale == 0)
    {
        const int m = std::abs (degrees);
        // Nine degrees are one octave plus two steps, 12 + 4 = 16 semitones; negative degrees
        // mirror this, so -1 goes down 2.
        const int j = m < 7 ? chromaticSteps[m] : (m / 7) * 12 + chromaticSteps[m % 7];
        return degrees < 0 ? note - j : note + j;
    }

    const uint16_t mask = scaleMask (key, scale);
    int n = note;
    // Ends because every row contains step 0, so the mask is never empty. In C major, note 61
    // drops to 60, and two degrees up then give 64.
    while (! inMask (mask, n))
        --n;
    const int direction = degrees < 0 ? -1 : 1;
    for (int counted = 0; counted < std::abs (degrees);)
    {
        n += direction;
        if (inMask (mask, n))
            ++counted;
    }
    return n;
}
} // namespace trl::scales

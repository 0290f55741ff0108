#pragma once

#include <cstdint>

namespace trl::scales
{
/** Number of scales, in the order of the "scale" choices. */
constexpr int numScales = 13;

/** Semitone steps above the root of a scale, ascending and ended by -1.
    An index outside the table gives the chromatic row. */
const int* scaleSteps (int scale) noexcept;

/** Pitch-class set (bit k = pitch class k, C = 0) of a key and scale. */
uint16_t scaleMask (int key, int scale) noexcept;

/** Pitch class of a note, 0 to 11, also for negative notes. */
inline int pitchClass (int note) noexcept { return ((note % 12) + 12) % 12; }

/** The bit of a note's pitch class in a pitch-class set. */
inline uint16_t noteBit (int note) noexcept { return (uint16_t) (1u << (unsigned) pitchClass (note)); }

inline bool inMask (uint16_t mask, int note) noexcept { return (mask & noteBit (note)) != 0; }

/** The allowed note nearest to a note; of two equally near the lower wins;
    -1 for an empty set. */
int nearest (uint16_t mask, float note) noexcept;

/** The note a number of scale degrees away. A note off the scale counts from
    the scale note below it; the chromatic scale walks the major-scale intervals. */
int stepScale (int key, int scale, int note, int degrees) noexcept;
} // namespace trl::scales

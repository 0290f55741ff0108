#pragma once

#include <atomic>

namespace kestrun::unit
{
/** The voicing number, 1, 2 or 3; 0 counts as 1 where a unit is chosen. */
using Unit = int;

/** One voiced control: three rows (linked / left / right) of four columns
    (neutral value, then units 1 to 3). */
struct Entry
{
    enum Kind { factor = 0, offset = 1 };

    const char* key;
    const char* category;
    const char* engine;
    const char* engineParameter;
    int kind;
    double values[3][4];
};

struct Table
{
    const char* productName;
    const Entry* entries;
    int numEntries;
    bool linkDefault;
};

namespace tables::Trillith
{
    extern const Table table;
}

/** Entry indices of the product table, as the consumers address them. */
namespace entry
{
    enum : int
    {
        driveDrive = 0, distortDrive, filterCutoff, compThreshold, compRatio, compSidechain,
        deessThreshold, deessRelease, gateThreshold, gateRelease,
        eqLowFreq, eqLowGain, eqMidFreq, eqMidGain, eqHighFreq, eqHighGain,
        airAmount, chorusRate, chorusDepth, delayFeedback, delayTone,
        reverbDecay, reverbDamping, trimOutput
    };
}

/** The selected analog-unit voicing, read lock-free by the audio thread. */
struct UnitCharacter
{
    const Table* table = &tables::Trillith::table;
    std::atomic<int> unit { 1 };
    std::atomic<bool> linked { true };
};

/** Which row of an entry a lookup reads. */
enum class Use
{
    single, // one value for both channels: row 0 whatever the link flag says
    left,   // per channel: row 0 when linked, else row 1
    right   // per channel: row 0 when linked, else row 2
};

/** True when the table has the entry. */
bool hasEntry (const UnitCharacter* character, int index) noexcept;

/** The entry's neutral value: 1 for a factor, 0 for an offset. */
double neutralValue (const Entry& e) noexcept;

/** The voicing value v of an entry for the selected unit. Returns false, and leaves v
    alone, when the consumer must keep its value unchanged: no character, no such entry,
    or v is the entry's neutral value (also for a unit outside 1 to 3). */
bool lookup (const UnitCharacter* character, int index, Use use, double& v) noexcept;

/** Applies an entry to a control value: a factor multiplies, an offset adds, and the
    result is clamped to lo..hi. A neutral v leaves the value unchanged and unclamped. */
double applyToControl (const UnitCharacter* character, int index, double value,
                       double lo, double hi, Use use = Use::single) noexcept;

/** The entry read as decibels and turned into a gain (1 when neutral). */
double gainOf (const UnitCharacter* character, int index, Use use = Use::single) noexcept;

/** The processor's output trim: the gain form of "trim_output". */
inline double outputTrim (const UnitCharacter* character) noexcept
{
    return gainOf (character, entry::trimOutput);
}

} // namespace kestrun::unit

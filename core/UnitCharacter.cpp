/*
 * Holds the fixed voicing table and reads it for the selected unit. lookup is the gate for both
 * consumers: it tests the index and the unit, chooses a row from `use` and the link flag, and
 * returns false when the value should stay as it is. applyToControl then adds or multiplies and
 * clamps, while gainOf turns the value from decibels into a gain. The functions write no shared
 * state and take no lock.
 */
#include "core/UnitCharacter.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace kestrun::unit
{
namespace
{
    // An F row needs 1 in its first column and an O row 0, as neutralValue derives the neutral
    // value from the kind and lookup compares with that, not with the column.
    constexpr int F = Entry::factor;
    constexpr int O = Entry::offset;

    // Rows: linked / left / right; columns: neutral, unit 1, unit 2, unit 3.
#define KES_SAME(n, a, b, c) { { n, a, b, c }, { n, a, b, c }, { n, a, b, c } }

    // Consumers address rows by position, so the order must match the `entry` enum: compThreshold
    // is 3 and finds "comp_threshold". A row put in the middle shifts the later ones. Rows made
    // with KES_SAME give the same value linked or not.
    const Entry trillithEntries[] = {
        { "drive_drive", "sat.drive", "Drive", "Drive", O,
          { { 0, -0.116, -0.364, 0.042 }, { 0, -0.092, -0.418, 0.135 }, { 0, 0.051, -0.436, -0.031 } } },
        { "distort_drive", "sat.drive", "Distortion", "Input", O, KES_SAME (0, 0.13, 0.151, 0.068) },
        { "filter_cutoff", "eq.freq", "StateVariableTPT", "Cutoff", F, KES_SAME (1, 1.00289, 0.99773, 0.99423) },
        { "comp_threshold", "comp.threshold", "Compressor", "Threshold", O, KES_SAME (0, -0.203, 0.082, -0.007) },
        { "comp_ratio", "comp.ratio", "Compressor", "Ratio", F, KES_SAME (1, 1.00592, 1.00618, 1.00941) },
        { "comp_sidechain", "comp.sidechain", "Compressor", "Sidechain", F, KES_SAME (1, 0.99901, 1.02902, 0.98034) },
        { "deess_threshold", "comp.threshold", "DeEsser", "Threshold", O, KES_SAME (0, -0.078, -0.232, -0.002) },
        { "deess_release", "comp.time", "DeEsser", "Release", F, KES_SAME (1, 1.00793, 0.98423, 1.01123) },
        { "gate_threshold", "comp.threshold", "Gate", "Threshold", O, KES_SAME (0, 0.143, -0.067, 0.081) },
        { "gate_release", "comp.time", "Gate", "Release", F, KES_SAME (1, 0.96873, 0.99121, 0.9499) },
        { "eq_low_freq", "eq.freq", "Equaliser", "Low Freq", F,
          { { 1, 0.98502, 0.99908, 1.00069 }, { 1, 0.9852, 1.00022, 1.00316 }, { 1, 0.98467, 1.00107, 1.00265 } } },
        { "eq_low_gain", "eq.gain", "Equaliser", "Low Gain", F,
          { { 1, 1.01127, 0.97852, 1.00006 }, { 1, 1.01481, 0.98363, 1.00012 }, { 1, 1.00896, 0.9721, 1.00098 } } },
        { "eq_mid_freq", "eq.freq", "Equaliser", "Mid Freq", F,
          { { 1, 1.00678, 0.99939, 1 }, { 1, 1.00588, 1.00057, 1.00101 }, { 1, 1.00711, 0.99967, 0.99991 } } },
        { "eq_mid_gain", "eq.gain", "Equaliser", "Mid Gain", F,
          { { 1, 1.01568, 0.98755, 0.99927 }, { 1, 1.01612, 0.98296, 0.99521 }, { 1, 1.02178, 0.98851, 1.00425 } } },
        { "eq_high_freq", "eq.freq", "Equaliser", "High Freq", F,
          { { 1, 0.99368, 0.99955, 0.98719 }, { 1, 0.99222, 1.00021, 0.98607 }, { 1, 0.99507, 0.99828, 0.988 } } },
        { "eq_high_gain", "eq.gain", "Equaliser", "High Gain", F,
          { { 1, 0.9853, 0.98312, 0.99591 }, { 1, 0.98995, 0.98908, 0.99753 }, { 1, 0.98329, 0.98127, 0.99368 } } },
        { "air_amount", "eq.gain", "Air3", "Air", F, KES_SAME (1, 1.00378, 1.02538, 0.98259) },
        { "chorus_rate", "mod.rate", "ChorusEnsemble", "Speed", F, KES_SAME (1, 1.00072, 1.00159, 0.99955) },
        { "chorus_depth", "mod.depth", "ChorusEnsemble", "Range", F, KES_SAME (1, 0.99991, 1.0007, 1.00177) },
        { "delay_feedback", "mod.feedback", "PitchDelay", "Regen", F, KES_SAME (1, 1.00147, 0.99546, 0.99984) },
        { "delay_tone", "verb.damping", "PitchDelay", "Tone", F, KES_SAME (1, 0.99344, 1.01734, 1.00664) },
        { "reverb_decay", "verb.decay", "HallReverb", "Decay", F, KES_SAME (1, 0.99697, 1.01171, 1.00282) },
        { "reverb_damping", "verb.damping", "HallReverb", "Damping", F, KES_SAME (1, 1.03334, 0.99752, 0.97483) },
        { "trim_output", "trim", "Output", "Level", O, KES_SAME (0, 0, 0, 0) },
    };
#undef KES_SAME
} // namespace

namespace tables::Trillith
{
    // std::size keeps the count in step with the array, and hasEntry relies on it as the upper
    // bound.
    const Table table { "Trillith", trillithEntries, static_cast<int> (std::size (trillithEntries)), true };
}

bool hasEntry (const UnitCharacter* character, int index) noexcept
{
    return character != nullptr && character->table != nullptr && index >= 0
           && character->table->numEntries >= index + 1;
}

double neutralValue (const Entry& e) noexcept
{
    return e.kind == Entry::offset ? 0.0 : 1.0;
}

bool lookup (const UnitCharacter* character, int index, Use use, double& v) noexcept
{
    if (! hasEntry (character, index))
        return false;

    const auto& e = character->table->entries[index];
    // Loaded once, so the number tested is the one used as the column. Relaxed order is enough
    // because the atomic publishes no other data; the table is constant.
    const int u = character->unit.load (std::memory_order_relaxed);
    if (u < 1 || u > 3)
        return false;

    int row = 0;
    if (use != Use::single && ! character->linked.load (std::memory_order_relaxed))
        row = use == Use::left ? 1 : 2;

    const double value = e.values[row][u];
    // An exact comparison works because both sides are literals, not results of arithmetic.
    // "eq_mid_freq" for linked unit 3 is 1, so the consumer keeps its value.
    if (value == neutralValue (e))
        return false;
    v = value;
    return true;
}

double applyToControl (const UnitCharacter* character, int index, double value,
                       double lo, double hi, Use use) noexcept
{
    double v = 0.0;
    if (! lookup (character, index, use, v))
        return value;

    const double r = character->table->entries[index].kind == Entry::offset ? value + v : value * v;
    // With "comp_ratio", unit 3, a value of 20 becomes 20.1882; if `hi` is 20, the result is 20.
    return r < lo ? lo : std::min (r, hi);
}

double gainOf (const UnitCharacter* character, int index, Use use) noexcept
{
    double v = 0.0;
    // The divisor 20 is that of amplitude decibels, and the entry's kind is not consulted. A value
    // of 0.143 gives about 1.0166.
    return lookup (character, index, use, v) ? std::pow (10.0, v / 20.0) : 1.0;
}

} // namespace kestrun::unit

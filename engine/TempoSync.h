#pragma once

namespace trl::sync
{
/** A note length that a tempo-synced time can lock to. */
struct Division
{
    const char* label;
    double quarterNotes;
};

constexpr int divisionCount = 20;

/** Tempo divisions, longest first. */
inline constexpr Division table[divisionCount] = {
    { "8/1", 32.0 },           { "4/1", 16.0 },        { "2/1", 8.0 },       { "1/1", 4.0 },
    { "1/2 D", 3.0 },          { "1/2", 2.0 },         { "1/4 D", 1.5 },     { "1/2 T", 4.0 / 3.0 },
    { "1/4", 1.0 },            { "1/8 D", 0.75 },      { "1/4 T", 2.0 / 3.0 }, { "1/8", 0.5 },
    { "1/16 D", 0.375 },       { "1/8 T", 1.0 / 3.0 }, { "1/16", 0.25 },     { "1/32 D", 0.1875 },
    { "1/16 T", 1.0 / 6.0 },   { "1/32", 0.125 },      { "1/32 T", 1.0 / 12.0 }, { "1/64", 0.0625 },
};
} // namespace trl::sync

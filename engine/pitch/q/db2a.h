#pragma once

namespace cycfi::q::detail
{
constexpr int inv_db_table_size = 1201;

// 10^(k / 200) for k = 0 .. 1200: amplitudes of 0 to 120 dB in 0.1 dB steps.
extern const float (&inv_db_table)[inv_db_table_size];

// Decibels to amplitude by linear interpolation in the table.
inline float db2a (float db)
{
    if (db < 0.0f)
        return 1.0f / db2a (-db);
    if (! (db < 120.0f)) // also catches NaN
        return 1e6f;

    const float pos = db * 10.0f;
    const int index = int (pos);
    const float frac = pos - float (index);
    const float a = inv_db_table[index];
    const float b = inv_db_table[index + 1];
    return a + frac * (b - a);
}
} // namespace cycfi::q::detail

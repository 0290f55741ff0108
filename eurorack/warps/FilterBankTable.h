#pragma once

namespace warps
{
/** One band of the vocoder's filter bank: decimation, delay in band samples,
    post-gain, c0 and c1 of the two filter sections, and 0. */
using FilterBankRecord = float[8];

extern const FilterBankRecord fb__87_8000, fb_110_8000, fb_139_8000, fb_175_8000, fb_220_8000,
    fb_277_8000, fb_349_8000, fb_440_8000, fb_554_8000, fb_698_8000, fb_880_8000, fb_1109_8000,
    fb_1397_8000, fb_1760_32000, fb_2217_32000, fb_2794_32000, fb_3520_32000, fb_4435_32000,
    fb_5588_32000, fb_7040_96000;

inline constexpr int kNumBands = 20;

/** The 20 bands in order, 87 Hz to 7040 Hz. */
extern const float* const filter_bank_table[kNumBands];
} // namespace warps

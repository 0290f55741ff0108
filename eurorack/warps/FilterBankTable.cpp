/*
 * Holds the constants from which FilterBank::Init sets up the bands. A delay counts samples at the
 * band's own rate, so Init multiplies it by the decimation to compare bands. The two coefficient
 * pairs belong to two sections, each run twice in series, and the post-gain scales the result of
 * the four passes.
 */
#include "eurorack/warps/FilterBankTable.h"

namespace warps
{
// Runs as a low pass, whose gain at 0 Hz is 1 in each pass, so a post-gain of 1 suffices.
const FilterBankRecord fb__87_8000 = { 12, 110, 1.0f, -0.0702776611f, 0.0237423312f, -0.0403627641f, 0.0564182065f, 0 };
const FilterBankRecord fb_110_8000 = { 12, 306, 0.25f, -0.0933914781f, 0.0151849398f, -0.079310447f, 0.0129068121f, 0 };
const FilterBankRecord fb_139_8000 = { 12, 243, 0.25f, -0.117525391f, 0.0190918744f, -0.0998260826f, 0.0162362605f, 0 };
const FilterBankRecord fb_175_8000 = { 12, 192, 0.25f, -0.147840306f, 0.023990199f, -0.125610262f, 0.0204171706f, 0 };
const FilterBankRecord fb_220_8000 = { 12, 153, 0.25f, -0.185879603f, 0.0301228147f, -0.157989025f, 0.0256635956f, 0 };
const FilterBankRecord fb_277_8000 = { 12, 121, 0.25f, -0.233541578f, 0.0377864838f, -0.198601782f, 0.0322418474f, 0 };
const FilterBankRecord fb_349_8000 = { 12, 96, 0.25f, -0.293135911f, 0.0473398007f, -0.249458566f, 0.0404829867f, 0 };
// The sections peak on either side of the centre, near 478 and 405 Hz. At 440 Hz each pass gains
// about 1.41, the four together about 3.9, and the post-gain of 0.25 brings that back near 1.
const FilterBankRecord fb_440_8000 = { 12, 76, 0.25f, -0.367425203f, 0.0592091456f, -0.312992394f, 0.0507987402f, 0 };
const FilterBankRecord fb_554_8000 = { 12, 60, 0.25f, -0.459623486f, 0.0738891214f, -0.392087787f, 0.0637027547f, 0 };
const FilterBankRecord fb_698_8000 = { 12, 48, 0.25f, -0.573294222f, 0.0919305831f, -0.490047127f, 0.0798410997f, 0 };
const FilterBankRecord fb_880_8000 = { 12, 38, 0.25f, -0.712039828f, 0.113902539f, -0.610415876f, 0.100040808f, 0 };
const FilterBankRecord fb_1109_8000 = { 12, 30, 0.25f, -0.878781676f, 0.14029862f, -0.756512582f, 0.125397563f, 0 };
const FilterBankRecord fb_1397_8000 = { 12, 24, 0.25f, -0.93036288f, 0.157458901f, -1.07428324f, 0.171317533f, 0 };
// The 32 kHz bands share the centre-to-rate ratios, and so the coefficients, of bands 7 to 12.
const FilterBankRecord fb_1760_32000 = { 3, 76, 0.25f, -0.367425203f, 0.0592091456f, -0.312992394f, 0.0507987402f, 0 };
const FilterBankRecord fb_2217_32000 = { 3, 60, 0.25f, -0.459623486f, 0.0738891214f, -0.392087787f, 0.0637027547f, 0 };
const FilterBankRecord fb_2794_32000 = { 3, 48, 0.25f, -0.573294222f, 0.0919305831f, -0.490047127f, 0.0798410997f, 0 };
const FilterBankRecord fb_3520_32000 = { 3, 38, 0.25f, -0.712039828f, 0.113902539f, -0.610415876f, 0.100040808f, 0 };
const FilterBankRecord fb_4435_32000 = { 3, 30, 0.25f, -0.878781676f, 0.14029862f, -0.756512582f, 0.125397563f, 0 };
const FilterBankRecord fb_5588_32000 = { 3, 24, 0.25f, -0.93036288f, 0.157458901f, -1.07428324f, 0.171317533f, 0 };
// Runs as a high pass: at half the sample rate the four passes together leave about 0.32, which
// 3.08 lifts to about 1.
const FilterBankRecord fb_7040_96000 = { 1, 6, 3.08f, -0.408813566f, 0.151431113f, -0.541472256f, 0.641346335f, 0 };

// Position sets the filter form, low pass first and high pass last, and equal decimations must
// stay adjacent.
const float* const filter_bank_table[kNumBands] = {
    fb__87_8000, fb_110_8000, fb_139_8000, fb_175_8000, fb_220_8000, fb_277_8000, fb_349_8000,
    fb_440_8000, fb_554_8000, fb_698_8000, fb_880_8000, fb_1109_8000, fb_1397_8000, fb_1760_32000,
    fb_2217_32000, fb_2794_32000, fb_3520_32000, fb_4435_32000, fb_5588_32000, fb_7040_96000,
};
} // namespace warps

#pragma once

#include "eurorack/warps/Resources.h"

namespace warps
{
/** The quadrature oscillator's table pairs: sine, harmonics, buzzy (in-phase, quadrature). */
inline const float* const wav_table[6] = {
    wav_sine_i, wav_sine_q, wav_harmonics_i, wav_harmonics_q, wav_buzzy_i, wav_buzzy_q,
};
} // namespace warps

#pragma once

#include <cstdint>

namespace warps
{
/** The values a host writes between blocks. */
struct Parameters
{
    float channelDrive[2];     // carrier and modulator level; shifter: feedback and wet amount
    float modulationAlgorithm; // below 0.7 cross-modulation, from 0.7 the vocoder
    float modulationParameter; // timbre, formant shift or sideband balance
    float shiftAmount;         // 0.5 = no shift
    float shiftModulation;     // -1..1
    float phaseShift;          // external-carrier rotation in cycles
    float note;                // internal oscillator pitch, MIDI note
    int32_t carrierShape;      // 0 external carrier, 1..3 internal oscillator
};
} // namespace warps

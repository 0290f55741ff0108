#pragma once

// The live pitch shifter the voices use: the library's own where it has one,
// otherwise the compatible shifter built on the real-time stretcher.
#if __has_include(<rubberband/RubberBandLiveShifter.h>)
 #include <rubberband/RubberBandLiveShifter.h>
#else
 #include "engine/pitch/LiveShifterCompat.h"

namespace RubberBand
{
using RubberBandLiveShifter = trl::LiveShifterCompat;
}
#endif

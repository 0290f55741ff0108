#pragma once

// The live pitch shifter the voices use: Rubber Band 4's.
#include <rubberband/RubberBandLiveShifter.h>

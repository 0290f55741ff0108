#pragma once

#include "engine/ModuleRecord.h"

namespace trl
{
/** The FREQ SHIFT rack module: single-sideband shifter. */
class FreqShiftModule
{
public:
    static const ModuleInfo& info();
};
} // namespace trl

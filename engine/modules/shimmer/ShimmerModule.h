#pragma once

#include "engine/ModuleRecord.h"

namespace trl
{
/** The SHIMMER rack module: octave-up reverb glow. */
class ShimmerModule
{
public:
    static const ModuleInfo& info();
};
} // namespace trl

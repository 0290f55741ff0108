#pragma once

#include "engine/ModuleRecord.h"

namespace trl
{
/** The FILTER rack module: sweeping resonant filter. */
class FilterModule
{
public:
    static const ModuleInfo& info();
};
} // namespace trl

#pragma once

#include "engine/ModuleRecord.h"

namespace trl
{
/** The CRUSH rack module: bits and sample rate. */
class CrushModule
{
public:
    static const ModuleInfo& info();
};
} // namespace trl

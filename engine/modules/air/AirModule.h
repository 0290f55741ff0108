#pragma once

#include "engine/ModuleRecord.h"

namespace trl
{
/** The AIR rack module: air-band lift. */
class AirModule
{
public:
    static const ModuleInfo& info();
};
} // namespace trl

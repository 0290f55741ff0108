#pragma once

#include "engine/ModuleRecord.h"

namespace trl
{
/** The DISTORT rack module: five analog-style drives. */
class DistortModule
{
public:
    static const ModuleInfo& info();
};
} // namespace trl

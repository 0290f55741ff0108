#pragma once

#include "engine/ModuleRecord.h"

namespace trl
{
/** The REVERB rack module: deep vocal hall. */
class ReverbModule
{
public:
    static const ModuleInfo& info();
};
} // namespace trl

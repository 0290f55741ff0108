#pragma once

#include "engine/ModuleRecord.h"

namespace trl
{
/** The GRANULAR rack module: grain cloud and freeze. */
class GranularModule
{
public:
    static const ModuleInfo& info();
};
} // namespace trl

#pragma once

#include "engine/ModuleRecord.h"

namespace trl
{
/** The CHORUS rack module: multi-tap ensemble. */
class ChorusModule
{
public:
    static const ModuleInfo& info();
};
} // namespace trl

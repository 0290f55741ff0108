#pragma once

#include "engine/ModuleRecord.h"

namespace trl
{
/** The RING MOD rack module: metallic ring modulator. */
class RingModModule
{
public:
    static const ModuleInfo& info();
};
} // namespace trl

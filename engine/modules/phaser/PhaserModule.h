#pragma once

#include "engine/ModuleRecord.h"

namespace trl
{
/** The PHASER rack module: sweeping phaser. */
class PhaserModule
{
public:
    static const ModuleInfo& info();
};
} // namespace trl

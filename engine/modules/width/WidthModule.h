#pragma once

#include "engine/ModuleRecord.h"

namespace trl
{
/** The WIDTH rack module: stereo width and space. */
class WidthModule
{
public:
    static const ModuleInfo& info();
};
} // namespace trl

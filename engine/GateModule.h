#pragma once

#include "core/Parameters.h"

namespace trl
{
/** The GATE rack module: silence between phrases. */
class GateModule
{
public:
    static const ModuleInfo& info();
};
} // namespace trl

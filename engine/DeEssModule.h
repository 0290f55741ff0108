#pragma once

#include "core/Parameters.h"

namespace trl
{
/** The DE-ESS rack module: tames harsh esses. */
class DeEssModule
{
public:
    static const ModuleInfo& info();
};
} // namespace trl

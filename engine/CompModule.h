#pragma once

#include "core/Parameters.h"

namespace trl
{
/** The COMP rack module: compressor with colour. */
class CompModule
{
public:
    static const ModuleInfo& info();
};
} // namespace trl

#pragma once

#include "core/Parameters.h"

namespace trl
{
/** The EQ rack module: shelves, bell, low cut. */
class EqModule
{
public:
    static const ModuleInfo& info();
};
} // namespace trl

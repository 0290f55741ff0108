#pragma once

#include "engine/ModuleRecord.h"
#include "engine/Module.h"

#include <memory>

namespace trl
{
/** A newly built rack module for an id from 5 to 23; empty for any other id. */
std::unique_ptr<Module> createModule (ModuleId id);
} // namespace trl

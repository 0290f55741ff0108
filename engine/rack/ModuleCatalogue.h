#pragma once

#include "engine/Module.h"
#include "engine/ModuleRecord.h"

#include <memory>

namespace trl
{
/** One module of the catalogue: its id, its record, and how to build it (null for
    the pitch-engine stages, which are not rack modules). */
struct ModuleEntry
{
    ModuleId id;
    const ModuleInfo& (*info)();
    std::unique_ptr<Module> (*make)();
};

template <typename ModuleType>
std::unique_ptr<Module> makeModule()
{
    return std::make_unique<ModuleType>();
}

/** Every module in id order, moduleCount entries. */
const ModuleEntry* moduleCatalogue();

/** The catalogue entry of an id; ids outside the table give HARMONY's entry. */
const ModuleEntry& moduleEntry (ModuleId id);
} // namespace trl

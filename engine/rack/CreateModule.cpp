/*
 * Builds a module through its catalogue entry; an entry with a null factory gives an empty
 * pointer.
 */
#include "engine/rack/CreateModule.h"

#include "engine/rack/ModuleCatalogue.h"

namespace trl
{
std::unique_ptr<Module> createModule (ModuleId id)
{
    const auto m = static_cast<int> (id);
    if (m < 0 || m >= moduleCount)
        return {};
    const auto make = moduleEntry (id).make;
    return make != nullptr ? make() : std::unique_ptr<Module>();
}
} // namespace trl

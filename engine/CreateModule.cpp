/*
 * Builds the rack module for an id and hands its ownership to the caller. An empty pointer is a
 * normal result for many ids, so callers must test for it before use.
 */
#include "engine/CreateModule.h"

#include "engine/CompModule.h"
#include "engine/DeEssModule.h"
#include "engine/EqModule.h"
#include "engine/GateModule.h"

namespace trl
{
std::unique_ptr<Module> createModule (ModuleId id)
{
    // There is no default case, so a compiler that warns about unhandled enum values can point out
    // an id added later.
    switch (id)
    {
        case ModuleId::comp:      return std::make_unique<CompModule>();
        case ModuleId::deEss:     return std::make_unique<DeEssModule>();
        case ModuleId::gate:      return std::make_unique<GateModule>();
        case ModuleId::eq:        return std::make_unique<EqModule>();

        // Rack modules still to be built: their slots pass the audio.
        case ModuleId::freqShift:
        case ModuleId::vocoder:
        case ModuleId::talkbox:
        case ModuleId::ringMod:
        case ModuleId::distort:
        case ModuleId::crush:
        case ModuleId::filter:
        case ModuleId::air:
        case ModuleId::width:
        case ModuleId::granular:
        case ModuleId::phaser:
        case ModuleId::chorus:
        case ModuleId::delay:
        case ModuleId::shimmer:
        case ModuleId::reverb:
            return {};

        // Pitch-engine stages are not rack modules.
        case ModuleId::harmony:
        case ModuleId::octaver:
        case ModuleId::doubler:
        case ModuleId::vibrato:
        case ModuleId::whammy:
            break;
    }
    // Reached by the pitch-engine ids and by a value that matches no case.
    return {};
}
} // namespace trl

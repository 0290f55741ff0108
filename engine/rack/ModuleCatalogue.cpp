// The one list of processing modules. It feeds the module records, createModule,
// the parameter layout and every test and benchmark that walks all modules.
// Entries stay in ModuleId order, one line each with a blank line between them.
// A new module needs more than its entry here: see "Adding a module" in README.md.

#include "engine/rack/ModuleCatalogue.h"

#include "engine/modules/air/AirModule.h"
#include "engine/modules/chorus/ChorusModule.h"
#include "engine/modules/comp/CompModule.h"
#include "engine/modules/crush/CrushModule.h"
#include "engine/modules/deess/DeEssModule.h"
#include "engine/modules/delay/DelayModule.h"
#include "engine/modules/distort/DistortModule.h"
#include "engine/modules/eq/EqModule.h"
#include "engine/modules/filter/FilterModule.h"
#include "engine/modules/freqshift/FreqShiftModule.h"
#include "engine/modules/gate/GateModule.h"
#include "engine/modules/granular/GranularModule.h"
#include "engine/modules/phaser/PhaserModule.h"
#include "engine/modules/reverb/ReverbModule.h"
#include "engine/modules/ringmod/RingModModule.h"
#include "engine/modules/shimmer/ShimmerModule.h"
#include "engine/modules/talkbox/TalkboxModule.h"
#include "engine/modules/vocoder/VocoderModule.h"
#include "engine/modules/width/WidthModule.h"
#include "engine/pitch/PitchStageInfo.h"

namespace trl
{
namespace
{
// The id doubles as the index into this table, so a row's place matters as much as its content.
// Rows with a null last field still supply a record, and createModule returns an empty pointer for
// them.
constexpr ModuleEntry catalogue[] = {
    { ModuleId::harmony, &pitch::harmonyInfo, nullptr },

    { ModuleId::octaver, &pitch::octaverInfo, nullptr },

    { ModuleId::doubler, &pitch::doublerInfo, nullptr },

    { ModuleId::vibrato, &pitch::vibratoInfo, nullptr },

    { ModuleId::whammy, &pitch::whammyInfo, nullptr },

    { ModuleId::freqShift, &FreqShiftModule::info, &makeModule<FreqShiftModule> },

    { ModuleId::vocoder, &VocoderModule::info, &makeModule<VocoderModule> },

    { ModuleId::talkbox, &TalkboxModule::info, &makeModule<TalkboxModule> },

    { ModuleId::ringMod, &RingModModule::info, &makeModule<RingModModule> },

    { ModuleId::distort, &DistortModule::info, &makeModule<DistortModule> },

    { ModuleId::crush, &CrushModule::info, &makeModule<CrushModule> },

    { ModuleId::filter, &FilterModule::info, &makeModule<FilterModule> },

    { ModuleId::comp, &CompModule::info, &makeModule<CompModule> },

    { ModuleId::deEss, &DeEssModule::info, &makeModule<DeEssModule> },

    { ModuleId::gate, &GateModule::info, &makeModule<GateModule> },

    { ModuleId::eq, &EqModule::info, &makeModule<EqModule> },

    { ModuleId::air, &AirModule::info, &makeModule<AirModule> },

    { ModuleId::width, &WidthModule::info, &makeModule<WidthModule> },

    { ModuleId::granular, &GranularModule::info, &makeModule<GranularModule> },

    { ModuleId::phaser, &PhaserModule::info, &makeModule<PhaserModule> },

    { ModuleId::chorus, &ChorusModule::info, &makeModule<ChorusModule> },

    { ModuleId::delay, &DelayModule::info, &makeModule<DelayModule> },

    { ModuleId::shimmer, &ShimmerModule::info, &makeModule<ShimmerModule> },

    { ModuleId::reverb, &ReverbModule::info, &makeModule<ReverbModule> },
};

// Runs at compile time in the assertion below, so a misplaced row stops the build instead of
// making a lookup return another module's entry.
constexpr bool inIdOrder()
{
    for (int m = 0; m < moduleCount; ++m)
        if (static_cast<int> (catalogue[m].id) != m)
            return false;
    return true;
}

// Loops and range checks here are bounded by moduleCount, not by the table's own size, so the two
// have to change together.
static_assert (sizeof (catalogue) / sizeof (catalogue[0]) == moduleCount, "one entry per module");
static_assert (inIdOrder(), "the catalogue lists the modules in id order");
} // namespace

// The array has static storage, so the pointer stays valid for the whole run. It carries no size;
// callers stop at moduleCount.
const ModuleEntry* moduleCatalogue()
{
    return catalogue;
}

const ModuleEntry& moduleEntry (ModuleId id)
{
    const auto m = static_cast<int> (id);
    // Returning a reference leaves no way to report a bad id, hence the fallback to the first row.
    // A caller that must tell the two apart has to test the range itself, as createModule does.
    return m >= 0 && m < moduleCount ? catalogue[m] : catalogue[0];
}

// Shares moduleEntry's fallback, so an id outside the table yields the first row's record.
const ModuleInfo& moduleInfo (ModuleId id)
{
    return moduleEntry (id).info();
}

// Joins the module's prefix and the slot's own id: prefix "ab" with "Mix" would give "abMix". An
// empty result means there is no parameter to bind, which ModuleRack::connect turns into a null
// pointer.
juce::String moduleParamId (ModuleId id, int slot)
{
    jassert (slot >= 0 && slot < moduleSlotCount);
    // jassert does nothing in release builds, so the range is tested again before it indexes
    // params.
    if (slot < 0 || slot >= moduleSlotCount)
        return {};

    const auto& info = moduleInfo (id);
    const auto& spec = info.params[slot];
    return spec.id != nullptr ? juce::String (info.idPrefix) + spec.id : juce::String();
}
} // namespace trl

#include "effects/Registry.h"

#include "effects/Air3.h"
#include "effects/ChorusEnsemble.h"
#include "effects/DeRez3.h"
#include "effects/Distortion.h"
#include "effects/Drive.h"
#include "effects/Galactic3.h"
#include "effects/PitchDelay.h"
#include "effects/StereoDoubler.h"
#include "effects/Vibrato.h"
#include "effects/Wider.h"

namespace kestrun::airwindows::detail
{

// Each effect unit registers itself here with its register_<Name>() call, in
// this order: Drive, StereoDoubler, Vibrato, Distortion, DeRez3, Air3, Wider,
// ChorusEnsemble, PitchDelay, Galactic3. Calling this again puts every unit's
// own factory back in place.
void registerAll()
{
    register_Drive();
    register_StereoDoubler();
    register_Vibrato();
    register_Distortion();
    register_DeRez3();
    register_Air3();
    register_Wider();
    register_ChorusEnsemble();
    register_PitchDelay();
    register_Galactic3();
}

} // namespace kestrun::airwindows::detail

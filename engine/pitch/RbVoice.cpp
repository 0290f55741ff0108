#include "engine/pitch/RbVoice.h"

#include <fftw3.h>

namespace trl
{
void makeShifterSetUpThreadSafe()
{
    // The shifter plans its transforms with FFTW, whose planner is not reentrant:
    // voices, and plug-in instances, may set up their shifters side by side.
    static std::once_flag once;
    std::call_once (once, [] { fftw_make_planner_thread_safe(); });
}

template class RbVoiceT<RubberBand::RubberBandLiveShifter>;
} // namespace trl

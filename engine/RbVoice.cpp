/*
 * Instantiates the RbVoiceT template explicitly for Rubber Band's live shifter.
 */
#include "engine/RbVoice.h"

namespace trl
{
template class RbVoiceT<RubberBand::RubberBandLiveShifter>;
} // namespace trl

#include "engine/pitch/RbVoice.h"

namespace trl
{
template class RbVoiceT<RubberBand::RubberBandLiveShifter>;
} // namespace trl

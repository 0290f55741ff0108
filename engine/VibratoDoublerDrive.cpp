#include "engine/PitchEngine.h"

namespace trl
{
// The vibrato, doubler and drive stages pass the voice unchanged for now.
void PitchEngine::drainStage (StageFade&, AwEffect&, int) noexcept {}
void PitchEngine::runVibrato (float*, float*, int, bool) noexcept {}
void PitchEngine::runDoubler (float*, float*, int) noexcept {}
void PitchEngine::runDrive (float*, float*, int) noexcept {}
} // namespace trl

#pragma once

#include "engine/ModuleRecord.h"

namespace trl::pitch
{
/** Records of the pitch engine's five stages. */
const ModuleInfo& harmonyInfo();
const ModuleInfo& octaverInfo();
const ModuleInfo& doublerInfo();
const ModuleInfo& vibratoInfo();
const ModuleInfo& whammyInfo();
} // namespace trl::pitch

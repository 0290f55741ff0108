#pragma once

#include "engine/ModuleRecord.h"

namespace trl
{
/** The VOCODER rack module: vocoder on MIDI or pitch. */
class VocoderModule
{
public:
    static const ModuleInfo& info();
};
} // namespace trl

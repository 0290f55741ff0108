#pragma once

#include "engine/ModuleRecord.h"

namespace trl
{
/** The TALKBOX rack module: synth that talks. */
class TalkboxModule
{
public:
    static const ModuleInfo& info();
};
} // namespace trl

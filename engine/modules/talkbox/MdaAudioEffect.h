#pragma once

#include "engine/modules/talkbox/MdaInterfaces.h"

namespace trl_mda_Steinberg::Vst
{
/** The plain effect: life-cycle calls that succeed and do nothing. */
class AudioEffect : public IAudioProcessor
{
public:
    tresult initialize (FUnknown*) override { return kResultOk; }
    tresult terminate() override { return kResultOk; }
};
} // namespace trl_mda_Steinberg::Vst

#pragma once

#include "effects/AudioEffectX.h"
#include "effects/DitherSeeds.h"

namespace kestrun::airwindows::fx_DeRez3
{

// Stereo bit and sample-rate reducer: each frame is quantised, a sample-and-hold
// keeps the last three held values and the output interpolates smoothly between
// them. Rate, resolution and mix glide across each block from the last block's.
class DeRez3 final : public AudioEffectX
{
public:
    static constexpr const char* effectName = "DeRez3";
    static constexpr int numParams = 3;

    explicit DeRez3 (audioMasterCallback master);

    void processReplacing (float** inputs, float** outputs, int frames) override;
    void processDoubleReplacing (double** inputs, double** outputs, int frames) override;

private:
    template <typename Sample>
    void render (Sample** inputs, Sample** outputs, int frames);

    static const ParameterText texts[numParams];

    float parameters[numParams] = { 1.0f, 1.0f, 1.0f };

    double rateOld = 1.0, rateNew = 1.0;
    double rezOld = 1.0, rezNew = 1.0;
    double wetOld = 1.0, wetNew = 1.0;
    double heldL[3] = {}, heldR[3] = {};
    double position = 1.0;

    detail::DitherSeeds seeds;
};

AudioEffect* createEffectInstance (audioMasterCallback master);

} // namespace kestrun::airwindows::fx_DeRez3

namespace kestrun::airwindows::detail
{
void register_DeRez3();
}

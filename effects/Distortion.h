#pragma once

#include "effects/AudioEffectX.h"
#include "effects/DitherSeeds.h"

namespace kestrun::airwindows::fx_Distortion
{

// Stereo waveshaper with five curves (Density, Drive, Spiral, Mojo, Dyno),
// input and output gains of ±12 dB, two-point averaging chains before and
// (at high rates) after the curve, and a dry/wet mix.
class Distortion final : public AudioEffectX
{
public:
    static constexpr const char* effectName = "Distortion";
    static constexpr int numParams = 4;
    static constexpr int maxStages = 8;
    static constexpr int maxPostStages = 3;

    explicit Distortion (audioMasterCallback master);

    void processReplacing (float** inputs, float** outputs, int frames) override;
    void processDoubleReplacing (double** inputs, double** outputs, int frames) override;
    void getParameterDisplay (int index, char* text) override;

private:
    template <typename Sample>
    void render (Sample** inputs, Sample** outputs, int frames);

    static const ParameterText texts[numParams];

    float parameters[numParams] = { 0.5f, 0.5f, 0.5f, 1.0f };

    double preL[maxStages] = {}, preR[maxStages] = {};
    double postL[maxPostStages] = {}, postR[maxPostStages] = {};

    detail::DitherSeeds seeds;
};

AudioEffect* createEffectInstance (audioMasterCallback master);

} // namespace kestrun::airwindows::fx_Distortion

namespace kestrun::airwindows::detail
{
void register_Distortion();
}

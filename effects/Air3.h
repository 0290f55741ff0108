#pragma once

#include "effects/AudioEffectX.h"
#include "effects/DitherSeeds.h"

namespace kestrun::airwindows::fx_Air3
{

// Stereo air and ground tilt: each channel splits a smoothed ground signal from
// the input with the help of an extrapolation of its recent history, and mixes
// the ground and the rest (the air band) with gains of their own.
class Air3 final : public AudioEffectX
{
public:
    static constexpr const char* effectName = "Air3";
    static constexpr int numParams = 2;

    explicit Air3 (audioMasterCallback master);

    void processReplacing (float** inputs, float** outputs, int frames) override;
    void processDoubleReplacing (double** inputs, double** outputs, int frames) override;

    struct Channel
    {
        double h1 = 0.0, h2 = 0.0, h3 = 0.0, h4 = 0.0;
        double groundPrev = 0.0;
        double adaptGain = 0.0;
    };

private:
    template <typename Sample>
    void render (Sample** inputs, Sample** outputs, int frames);

    static const ParameterText texts[numParams];

    float parameters[numParams] = { 0.5f, 0.5f };

    Channel left, right;

    detail::DitherSeeds seeds;
};

AudioEffect* createEffectInstance (audioMasterCallback master);

} // namespace kestrun::airwindows::fx_Air3

namespace kestrun::airwindows::detail
{
void register_Air3();
}

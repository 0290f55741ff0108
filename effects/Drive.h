/*
 * Declares a stereo effect with a float and a double entry point, and gives each instance its own
 * parameters, filter memory, flip flag and dither seeds, so that only the parameter texts are
 * shared between instances.
 */
#pragma once

#include "effects/AudioEffectX.h"
#include "effects/DitherSeeds.h"

namespace kestrun::airwindows::fx_Drive
{

// Stereo soft saturator: an optional first-order high-pass, saturation in
// stages of 0.6, an output level and a dry/wet mix.
class Drive final : public AudioEffectX
{
public:
    static constexpr const char* effectName = "Drive";
    static constexpr int numParams = 4;

    explicit Drive (audioMasterCallback master);

    void processReplacing (float** inputs, float** outputs, int frames) override;
    void processDoubleReplacing (double** inputs, double** outputs, int frames) override;
    void getParameterDisplay (int index, char* text) override;

private:
    template <typename Sample>
    void render (Sample** inputs, Sample** outputs, int frames);

    static const ParameterText texts[numParams];

    // Starting values in index order, the first two at 0 and the last two at 1.
    float parameters[numParams] = { 0.0f, 0.0f, 1.0f, 1.0f };

    // Held in double as members, so the values last from one block to the next.
    double memoryAL = 0.0, memoryAR = 0.0;
    double memoryBL = 0.0, memoryBR = 0.0;
    bool flip = true;

    detail::DitherSeeds seeds;
};

AudioEffect* createEffectInstance (audioMasterCallback master);

} // namespace kestrun::airwindows::fx_Drive

namespace kestrun::airwindows::detail
{
void register_Drive();
}

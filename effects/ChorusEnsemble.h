#pragma once

#include "effects/AudioEffectX.h"
#include "effects/DitherSeeds.h"
#include "effects/InputStage.h"

namespace kestrun::airwindows::fx_ChorusEnsemble
{

// Stereo four-voice chorus: each channel writes its input, with a little
// high-frequency lift, into a float delay line and sums four taps whose delays
// one sine oscillator sweeps at four phase offsets.
class ChorusEnsemble final : public AudioEffectX
{
public:
    static constexpr const char* effectName = "ChorusEnsemble";
    static constexpr int numParams = 3;
    static constexpr int span = 8176;

    explicit ChorusEnsemble (audioMasterCallback master);

    void processReplacing (float** inputs, float** outputs, int frames) override;
    void processDoubleReplacing (double** inputs, double** outputs, int frames) override;

private:
    template <typename Sample>
    void render (Sample** inputs, Sample** outputs, int frames);

    static const ParameterText texts[numParams];

    float parameters[numParams] = { 0.5f, 0.5f, 0.8f };

    // Each value is stored at the write position and again span places higher.
    float bufferL[2 * span + 34] = {};
    float bufferR[2 * span + 34] = {};
    double lfoPhase = 1.5707963267948966;
    int writePos = 0;
    detail::InputStage stageL, stageR;
    bool alternate = true;

    detail::DitherSeeds seeds;
};

AudioEffect* createEffectInstance (audioMasterCallback master);

} // namespace kestrun::airwindows::fx_ChorusEnsemble

namespace kestrun::airwindows::detail
{
void register_ChorusEnsemble();
}

#pragma once

#include "effects/AudioEffectX.h"
#include "effects/DitherSeeds.h"
#include "effects/InputStage.h"

namespace kestrun::airwindows::fx_Vibrato
{

// Stereo vibrato: a delay line read at a delay swept by a sine oscillator,
// whose rate a second sine oscillator can sweep in turn. Rates are per sample.
class Vibrato final : public AudioEffectX
{
public:
    static constexpr const char* effectName = "Vibrato";
    static constexpr int numParams = 5;
    static constexpr int span = 8192;

    explicit Vibrato (audioMasterCallback master);

    void processReplacing (float** inputs, float** outputs, int frames) override;
    void processDoubleReplacing (double** inputs, double** outputs, int frames) override;
    void getParameterDisplay (int index, char* text) override;

private:
    template <typename Sample>
    void render (Sample** inputs, Sample** outputs, int frames);

    static const ParameterText texts[numParams];

    float parameters[numParams] = { 0.3f, 0.0f, 0.4f, 0.0f, 1.0f };

    // Each value is written at the write index and again span places higher.
    double bufferL[2 * span + 2] = {};
    double bufferR[2 * span + 2] = {};
    int writeIndex = 0;
    double vibratoPhase = 1.5707963267948966;
    double ratePhase = 1.5707963267948966;
    detail::InputStage stageL, stageR;
    bool flip = false;

    detail::DitherSeeds seeds;
};

AudioEffect* createEffectInstance (audioMasterCallback master);

} // namespace kestrun::airwindows::fx_Vibrato

namespace kestrun::airwindows::detail
{
void register_Vibrato();
}

#pragma once

#include "effects/AudioEffectX.h"
#include "effects/DitherSeeds.h"

#include <cstdint>

namespace kestrun::airwindows::fx_Wider
{

// Stereo width on mid and side: each is saturated or expanded by its own amount,
// and the side signal is delayed by a short fractional delay that grows with the
// difference between the two amounts.
class Wider final : public AudioEffectX
{
public:
    static constexpr const char* effectName = "Wider";
    static constexpr int numParams = 3;
    static constexpr int span = 2048;

    explicit Wider (audioMasterCallback master);

    void processReplacing (float** inputs, float** outputs, int frames) override;
    void processDoubleReplacing (double** inputs, double** outputs, int frames) override;
    void getParameterDisplay (int index, char* text) override;

private:
    template <typename Sample>
    void render (Sample** inputs, Sample** outputs, int frames);

    static const ParameterText texts[numParams];

    float parameters[numParams] = { 0.5f, 0.5f, 1.0f };

    // Each side value is written at pos and again span places higher, so reads never wrap.
    double delayBuffer[2 * span + 2] = {};
    int32_t pos = 0;

    detail::DitherSeeds seeds;
};

AudioEffect* createEffectInstance (audioMasterCallback master);

} // namespace kestrun::airwindows::fx_Wider

namespace kestrun::airwindows::detail
{
void register_Wider();
}

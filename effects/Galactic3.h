#pragma once

#include "effects/AudioEffectX.h"
#include "effects/DitherSeeds.h"

namespace kestrun::airwindows::fx_Galactic3
{

// Large stereo reverb: each channel passes a short, randomly drifting vibrato
// line and a one-pole lowpass, is accumulated over a reduced-rate cycle and
// feeds a tank of three stages of four delay lines whose last stage feeds
// back, crossed over to the other channel, into the first. The tank output is
// interpolated back to the full rate and lowpassed again.
class Galactic3 final : public AudioEffectX
{
public:
    static constexpr const char* effectName = "Galactic3";
    static constexpr int numParams = 6;
    static constexpr int numLines = 12;
    static constexpr int vibLength = 257;

    explicit Galactic3 (audioMasterCallback master);

    void processReplacing (float** inputs, float** outputs, int frames) override;
    void processDoubleReplacing (double** inputs, double** outputs, int frames) override;

private:
    struct Channel
    {
        // Tank lines: stage 1 lines 1-4, stage 2 lines 1-4, stage 3 lines 1-4.
        double line0[6480] = {}, line1[3660] = {}, line2[1720] = {}, line3[680] = {};
        double line4[9700] = {}, line5[6000] = {}, line6[2320] = {}, line7[940] = {};
        double line8[15220] = {}, line9[8460] = {}, line10[4540] = {}, line11[3200] = {};
        double vibLine[3111] = {};
        double lpIn = 0.0, lpOut = 0.0;
        double fb[4] = {};
        double outNew = 0.0, outPrev = 0.0, outOld = 0.0;
        double inPrev = 0.0, acc = 0.0, accPrev = 0.0;

        double* line (int k) noexcept;
    };

    template <typename Sample>
    void render (Sample** inputs, Sample** outputs, int frames);

    void tankStep (double regen) noexcept;

    static const ParameterText texts[numParams];

    float parameters[numParams] = { 0.5f, 0.5f, 0.5f, 1.0f, 1.0f, 1.0f };

    Channel left, right;
    int count[numLines] = { 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1 };
    int len[numLines] = {};
    int vibCount = 1;
    double vibPhase = 3.0;
    double vibRate = 429496.7295;
    double tankPhase = 1.0;

    detail::DitherSeeds seeds;
};

AudioEffect* createEffectInstance (audioMasterCallback master);

} // namespace kestrun::airwindows::fx_Galactic3

namespace kestrun::airwindows::detail
{
void register_Galactic3();
}

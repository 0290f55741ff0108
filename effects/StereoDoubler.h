#pragma once

#include "effects/AudioEffectX.h"
#include "effects/DitherSeeds.h"
#include "effects/InputStage.h"

namespace kestrun::airwindows::fx_StereoDoubler
{

// Stereo doubler: each channel is read back from a circular delay line by
// eight moving taps, the left ones slightly faster than real time and the
// right ones slightly slower (or the other way round). When the tap in use
// has drifted about half a buffer away it splices to a tap that reads a close
// value. Above 48 kHz it processes every second to fourth frame and
// interpolates in between.
class StereoDoubler final : public AudioEffectX
{
public:
    static constexpr const char* effectName = "StereoDoubler";
    static constexpr int numParams = 2;
    static constexpr int span = 2300;
    static constexpr int numTaps = 8;

    explicit StereoDoubler (audioMasterCallback master);

    void processReplacing (float** inputs, float** outputs, int frames) override;
    void processDoubleReplacing (double** inputs, double** outputs, int frames) override;
    void getParameterDisplay (int index, char* text) override;

private:
    struct Channel
    {
        // Circular over slots 1..span: slot 0 mirrors slot span, and each slot
        // above span mirrors the one span places lower.
        double buffer[5001] = {};
        int writeIndex = 0;
        double position[numTaps] = {};
        double value[numTaps] = {};
        double level[numTaps] = {};
        int current = 0;
        int candidate = 4;
        detail::InputStage input;
        double reference[5] = {};

        // One processing step: moves the taps at the given speed, writes v
        // and returns the output of the tap (or splice) heard.
        double step (double v, double speed) noexcept;
    };

    template <typename Sample>
    void render (Sample** inputs, Sample** outputs, int frames);

    static void holdOutputs (double* reference, double y, int period) noexcept;

    static const ParameterText texts[numParams];

    float parameters[numParams] = { 0.6f, 0.6f };

    Channel left, right;
    bool flip = false;
    int stepCounter = 0;
    bool tapsPlaced = false;

    detail::DitherSeeds seeds;
};

AudioEffect* createEffectInstance (audioMasterCallback master);

} // namespace kestrun::airwindows::fx_StereoDoubler

namespace kestrun::airwindows::detail
{
void register_StereoDoubler();
}

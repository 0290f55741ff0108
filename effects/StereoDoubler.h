#pragma once

#include "effects/AudioEffectX.h"
#include "effects/DitherSeeds.h"
#include "effects/InputStage.h"

namespace kestrun::airwindows::fx_StereoDoubler
{

// Stereo doubler: each channel is read back from a circular delay line by
// eight moving taps, the left ones slightly faster than real time and the
// right ones slightly slower (or the other way round). When the tap in use
// has drifted about half a buffer away it fades over to a tap that has read
// close values, chosen among those clear of the write point with room to
// drift, so that no heard tap ever reads across it. Above 48 kHz it processes
// every second to fourth frame and interpolates in between.
class StereoDoubler final : public AudioEffectX
{
public:
    static constexpr const char* effectName = "StereoDoubler";
    static constexpr int numParams = 2;
    static constexpr int span = 2300;
    static constexpr int numTaps = 8;
    static constexpr double fastSplice = 1100.0, slowSplice = 1200.0;
    static constexpr double spliceLead = 200.0, edgeGuard = 4.0;
    static constexpr double heardBelow = 0.9, leastCloseness = 0.05;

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
        double level[numTaps] = { 0.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0 };
        int current = 0;
        int candidate = 4;
        detail::InputStage input;
        double reference[5] = {};

        // One processing step: moves the taps at the given speed, writes v
        // and returns the output of the tap (or splice) heard.
        double step (double v, double speed) noexcept;
        // Places from the write point back to tap j.
        double delayOf (int j) const noexcept;
        // Whether tap j may take over: clear of the write point, with room to drift.
        bool usable (int j, double drift) const noexcept;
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

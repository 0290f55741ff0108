#pragma once

#include "engine/modules/talkbox/MdaBaseProcessor.h"

namespace trl_mda_Steinberg::Vst::mda
{
/** Linear-prediction talkbox: the spectral envelope of the modulator (input
    channel 0) shapes the carrier (channel 1). Analysis and synthesis run at half
    the rate on two half-overlapping frames behind a half-band filter. Parameters:
    0 wet, 1 dry, 2 swap the inputs, 3 quality (prediction order). */
class TalkBoxProcessor : public BaseProcessor
{
public:
    static constexpr int32 maxFrame = 1600;
    static constexpr int32 maxOrder = 52;

    TalkBoxProcessor();
    ~TalkBoxProcessor() override;

    tresult initialize (FUnknown* context) override;
    tresult terminate() override;
    tresult setActive (bool state) override;
    void doProcessing (ProcessData& data) override;
    void recalculate() override;

    int32 frameLength() const noexcept { return frame; }
    int32 order() const noexcept { return predictionOrder; }

private:
    /** Replaces one full frame of the windowed modulator by the carrier through its all-pole filter. */
    static void lpc (float* buffer, const float* carrier, int32 n, int32 order) noexcept;
    void clearSignal() noexcept;

    float* carrier0 = nullptr;
    float* carrier1 = nullptr;
    float* window = nullptr;
    float* analysis0 = nullptr;
    float* analysis1 = nullptr;
    float emphasis = 0.0f;
    int32 toggle = 0;
    int32 frame = 1;
    int32 predictionOrder = 0;
    int32 position = 0;
    int32 swap = 0;
    float wet = 0.0f, dry = 0.0f;
    float held = 0.0f;
    float carrierFilter[5] {};
    float outputFilter[5] {};
};
} // namespace trl_mda_Steinberg::Vst::mda

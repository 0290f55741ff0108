/*
 * Gives a subclass the whole block routine, so that it has to supply only doProcessing and can
 * override the hooks it needs, such as recalculate for values derived from params. The protected
 * members are shared with the subclass, which registers its buses and provides the parameter
 * array.
 */
#pragma once

#include "engine/modules/talkbox/MdaAudioEffect.h"

#include <memory>

namespace trl_mda_Steinberg::Vst::mda
{
/** The common processor: buses, parameters routed from the block's changes,
    a bypass with a one-block cross-fade, and silence flags on the outputs. */
class BaseProcessor : public AudioEffect
{
public:
    static constexpr int32 maxBuses = 4;
    // This id and the next are compared before the others, which are plain indices into params.
    static constexpr ParamID programParameter = 0x70727374; // "prst"
    static constexpr ParamID bypassParameter = 0x62706173;  // "bpas"

    tresult setupProcessing (const ProcessSetup& setup) override;
    tresult process (ProcessData& data) override;
    tresult setActive (bool) override { return kResultOk; }
    tresult setBusArrangements (SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs, int32 numOuts) override;
    tresult setState (IBStream* state) override;
    tresult getState (IBStream* state) override;

    virtual void doProcessing (ProcessData& data) = 0;
    // Returns true when the block's outputs need no further rendering.
    virtual bool bypassProcessing (ProcessData& data);
    virtual void processEvents (IEventList*) {}
    virtual void checkSilence (ProcessData& data);
    virtual void setBypass (bool state, int32 sampleOffset);
    // Returns true when recalculate should run before the block is rendered.
    virtual bool processParameterChanges (IParameterChanges* changes);
    virtual void setParameter (ParamID index, ParamValue value, int32 sampleOffset);
    virtual void allocParameters (int32 count);
    virtual void recalculate() {}
    virtual bool hasProgram() const { return false; }
    virtual int32 getCurrentProgram() const { return 0; }
    virtual void setCurrentProgram (int32) {}
    virtual void setCurrentProgramNormalized (ParamValue) {}

    double getParameter (ParamID index) const { return index < numParams ? params[index] : 0.0; }
    bool isInputActive (int32 bus) const { return bus < numInputBuses && inputActive[bus]; }
    bool isOutputActive (int32 bus) const { return bus < numOutputBuses && outputActive[bus]; }

protected:
    void addInputBus (bool isActive);
    void addOutputBus (bool isActive);

    ProcessSetup processSetup;
    bool inputActive[maxBuses] {};
    int32 numInputBuses = 0;
    bool outputActive[maxBuses] {};
    int32 numOutputBuses = 0;
    // numParams must match the length of this array, since index checks rely on it alone.
    std::unique_ptr<double[]> params;
    uint32 numParams = 0;
    // Goes back to 0 once a block with samples has handled the switch.
    int32 pendingBypass = 0; // +1 turned on, -1 turned off
    std::unique_ptr<float[]> bypassBuffer0, bypassBuffer1;
    bool bypassState = false;
};
} // namespace trl_mda_Steinberg::Vst::mda

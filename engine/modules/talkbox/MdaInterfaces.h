#pragma once

#include <cstdint>

// A small processor interface in the shape of a VST 3 audio processor. Nothing
// stands behind it: the owner plays the host's part and calls it directly.
namespace trl_mda_Steinberg
{
using int32 = std::int32_t;
using uint32 = std::uint32_t;
using uint64 = std::uint64_t;
using tresult = int32;

constexpr tresult kResultOk = 0;
constexpr tresult kResultFalse = 1;

class FUnknown
{
public:
    virtual ~FUnknown() = default;
};

/** A state stream; the processors here read and write nothing through it. */
class IBStream : public FUnknown
{
};

namespace Vst
{
using ParamID = uint32;
using ParamValue = double;
using SpeakerArrangement = uint64;

/** The changes of one parameter within a block. */
class IParamValueQueue
{
public:
    virtual ~IParamValueQueue() = default;
    virtual ParamID getParameterId() = 0;
    virtual int32 getPointCount() = 0;
    virtual tresult getPoint (int32 index, int32& sampleOffset, ParamValue& value) = 0;
};

/** All parameter changes of one block. */
class IParameterChanges
{
public:
    virtual ~IParameterChanges() = default;
    virtual int32 getParameterCount() = 0;
    virtual IParamValueQueue* getParameterData (int32 index) = 0;
};

/** Note and other events of one block (none are sent here). */
class IEventList
{
public:
    virtual ~IEventList() = default;
    virtual int32 getEventCount() = 0;
};

struct ProcessSetup
{
    int32 processMode = 0;
    int32 symbolicSampleSize = 0; // 0: 32-bit float
    int32 maxSamplesPerBlock = 0;
    double sampleRate = 44100.0;
};

struct AudioBusBuffers
{
    int32 numChannels = 0;
    uint64 silenceFlags = 0;
    float** channelBuffers32 = nullptr;
};

struct ProcessData
{
    int32 processMode = 0;
    int32 symbolicSampleSize = 0;
    int32 numSamples = 0;
    int32 numInputs = 0;
    int32 numOutputs = 0;
    AudioBusBuffers* inputs = nullptr;
    AudioBusBuffers* outputs = nullptr;
    IParameterChanges* inputParameterChanges = nullptr;
    IParameterChanges* outputParameterChanges = nullptr;
    IEventList* inputEvents = nullptr;
    IEventList* outputEvents = nullptr;
    void* processContext = nullptr;
};

class IAudioProcessor : public FUnknown
{
public:
    virtual tresult setupProcessing (const ProcessSetup& setup) = 0;
    virtual tresult process (ProcessData& data) = 0;
    virtual tresult initialize (FUnknown* context) = 0;
    virtual tresult terminate() = 0;
    virtual tresult setActive (bool state) = 0;
    virtual tresult setBusArrangements (SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs, int32 numOuts) = 0;
    virtual tresult setState (IBStream* state) = 0;
    virtual tresult getState (IBStream* state) = 0;
};
} // namespace Vst
} // namespace trl_mda_Steinberg

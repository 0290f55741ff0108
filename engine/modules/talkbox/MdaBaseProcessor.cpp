/*
 * Takes each block through a fixed sequence: parameter changes, a recalculation if there were any,
 * events, then either the bypass path or the subclass's doProcessing followed by the silence
 * check. bypassState holds the wanted state, while pendingBypass marks a switch that the next
 * block with samples still has to fade. setupProcessing must come before process, because it
 * allocates the scratch buffers the fade renders into.
 */
#include "engine/modules/talkbox/MdaBaseProcessor.h"

#include <algorithm>
#include <bitset>
#include <cmath>

namespace trl_mda_Steinberg::Vst::mda
{
void BaseProcessor::addInputBus (bool isActive)
{
    // Buses are numbered in the order they are added; one beyond maxBuses is ignored.
    if (numInputBuses < maxBuses)
        inputActive[numInputBuses++] = isActive;
}

void BaseProcessor::addOutputBus (bool isActive)
{
    if (numOutputBuses < maxBuses)
        outputActive[numOutputBuses++] = isActive;
}

void BaseProcessor::allocParameters (int32 count)
{
    // Only the first valid call allocates, with all values zero, so the array and numParams cannot
    // drift apart.
    if (params != nullptr || count <= 0)
        return;
    params = std::make_unique<double[]> ((size_t) count);
    numParams = (uint32) count;
}

tresult BaseProcessor::setupProcessing (const ProcessSetup& setup)
{
    // The scratch holds at least one sample even for a zero or negative block size, while
    // processSetup keeps the size as given for the check in bypassProcessing.
    const auto size = (size_t) std::max<int32> (1, setup.maxSamplesPerBlock);
    bypassBuffer0.reset (new float[size]);
    bypassBuffer1.reset (new float[size]);
    processSetup = setup;
    return kResultOk;
}

tresult BaseProcessor::process (ProcessData& data)
{
    // Changes are taken in before the sample count is looked at, so a block of zero samples can
    // still deliver parameters.
    if (processParameterChanges (data.inputParameterChanges))
        recalculate();
    processEvents (data.inputEvents);
    // bypassProcessing returns true when it has already dealt with the outputs, and then neither
    // rendering nor the silence check runs.
    if (data.numSamples > 0 && ! bypassProcessing (data))
    {
        doProcessing (data);
        checkSilence (data);
    }
    return kResultOk;
}

bool BaseProcessor::processParameterChanges (IParameterChanges* changes)
{
    if (changes == nullptr)
        return false;
    const int32 count = changes->getParameterCount();
    if (count <= 0)
        return false;

    for (int32 i = 0; i < count; ++i)
    {
        auto* queue = changes->getParameterData (i);
        if (queue == nullptr)
            continue;
        int32 offset = 0;
        ParamValue value = 0.0;
        const ParamID id = queue->getParameterId();
        // Only the last point counts: the whole block runs with the value the parameter ends on. A
        // queue that does not answer kResultOk is skipped.
        if (queue->getPoint (queue->getPointCount() - 1, offset, value) != kResultOk)
            continue;
        if (id == programParameter)
            setCurrentProgramNormalized (value);
        else if (id == bypassParameter)
            setBypass (value >= 0.5, offset);
        else
            setParameter (id, value, offset);
    }
    return true;
}

void BaseProcessor::setParameter (ParamID index, ParamValue value, int32)
{
    // numParams is 0 until the array exists, so this test also guards against a null params.
    if (index < numParams)
        params[index] = value;
}

void BaseProcessor::setBypass (bool state, int32)
{
    // Repeating the present state must not start another fade.
    if (state == bypassState)
        return;
    bypassState = state;
    pendingBypass = state ? 1 : -1;
}

bool BaseProcessor::bypassProcessing (ProcessData& data)
{
    if (! bypassState && pendingBypass == 0)
        return false;

    if (pendingBypass == 0)
    {
        // Bypassed: each active output carries its matching input.
        for (int32 bus = 0; bus < data.numOutputs; ++bus)
        {
            if (! isOutputActive (bus))
                continue;
            auto& out = data.outputs[bus];
            for (int32 ch = 0; ch < out.numChannels; ++ch)
            {
                // Output bus 1, channel 0 takes input bus 1, channel 0; a channel without a
                // counterpart is filled with silence.
                const bool hasInput = bus < data.numInputs && ch < data.inputs[bus].numChannels;
                float* dst = out.channelBuffers32[ch];
                if (! hasInput)
                    std::fill (dst, dst + data.numSamples, 0.0f);
                else if (dst != data.inputs[bus].channelBuffers32[ch])
                    std::copy (data.inputs[bus].channelBuffers32[ch], data.inputs[bus].channelBuffers32[ch] + data.numSamples, dst);
            }
        }
        return true;
    }

    // A change of state: render into the scratch and fade across the block
    // between the rendered signal and what the outputs hold.
    if (data.numOutputs < 1 || data.numSamples > processSetup.maxSamplesPerBlock)
    {
        pendingBypass = 0;
        return false;
    }
    auto& out = data.outputs[0];
    float* scratch[2] { bypassBuffer0.get(), bypassBuffer1.get() };
    const int32 channels = std::min<int32> (out.numChannels, 2);
    // The scratch starts as a copy of the output, so if doProcessing returns without writing, the
    // fade leaves the output practically unchanged.
    for (int32 ch = 0; ch < channels; ++ch)
        std::copy (out.channelBuffers32[ch], out.channelBuffers32[ch] + data.numSamples, scratch[ch]);

    AudioBusBuffers rendered { channels, 0, scratch };
    ProcessData renderData = data;
    renderData.outputs = &rendered;
    renderData.numOutputs = 1;
    doProcessing (renderData);

    const float step = 1.0f / (float) data.numSamples;
    for (int32 ch = 0; ch < channels; ++ch)
    {
        float* dst = out.channelBuffers32[ch];
        for (int32 i = 0; i < data.numSamples; ++i)
        {
            const float t = (float) i * step; // 0 -> 1 across the block
            // In a block of 4, t runs 0, 0.25, 0.5, 0.75. Turning bypass on therefore weights the
            // rendered signal 1, 0.75, 0.5, 0.25, and turning it off does the reverse.
            const float wet = pendingBypass > 0 ? 1.0f - t : t;
            dst[i] = scratch[ch][i] * wet + dst[i] * (1.0f - wet);
        }
    }
    pendingBypass = 0;
    for (int32 bus = 0; bus < data.numOutputs; ++bus)
        data.outputs[bus].silenceFlags = 0;
    return true;
}

void BaseProcessor::checkSilence (ProcessData& data)
{
    constexpr float silence = 0.000132184039f;
    for (int32 bus = 0; bus < data.numOutputs; ++bus)
    {
        auto& out = data.outputs[bus];
        out.silenceFlags = 0;
        if (! isOutputActive (bus))
            continue;
        for (int32 ch = 0; ch < out.numChannels && ch < 64; ++ch)
        {
            bool quiet = true;
            // Only every tenth sample is tested, so 64 samples are judged by 7 of them, and the
            // search ends at the first loud one.
            for (int32 i = 0; i < data.numSamples && quiet; i += 10)
                quiet = std::abs (out.channelBuffers32[ch][i]) <= silence;
            if (quiet)
                out.silenceFlags |= (uint64) 1 << ch;
        }
    }
}

tresult BaseProcessor::setBusArrangements (SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs, int32 numOuts)
{
    if (inputs == nullptr || outputs == nullptr || numIns < 1 || numOuts < 1)
        return kResultFalse;
    // An arrangement has one bit per speaker, so two set bits mean stereo. Only the first bus on
    // each side is examined, and nothing is stored.
    const bool stereoIn = std::bitset<64> (inputs[0]).count() == 2;
    const bool stereoOut = std::bitset<64> (outputs[0]).count() == 2;
    return stereoIn && stereoOut ? kResultOk : kResultFalse;
}

tresult BaseProcessor::setState (IBStream* state)
{
    if (state == nullptr)
        return kResultFalse;
    // The stream is not read: a restore sets every parameter to zero, switches bypass off and
    // recalculates.
    for (uint32 i = 0; i < numParams; ++i)
        params[i] = 0.0;
    bypassState = false;
    recalculate();
    return kResultOk;
}

tresult BaseProcessor::getState (IBStream* state)
{
    if (state == nullptr)
        return kResultFalse;
    if (hasProgram())
        getCurrentProgram();
    return kResultOk;
}
} // namespace trl_mda_Steinberg::Vst::mda

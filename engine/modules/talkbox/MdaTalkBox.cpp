/*
 * Plays the host for one talkbox processor. setParameter only stores and flags a value; the next
 * process call gathers the flagged ones into a change list, copies the two mono inputs into one
 * stereo bus, runs the processor and copies its output back. prepare has to come first, and until
 * then process returns without touching the outputs. Each prepare builds a new processor, while
 * the stored values live on here and are sent to it again.
 */
#include "engine/modules/talkbox/MdaTalkBox.h"

#include "engine/modules/talkbox/TalkBoxProcessor.h"

#include <algorithm>
#include <vector>

namespace trl
{
namespace
{
using namespace trl_mda_Steinberg;
using namespace trl_mda_Steinberg::Vst;

/** One parameter's change as a single point at the start of the block. */
class Queue final : public IParamValueQueue
{
public:
    ParamID getParameterId() override { return id; }
    int32 getPointCount() override { return 1; }
    // The index is ignored, so a reader that asks for the last point gets the block's one value.
    tresult getPoint (int32, int32& sampleOffset, ParamValue& pointValue) override
    {
        sampleOffset = 0;
        pointValue = value;
        return kResultOk;
    }

    ParamID id = 0;
    ParamValue value = 0.0;
};

/** The changes of one block, at most one per value. */
class Changes final : public IParameterChanges
{
public:
    int32 getParameterCount() override { return count; }
    IParamValueQueue* getParameterData (int32 index) override { return index >= 0 && index < count ? &queues[index] : nullptr; }

    bool add (ParamID id, ParamValue value) noexcept
    {
        // Four places are enough because process adds each of the four values at most once per
        // block.
        if (count >= 4)
            return false;
        queues[count].id = id;
        queues[count].value = value;
        ++count;
        return true;
    }

    Queue queues[4];
    int32 count = 0;
};
} // namespace

// Owns the processor and all that must outlive a single process call, including the queues the
// change list points into.
struct MdaTalkBox::Impl
{
    std::unique_ptr<mda::TalkBoxProcessor> processor;
    // These match the defaults the processor gives itself in initialize.
    double values[4] { 0.5, 0.0, 0.0, 1.0 };
    bool changed[4] {};
    Changes changes;
    std::vector<float> input0, input1, output0, output1;
    int blockSize = 1;

    void release()
    {
        // Does nothing without a processor, so the first prepare and the destructor can call it
        // freely.
        if (processor != nullptr)
        {
            processor->setActive (false);
            processor->terminate();
            processor.reset();
        }
    }
};

MdaTalkBox::MdaTalkBox() : impl (std::make_unique<Impl>()) {}

MdaTalkBox::~MdaTalkBox()
{
    impl->release();
}

void MdaTalkBox::prepare (double sampleRate, int maxBlock)
{
    auto& m = *impl;
    m.release();
    m.blockSize = maxBlock < 2 ? 1 : maxBlock;
    for (auto* buffer : { &m.input0, &m.input1, &m.output0, &m.output1 })
        buffer->assign ((size_t) m.blockSize, 0.0f);

    m.processor = std::make_unique<mda::TalkBoxProcessor>();
    // The order matters: initialize allocates the window, setupProcessing stores the rate, and
    // setActive (true) then recalculates from both.
    m.processor->initialize (nullptr);
    ProcessSetup setup;
    setup.processMode = 0;
    setup.symbolicSampleSize = 0;
    setup.maxSamplesPerBlock = m.blockSize;
    setup.sampleRate = sampleRate;
    m.processor->setupProcessing (setup);
    m.processor->setActive (true);
    // The new processor starts from its own defaults, so every stored value is sent with the first
    // block.
    std::fill (std::begin (m.changed), std::end (m.changed), true);
}

void MdaTalkBox::setParameter (int index, double value) noexcept
{
    if (index < 0 || index > 3)
        return;
    value = std::clamp (value, 0.0, 1.0);
    // An equal value is not flagged, which spares the processor a recalculation.
    if (value != impl->values[index])
    {
        impl->values[index] = value;
        impl->changed[index] = true;
    }
}

void MdaTalkBox::process (const float* modulator, const float* carrier, float* leftOut, float* rightOut, int n) noexcept
{
    auto& m = *impl;
    if (n <= 0 || m.processor == nullptr)
        return;
    n = std::min (n, m.blockSize);

    // The processor has read the previous block's changes: start an empty list.
    m.changes.count = 0;
    for (int i = 0; i < 4; ++i)
        if (m.changed[i])
        {
            m.changes.add ((ParamID) i, m.values[i]);
            m.changed[i] = false;
        }

    // Both inputs are copied before any output is written, so the caller may pass the same memory
    // for input and output.
    std::copy (modulator, modulator + n, m.input0.begin());
    std::copy (carrier, carrier + n, m.input1.begin());

    float* inputs[2] { m.input0.data(), m.input1.data() };
    float* outputs[2] { m.output0.data(), m.output1.data() };
    // Channel 0 is the modulator and channel 1 the carrier, the order the processor expects with
    // its swap off.
    AudioBusBuffers inputBus { 2, 0, inputs };
    AudioBusBuffers outputBus { 2, 0, outputs };

    ProcessData data;
    data.processMode = 0;
    data.symbolicSampleSize = 0;
    data.numSamples = n;
    data.numInputs = 1;
    data.numOutputs = 1;
    data.inputs = &inputBus;
    data.outputs = &outputBus;
    // A null list tells the processor that nothing changed, so it skips recalculate.
    data.inputParameterChanges = m.changes.count > 0 ? &m.changes : nullptr;
    m.processor->process (data);

    std::copy (m.output0.begin(), m.output0.begin() + n, leftOut);
    std::copy (m.output1.begin(), m.output1.begin() + n, rightOut);
}

int MdaTalkBox::frameLength() const noexcept { return impl->processor != nullptr ? impl->processor->frameLength() : 0; }
int MdaTalkBox::order() const noexcept { return impl->processor != nullptr ? impl->processor->order() : 0; }
} // namespace trl

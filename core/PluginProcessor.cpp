#include "core/PluginProcessor.h"

#include "core/Parameters.h"
#include "core/Presets.h"
#include "core/SafeXml.h"
#include "core/StateBounds.h"
#include "core/StateIds.h"
#include "editor/PluginEditor.h"
#include "engine/DspBasics.h"
#include "engine/SetUpBeside.h"
#include "engine/SignalGuard.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>

namespace
{
/** Largest number of channel pointers a split block keeps on the stack. */
constexpr int stackChannels = 31;
} // namespace

TrillithAudioProcessor::TrillithAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, trl::ids::stateType, trl::createParameterLayout())
{
    editHistory = std::make_unique<trl::EditHistory> (apvts);
    editHistory->useSessionLock (sessionLock);
    presetManager = std::make_unique<trl::PresetManager> (apvts, *editHistory);
    editHistory->markGetter = [this] { return presetManager->getMark(); };
    editHistory->markSetter = [this] (const trl::EditHistory::PresetMark& mark) { presetManager->setMark (mark); };

    engine.connect (apvts, &unitCharacter);
    rack.connect (apvts, &unitCharacter);

    rawInput = apvts.getRawParameterValue ("input");
    rawOutput = apvts.getRawParameterValue ("output");
    rawBypass = apvts.getRawParameterValue ("bypass");
    rawQuality = apvts.getRawParameterValue ("quality");
    jassert (rawInput != nullptr && rawOutput != nullptr && rawBypass != nullptr && rawQuality != nullptr);
    for (auto* parameter : getParameters())
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter))
            apvts.addParameterListener (withId->paramID, &parameterListener);

    startTimerHz (30);
}

TrillithAudioProcessor::~TrillithAudioProcessor()
{
    // A rebuild of this processor that is running now ends before anything goes, and none
    // starts afterwards; the hold below then gives up only on a message thread that does
    // not run.
    closing.store (true);
    for (auto* parameter : getParameters())
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter))
            apvts.removeParameterListener (withId->paramID, &parameterListener);
    {
        const std::lock_guard<std::mutex> runningRebuildEnded (rebuildLock);
    }
    {
        const juce::ScopedLock runningReportEnded (reportLock);
    }
    destructionHold.acquire();
    stopTimer();
    cancelPendingUpdate();
}

bool TrillithAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();
    const auto in = layouts.getMainInputChannelSet();

    if (out != juce::AudioChannelSet::mono() && out != juce::AudioChannelSet::stereo())
        return false;
    if (in.isDisabled())
        return false;
    return in == out || (in == juce::AudioChannelSet::mono() && out == juce::AudioChannelSet::stereo());
}

float TrillithAudioProcessor::levelToGain (float dB) noexcept
{
    return trl::dbToGain (dB);
}

float TrillithAudioProcessor::outputTargetGain() const noexcept
{
    return levelToGain (rawOutput->load (std::memory_order_relaxed))
           * static_cast<float> (kestrun::unit::outputTrim (&unitCharacter));
}

void TrillithAudioProcessor::prepareBypass (int delaySamples)
{
    dryLine.prepare ({ preparedSampleRate, static_cast<juce::uint32> (preparedBlockSize), 2 });
    dryLine.setMaximumDelayInSamples (engineLatency.load() + rack.maxLatency + 8);
    dryLine.setDelay (static_cast<float> (delaySamples));
    dryDelay = previousDryDelay = delaySamples;
    dryFade = 1.0f;
    dryLeft.assign (static_cast<size_t> (preparedBlockSize), 0.0f);
    dryRight.assign (static_cast<size_t> (preparedBlockSize), 0.0f);
}

void TrillithAudioProcessor::prepareEngineAndRack (bool lowLatency)
{
    // Side by side: at a new rate the engine's voices and the shimmer's both measure a
    // shifter's delay (at 96 kHz the shimmer's voice runs at 48 kHz, a set-up of its own).
    auto rackPreparing = trl::setUpBeside ([this] { rack.prepare (context); });
    engine.prepare (preparedSampleRate, preparedBlockSize, lowLatency);
    if (rackPreparing.joinable())
        rackPreparing.join();
}

void TrillithAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    const juce::ScopedLock sl (lock);

    preparingThread.store (juce::Thread::getCurrentThreadId());
    preparedSampleRate = sampleRate;
    preparedBlockSize = juce::jmax (1, samplesPerBlock);
    context.sampleRate = preparedSampleRate;
    context.maxBlockSize = preparedBlockSize;

    prepareEngineAndRack (rawQuality->load() < 0.5f);
    engineLatency.store (engine.latencySamples);
    latencyRate.store (preparedSampleRate);

    const int latency = rack.activeLatency.load() + engineLatency.load();
    latencySamples.store (latency);
    setLatencySamples (latency);

    prepareBypass (latency);

    bypassMix = rawBypass->load() >= 0.5f ? 1.0f : 0.0f;

    const auto rampSteps = static_cast<int> (std::floor (0.02 * preparedSampleRate));
    inputGain.reset (rampSteps);
    outputGain.reset (rampSteps);
    inputGain.setCurrentAndTargetValue (levelToGain (rawInput->load()));
    outputGain.setCurrentAndTargetValue (outputTargetGain());

    scratchRight.assign (static_cast<size_t> (preparedBlockSize), 0.0f);
    switchGain = 1.0f;
    awaitingSound = false;
    inputRise = 1.0f;
    offlineFade = false;
    fadeInAfterRebuild.store (false);
    rebuildPending.store (false);
    awaitingFirstBlock.store (true);
}

void TrillithAudioProcessor::releaseResources() {}

double TrillithAudioProcessor::getTailLengthSeconds() const
{
    return rack.getTailSeconds()
           + (rack.activeLatency.load() + engineLatency.load()) / juce::jmax (latencyRate.load(), 1.0);
}

void TrillithAudioProcessor::handleAsyncUpdate()
{
    rebuildUnlessClosing (rawQuality->load() < 0.5f, false);
}

bool TrillithAudioProcessor::keepsRunawaySilent()
{
    // A stage that runs away again with the same settings would be rebuilt back to back,
    // a dropout each time: after a few within a few seconds the processed path stays
    // silent until a setting changes.
    constexpr int limit = 3;
    constexpr double window = 5000.0;
    const auto now = juce::Time::getMillisecondCounterHiRes();
    const auto generation = settingsGeneration.load();
    if (generation != runawayGeneration)
    {
        runawayGeneration = generation;
        runawayCount = 0;
    }
    if (runawayCount > 0 && now - runawayStarted > window)
        runawayCount = 0;
    if (runawayCount++ == 0)
        runawayStarted = now;
    if (runawayCount <= limit)
        return false;

    runawayHeld.store (true);
    rebuildPending.store (false);
    juce::Logger::writeToLog ("Trillith: a stage ran away " + juce::String (limit) + " times within "
                              + juce::String (window / 1000.0) + " s with the same settings; the processed sound stays "
                              "silent until a setting changes");
    return true;
}

void TrillithAudioProcessor::rebuildUnlessClosing (bool lowLatency, bool onlyBeforeFirstBlock)
{
    std::unique_lock<std::mutex> serial (rebuildLock);
    if (closing.load())
        return;
    const bool afterRunaway = ! onlyBeforeFirstBlock && runawayRebuild.exchange (false);
    if (afterRunaway && keepsRunawaySilent())
        return;
    {
        const juce::ScopedLock sl (lock);
        if (onlyBeforeFirstBlock && ! awaitingFirstBlock.load())
            return;
        // A rebuild for a quality the engine has already (a state restored meanwhile, a
        // preparation) is skipped; a stage that ran away is always started afresh.
        if (engine.lowLatency == lowLatency && ! afterRunaway)
        {
            rebuildPending.store (false);
            return;
        }
    }
    // Before the first block nothing has sounded, so nothing fades out.
    rebuildForQuality (lowLatency, ! onlyBeforeFirstBlock);

    // The host hears of the new latency with the rebuild lock let go: one that answers by
    // calling back into the processor on this thread (state, prepare) finds it free. The
    // report lock keeps the destructor waiting for the report.
    const juce::ScopedLock report (reportLock);
    serial.unlock();
    reportLatency();
}

void TrillithAudioProcessor::reportLatency()
{
    if (closing.load())
        return;
    setLatencySamples (latencySamples.load());
    updateHostDisplay (ChangeDetails {}.withLatencyChanged (true));
}

void TrillithAudioProcessor::onParameterChanged (const juce::String& id)
{
    settingsGeneration.fetch_add (1);
    if (runawayHeld.exchange (false))
    {
        // A setting changed: the stage that kept running away gets another start.
        runawayRebuild.store (true);
        if (! rebuildPending.exchange (true))
            triggerAsyncUpdate();
    }
    if (id == "quality")
        onQualityChanged();
}

void TrillithAudioProcessor::onQualityChanged()
{
    // Before the first block, on the thread that prepared (the host's set-up thread, never
    // inside a processing call), the new quality is taken at once: the render that follows
    // starts with it instead of losing its first moments to a rebuild.
    if (awaitingFirstBlock.load() && preparingThread.load() == juce::Thread::getCurrentThreadId())
        rebuildUnlessClosing (rawQuality->load() < 0.5f, true);
}

void TrillithAudioProcessor::holdAudio (bool fade)
{
    if (fade)
    {
        // The audio thread fades the output out over its next blocks. A host that has
        // stopped calling is not waited for: after 100 ms without a block, or a second in
        // all, the hold goes ahead.
        fadedOut.store (false);
        fadeOutRequested.store (true);
        auto seen = blocksSeen.load();
        auto lastBlock = std::chrono::steady_clock::now();
        const auto giveUp = lastBlock + std::chrono::seconds (1);
        while (! fadedOut.load())
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
            const auto now = std::chrono::steady_clock::now();
            if (const auto count = blocksSeen.load(); count != seen)
            {
                seen = count;
                lastBlock = now;
            }
            if (now - lastBlock > std::chrono::milliseconds (100) || now > giveUp)
                break;
        }
    }

    // Dekker's handshake with processUnlessHeld: each side stores its flag, then reads the
    // other's, both sequentially consistent. No lock is shared with the audio thread, so a
    // host that calls back to back cannot starve the rebuild.
    audioHeld.store (true);
    while (inBlock.load())
        std::this_thread::sleep_for (std::chrono::microseconds (100));
}

void TrillithAudioProcessor::releaseAudio (bool fade)
{
    fadeOutRequested.store (false);
    fadedOut.store (false);
    fadeInAfterRebuild.store (fade);
    audioHeld.store (false);
}

void TrillithAudioProcessor::startSwitchFadeIn() noexcept
{
    switchGain = 0.0f;
    awaitingSound = true;
    inputRise = 0.0f;
}

void TrillithAudioProcessor::applyInputRise (float* left, float* right, int n) noexcept
{
    if (fadeInAfterRebuild.exchange (false))
        startSwitchFadeIn();
    if (inputRise >= 1.0f)
        return;

    // The rebuilt engine hears the voice rise over 10 ms rather than start mid-cycle:
    // a hard start would pass through its latency and land inside the output's fade.
    const auto step = static_cast<float> (1.0 / (0.01 * preparedSampleRate));
    for (int i = 0; i < n; ++i)
    {
        inputRise = std::min (inputRise + step, 1.0f);
        const float g = inputRise * inputRise * (3.0f - 2.0f * inputRise);
        left[i] *= g;
        right[i] *= g;
    }
}

void TrillithAudioProcessor::applySwitchFade (float* left, float* right, int n) noexcept
{
    const bool fadingOut = offlineFade || fadeOutRequested.load();
    if (! fadingOut && ! awaitingSound && switchGain >= 1.0f)
        return;

    const auto step = static_cast<float> (1.0 / (0.01 * preparedSampleRate));
    for (int i = 0; i < n; ++i)
    {
        if (fadingOut)
            switchGain = std::max (switchGain - step, 0.0f);
        else if (awaitingSound)
            awaitingSound = std::abs (left[i]) < 1.0e-6f && std::abs (right[i]) < 1.0e-6f;
        else
            switchGain = std::min (switchGain + step, 1.0f);
        // Smoothstep: no corner at either end of the fade for the band above 8 kHz to hear.
        const float g = switchGain * switchGain * (3.0f - 2.0f * switchGain);
        left[i] *= g;
        right[i] *= g;
    }
    if (fadingOut && switchGain <= 0.0f && ! offlineFade)
        fadedOut.store (true);
}

void TrillithAudioProcessor::prepareForQuality (bool lowLatency)
{
    prepareEngineAndRack (lowLatency);
    engineLatency.store (engine.latencySamples);
    const int latency = engineLatency.load() + rack.activeLatency.load();
    prepareBypass (latency);
    latencySamples.store (latency);
    rebuildPending.store (false);
}

void TrillithAudioProcessor::rebuildForQuality (bool lowLatency, bool fade)
{
    holdAudio (fade);
    {
        const juce::ScopedLock sl (lock);
        prepareForQuality (lowLatency);
    }
    releaseAudio (fade);
}

bool TrillithAudioProcessor::rebuildInBlock (bool lowLatency)
{
    std::unique_lock<std::mutex> serial (rebuildLock, std::try_to_lock);
    if (! serial.owns_lock() || closing.load())
        return false;
    {
        const juce::ScopedLock sl (lock);
        prepareForQuality (lowLatency);
    }
    const juce::ScopedLock report (reportLock);
    serial.unlock();
    reportLatency();
    return true;
}

void TrillithAudioProcessor::timerCallback()
{
    if (rebuildPending.load())
        return;

    const juce::ScopedTryLock stl (lock);
    if (! stl.isLocked())
        return;

    const int latency = engineLatency.load() + rack.computeActiveLatency();
    if (latency != latencySamples.load())
    {
        latencySamples.store (latency);
        setLatencySamples (latency);
    }
}

void TrillithAudioProcessor::setUnit (kestrun::unit::Unit u)
{
    const int v = customerUnit (u);
    if (v == unitCharacter.unit.load())
        return;
    unitCharacter.unit.store (v >= 1 && v <= 3 ? v : 0);
    updateHostDisplay (ChangeDetails {}.withNonParameterStateChanged (true));
}

void TrillithAudioProcessor::setUnitLinked (bool shouldBeLinked)
{
    if (shouldBeLinked == unitCharacter.linked.load())
        return;
    unitCharacter.linked.store (shouldBeLinked);
    updateHostDisplay (ChangeDetails {}.withNonParameterStateChanged (true));
}

//==============================================================================
void TrillithAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    hostBypassed = false;
    processUnlessHeld (buffer, midi);
}

void TrillithAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    hostBypassed = true;
    processUnlessHeld (buffer, midi);
}

void TrillithAudioProcessor::processUnlessHeld (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    inBlock.store (true);
    blocksSeen.fetch_add (1, std::memory_order_relaxed);
    if (audioHeld.load())
        buffer.clear();
    else
        processInChunks (buffer, midi);
    inBlock.store (false);
}

void TrillithAudioProcessor::processInChunks (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;

    const int n = buffer.getNumSamples();
    if (n == 0 || buffer.getNumChannels() == 0)
        return;

    if (n <= preparedBlockSize)
    {
        processChunk (buffer, midi);
        return;
    }

    // A block longer than prepared: consecutive chunks on the same channels. The
    // first chunk gets all of the block's MIDI, at its positions in the whole block.
    const int numChannels = buffer.getNumChannels();
    float* stackPointers[stackChannels];
    std::unique_ptr<float*[]> heapPointers;
    float** pointers = stackPointers;
    if (numChannels > stackChannels)
    {
        heapPointers.reset (new float*[static_cast<size_t> (numChannels)]);
        pointers = heapPointers.get();
    }

    for (int start = 0; start < n; start += preparedBlockSize)
    {
        const int length = juce::jmin (preparedBlockSize, n - start);
        for (int ch = 0; ch < numChannels; ++ch)
            pointers[ch] = buffer.getWritePointer (ch) + start;

        juce::AudioBuffer<float> chunk (pointers, numChannels, length);
        if (start == 0)
        {
            juce::MidiBuffer firstMidi (midi);
            processChunk (chunk, firstMidi);
        }
        else
        {
            juce::MidiBuffer noMidi;
            processChunk (chunk, noMidi);
        }
    }
}

void TrillithAudioProcessor::processChunk (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const int n = buffer.getNumSamples();
    const double sr = preparedSampleRate;

    midiLearn.processMidi (midi);

    const bool firstBlock = awaitingFirstBlock.load (std::memory_order_relaxed);
    if (firstBlock)
        awaitingFirstBlock.store (false, std::memory_order_relaxed);

    // Quality: rendered offline, the rebuild runs here, where waiting is allowed, once the
    // output has faded out (at once before anything sounded); otherwise one rebuild is
    // requested from the message thread.
    const bool hq = rawQuality->load (std::memory_order_relaxed) >= 0.5f;
    offlineFade = offlineFade && hq == engine.lowLatency;
    if (hq == engine.lowLatency)
    {
        if (isNonRealtime() && (firstBlock || switchGain <= 0.0f) && rebuildInBlock (! hq))
        {
            offlineFade = false;
            startSwitchFadeIn();
        }
        else if (isNonRealtime() && ! rebuildPending.load())
            offlineFade = true;
        else if (! rebuildPending.exchange (true))
            triggerAsyncUpdate();
    }

    // Channels.
    const int numOutputs = getTotalNumOutputChannels();
    const int numInputs = getTotalNumInputChannels();
    float* L = buffer.getWritePointer (0);
    float* R = nullptr;
    if (numOutputs >= 2 && buffer.getNumChannels() >= 2)
    {
        R = buffer.getWritePointer (1);
        if (numInputs == 1)
            juce::FloatVectorOperations::copy (R, L, n);
    }
    else
    {
        R = scratchRight.data();
        juce::FloatVectorOperations::copy (R, L, n);
    }

    // The door: a sample that is not a number, or lies beyond any real signal, enters as
    // silence, on the dry path too; every other sample passes as it is.
    trl::silenceBeyond (L, R, n, trl::inputLimit);
    applyInputRise (L, R, n);

    juce::FloatVectorOperations::copy (dryLeft.data(), L, n);
    juce::FloatVectorOperations::copy (dryRight.data(), R, n);

    // Input gain.
    const float inputTarget = levelToGain (rawInput->load (std::memory_order_relaxed));
    if (! juce::approximatelyEqual (inputTarget, inputGain.getTargetValue()))
        inputGain.setTargetValue (inputTarget);
    if (inputGain.isSmoothing())
    {
        for (int i = 0; i < n; ++i)
        {
            const float g = inputGain.getNextValue();
            L[i] *= g;
            R[i] *= g;
        }
    }
    else if (inputTarget != 1.0f)
    {
        juce::FloatVectorOperations::multiply (L, inputTarget, n);
        juce::FloatVectorOperations::multiply (R, inputTarget, n);
    }

    const float meterCoefficient = 1.0f - std::exp (-static_cast<float> (n) / (0.05f * static_cast<float> (sr)));
    const auto meter = [n, meterCoefficient] (const float* a, const float* b, float& meanSquare, std::atomic<float>& rms)
    {
        float s = 0.0f;
        for (int i = 0; i < n; ++i)
            s += a[i] * a[i] + b[i] * b[i];
        s *= 0.5f;
        meanSquare += (s / static_cast<float> (n) - meanSquare) * meterCoefficient;
        rms.store (std::sqrt (meanSquare), std::memory_order_relaxed);
    };
    meter (L, R, inputMeanSquare, inputRms);

    // Host tempo, transport and position; what the host does not give keeps its value.
    if (auto* head = getPlayHead())
    {
        if (const auto position = head->getPosition())
        {
            if (const auto bpm = position->getBpm())
                context.bpm = *bpm;
            context.isPlaying = position->getIsPlaying();
            if (const auto ppq = position->getPpqPosition())
                context.ppqPosition = *ppq;
        }
    }

    engine.process (L, R, n, midi, context);
    rack.process (L, R, n, context);
    if (runawayHeld.load (std::memory_order_relaxed))
    {
        juce::FloatVectorOperations::clear (L, n);
        juce::FloatVectorOperations::clear (R, n);
    }

    // Dry path: follow a latency change with a 15 ms crossfade; a change during a fade waits.
    if (dryFade >= 1.0f)
    {
        const int latency = engineLatency.load (std::memory_order_relaxed) + rack.activeLatency.load (std::memory_order_relaxed);
        const int target = juce::jlimit (0, dryLine.getMaximumDelayInSamples(), latency);
        if (target != dryDelay)
        {
            previousDryDelay = dryDelay;
            dryDelay = target;
            dryFade = 0.0f;
        }
    }

    const float outputTarget = outputTargetGain();
    if (! juce::approximatelyEqual (outputTarget, outputGain.getTargetValue()))
        outputGain.setTargetValue (outputTarget);

    const auto bypassStep = static_cast<float> (1.0 / (0.02 * sr));
    const auto fadeStep = trl::fadeStep (sr);
    const bool bypassOn = hostBypassed || rawBypass->load (std::memory_order_relaxed) >= 0.5f;
    const float bypassTarget = bypassOn ? 1.0f : 0.0f;
    const auto previous = static_cast<float> (previousDryDelay);
    const auto current = static_cast<float> (dryDelay);

    for (int i = 0; i < n; ++i)
    {
        const float g = outputGain.getNextValue();

        dryLine.pushSample (0, dryLeft[static_cast<size_t> (i)]);
        dryLine.pushSample (1, dryRight[static_cast<size_t> (i)]);

        float dl, dr;
        if (dryFade < 1.0f)
        {
            dryFade = trl::fadeToward (dryFade, 1.0f, fadeStep);
            const float oldL = dryLine.popSample (0, previous, false);
            const float newL = dryLine.popSample (0, current, true);
            const float oldR = dryLine.popSample (1, previous, false);
            const float newR = dryLine.popSample (1, current, true);
            dl = oldL + (newL - oldL) * dryFade;
            dr = oldR + (newR - oldR) * dryFade;
        }
        else
        {
            dl = dryLine.popSample (0, current, true);
            dr = dryLine.popSample (1, current, true);
        }

        float outL = L[i] * g;
        float outR = R[i] * g;
        if (bypassMix > 0.0f || bypassOn)
        {
            bypassMix = bypassOn ? juce::jmin (bypassMix + bypassStep, bypassTarget)
                                 : juce::jmax (bypassMix - bypassStep, bypassTarget);
            // Fully bypassed, the dry line comes out as it is.
            outL = bypassMix >= 1.0f ? dl : outL + (dl - outL) * bypassMix;
            outR = bypassMix >= 1.0f ? dr : outR + (dr - outR) * bypassMix;
        }
        L[i] = outL;
        R[i] = outR;
    }

    // The last guard: nothing that is not a number leaves. A stage that ran away was
    // silenced where it did, and a rebuild starts every stage afresh.
    const bool broken = trl::silenceBeyond (L, R, n, trl::finiteLimit);
    if (broken || engine.runaway || rack.runaway)
    {
        engine.runaway = rack.runaway = false;
        if (! runawayHeld.load (std::memory_order_relaxed))
        {
            runawayRebuild.store (true);
            if (! rebuildPending.exchange (true))
                triggerAsyncUpdate();
        }
    }

    applySwitchFade (L, R, n);
    meter (L, R, outputMeanSquare, outputRms);

    if (numOutputs == 1)
        for (int i = 0; i < n; ++i)
            L[i] = (L[i] + R[i]) * 0.5f;

    for (int ch = 2; ch < buffer.getNumChannels(); ++ch)
        buffer.clear (ch, 0, n);
}

//==============================================================================
namespace
{
/** The XML inside JUCE's binary state framing; null when the data is not framed
    so, or its text is refused or does not parse. */
std::unique_ptr<juce::XmlElement> xmlFromFramedData (const void* data, int sizeInBytes)
{
    constexpr juce::uint32 magic = 0x21324356;

    if (data == nullptr || sizeInBytes <= 8)
        return {};

    const auto* bytes = static_cast<const char*> (data);
    if (juce::ByteOrder::littleEndianInt (bytes) != magic)
        return {};

    const auto length = juce::ByteOrder::littleEndianInt (bytes + 4);
    if (length == 0)
        return {};

    // Copied as raw bytes: decoding happens on the copy, which ends in a terminator,
    // so a sequence cut off at the end of the data is never read past it.
    const auto numBytes = juce::jmin (static_cast<juce::uint32> (sizeInBytes - 8), length);
    const juce::String text (juce::CharPointer_UTF8 (bytes + 8), juce::CharPointer_UTF8 (bytes + 8 + numBytes));
    return trl::parseUntrustedXml (text);
}

/** Every parameter value in a loaded tree becomes a finite number inside the
    parameter's range before the store takes it: a value that is not a finite
    number becomes the default, any other is clamped. The store reads every child
    that carries a parameter's id, so all of them are checked. */
void sanitiseParameterValues (const juce::AudioProcessorValueTreeState& store, juce::ValueTree& tree)
{
    for (auto child : tree)
    {
        const auto* id = child.getPropertyPointer (trl::ids::id);
        const auto* stored = child.getPropertyPointer (trl::ids::value);
        if (id == nullptr || stored == nullptr)
            continue;

        auto* parameter = store.getParameter (id->toString());
        if (parameter == nullptr)
            continue;

        const auto value = static_cast<double> (*stored);
        const auto& range = parameter->getNormalisableRange();
        const auto safe = std::isfinite (value)
                              ? juce::jlimit (static_cast<double> (range.start), static_cast<double> (range.end), value)
                              : static_cast<double> (parameter->convertFrom0to1 (parameter->getDefaultValue()));

        if (! (safe == value))
            child.setProperty (trl::ids::value, safe, nullptr);
    }
}
/** Writes each value as the one it loads back as, so a session saves the same after a load. */
void saveStableValues (const juce::AudioProcessorValueTreeState& store, juce::ValueTree& tree)
{
    for (auto child : tree)
    {
        const auto* id = child.getPropertyPointer (trl::ids::id);
        const auto* stored = child.getPropertyPointer (trl::ids::value);
        if (id == nullptr || stored == nullptr)
            continue;

        if (auto* parameter = store.getParameter (id->toString()))
        {
            const auto value = static_cast<float> (static_cast<double> (*stored));
            // The store sets a parameter from its normalised value, then reads it back; a
            // value equal to the one the parameter holds (its default, in a new instance)
            // is left alone.
            const auto byDefault = parameter->convertFrom0to1 (parameter->getDefaultValue());
            const auto stable = value == byDefault ? value : trl::stablePanelValue (*parameter, value, 2);
            if (! (stable == value))
                child.setProperty (trl::ids::value, stable, nullptr);
        }
    }
}
} // namespace

void TrillithAudioProcessor::getStateInformation (juce::MemoryBlock& dest)
{
    const juce::ScopedLock sl (sessionLock);

    auto tree = apvts.copyState();
    saveStableValues (apvts, tree);
    if (const double scale = uiScale.load(); ! std::isnan (scale))
        tree.setProperty (trl::ids::uiScale, scale, nullptr);
    tree.setProperty (trl::ids::unit, unitCharacter.unit.load(), nullptr);
    tree.setProperty (trl::ids::unitLink, unitCharacter.linked.load(), nullptr);
    editHistory->writeToSession (tree);

    if (const auto xml = tree.createXml())
        copyXmlToBinary (*xml, dest);
}

void TrillithAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // Everything up to the installation works on the loaded copy only, so refused
    // data changes nothing.
    const auto xml = xmlFromFramedData (data, sizeInBytes);
    if (xml == nullptr || ! xml->hasTagName (trl::ids::stateType.toString()))
        return;

    auto tree = juce::ValueTree::fromXml (*xml);
    if (! tree.isValid())
        return;
    tree = trl::boundRestoredState (tree, apvts);
    tree.removeProperty (trl::ids::editorView, nullptr);

    const int storedUnit = trl::readIntProperty (tree, trl::ids::unit, 1);
    const int unit = storedUnit >= 1 && storedUnit <= 3 ? storedUnit : 1;
    const bool linked = tree.hasProperty (trl::ids::unitLink)
                            ? static_cast<bool> (tree.getProperty (trl::ids::unitLink))
                            : unitCharacter.table->linkDefault;
    tree.removeProperty (trl::ids::unit, nullptr);
    tree.removeProperty (trl::ids::unitLink, nullptr);

    const auto abSession = trl::EditHistory::takeFromSession (tree);
    trl::addMissingParameters (apvts, tree);
    sanitiseParameterValues (apvts, tree);

    const double scale = tree.hasProperty (trl::ids::uiScale) ? static_cast<double> (tree[trl::ids::uiScale])
                                                               : std::numeric_limits<double>::quiet_NaN();

    {
        const juce::ScopedLock sl (sessionLock);
        unitCharacter.unit.store (unit);
        unitCharacter.linked.store (linked);
        uiScale.store (scale);
        apvts.replaceState (tree);
        presetManager->restoreFromState();
        midiLearn.restoreFromState();
        editHistory->restoreAfterLoad (abSession);
    }

    // A host that makes a new instance, prepares it and restores its state before the first
    // block (JUCE's LV2 client does at every rate change) has it take the restored quality
    // here, on the host's thread, instead of in a rebuild that its first block would start.
    rebuildUnlessClosing (rawQuality->load() < 0.5f, true);
}

juce::AudioProcessorEditor* TrillithAudioProcessor::createEditor()
{
    return new TrillithAudioProcessorEditor (*this);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TrillithAudioProcessor();
}

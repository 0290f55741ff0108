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

#include <cmath>
#include <exception>
#include <limits>
#include <memory>
#include <utility>

namespace
{
/** Largest number of channel pointers a split block keeps on the stack. */
constexpr int stackChannels = 31;

/** How long a block rendered offline waits for a rebuild running elsewhere before it goes
    on with the dry path. */
constexpr int offlineWaitMs = 10000;

/** The dry line holds at least this much beyond the rack's latency, so that a rebuild for
    the other quality (a longer latency) seldom has to prepare it again. */
constexpr double dryLineSeconds = 0.25;

/** -120 dB: below it a sample counts as silence. */
constexpr float hearingFloor = 1.0e-6f;

bool belowHearing (const float* x, int n) noexcept
{
    const auto range = juce::FloatVectorOperations::findMinAndMax (x, n);
    return range.getStart() > -hearingFloor && range.getEnd() < hearingFloor;
}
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
        const std::lock_guard<std::mutex> runningRebuildEnded (rebuild.serial);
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

int TrillithAudioProcessor::dryLineCapacity() const noexcept
{
    const auto floor = static_cast<int> (std::ceil (dryLineSeconds * preparedSampleRate));
    return juce::jmax (engineLatency.load(), floor) + rack.maxLatency + 8;
}

void TrillithAudioProcessor::prepareBypass (int delaySamples)
{
    dryLine.prepare ({ preparedSampleRate, static_cast<juce::uint32> (preparedBlockSize), 2 });
    dryLine.setMaximumDelayInSamples (dryLineCapacity());
    dryLine.setDelay (static_cast<float> (delaySamples));
    dryDelay = previousDryDelay = delaySamples;
    dryFade.jumpTo (1.0f);
    dryLeft.assign (static_cast<size_t> (preparedBlockSize), 0.0f);
    dryRight.assign (static_cast<size_t> (preparedBlockSize), 0.0f);
}

void TrillithAudioProcessor::prepareEngineAndRack (bool lowLatency)
{
    // Side by side: at a new rate the engine's voices and the shimmer's both measure a
    // shifter's delay (at 96 kHz the shimmer's voice runs at 48 kHz, a set-up of its own).
    // What either throws reaches the caller, once both have ended.
    std::exception_ptr rackFailure;
    auto rackPreparing = trl::setUpBeside ([this, &rackFailure] {
        try
        {
            rack.prepare (context);
        }
        catch (...)
        {
            rackFailure = std::current_exception();
        }
    });
    const juce::ScopeGuard joined { [&rackPreparing] {
        if (rackPreparing.joinable())
            rackPreparing.join();
    } };
    engine.prepare (preparedSampleRate, preparedBlockSize, lowLatency);
    if (rackPreparing.joinable())
        rackPreparing.join();
    if (rackFailure)
        std::rethrow_exception (rackFailure);
}

void TrillithAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    const juce::ScopedLock sl (lock);

    preparedSampleRate = sampleRate;
    preparedBlockSize = juce::jmax (1, samplesPerBlock);
    context.sampleRate = preparedSampleRate;
    context.maxBlockSize = preparedBlockSize;

    prepareEngineAndRack (rawQuality->load() < 0.5f);
    engineLatency.store (engine.latencySamples);
    latencyRate.store (preparedSampleRate);

    const int latency = rack.activeLatency.load() + engineLatency.load();
    latencySamples.store (latency);
    {
        const juce::ScopedLock report (reportLock);
        setLatencySamples (latency);
    }

    prepareBypass (latency);

    bypassMix.jumpTo (rawBypass->load() >= 0.5f ? 1.0f : 0.0f);
    bypassMix.setLength (0.02, preparedSampleRate);
    dryFade.setStep (trl::fadeStep (preparedSampleRate));
    switchFade.setLength (0.01, preparedSampleRate);
    inputRise.setLength (0.01, preparedSampleRate);

    const auto rampSteps = static_cast<int> (std::floor (0.02 * preparedSampleRate));
    inputGain.reset (rampSteps);
    outputGain.reset (rampSteps);
    inputGain.setCurrentAndTargetValue (levelToGain (rawInput->load()));
    outputGain.setCurrentAndTargetValue (outputTargetGain());

    scratchRight.assign (static_cast<size_t> (preparedBlockSize), 0.0f);
    switchFade.jumpTo (1.0f);
    awaitingSound = false;
    inputRise.jumpTo (1.0f);
    offlineFade = false;
    soundedSincePrepare = false;
    heardSincePrepare = false;
    rebuild.takeFadeIn();
    rebuild.settle();
    rebuild.prepared (preparedBlockSize / juce::jmax (preparedSampleRate, 1.0));
}

void TrillithAudioProcessor::releaseResources() {}

double TrillithAudioProcessor::getTailLengthSeconds() const
{
    return rack.getTailSeconds()
           + (rack.activeLatency.load() + engineLatency.load()) / juce::jmax (latencyRate.load(), 1.0);
}

void TrillithAudioProcessor::handleAsyncUpdate()
{
    rebuildUnlessClosing (false);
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
    rebuild.settle();
    juce::Logger::writeToLog ("Trillith: a stage ran away " + juce::String (limit) + " times within "
                              + juce::String (window / 1000.0) + " s with the same settings; the processed sound stays "
                              "silent until a setting changes");
    return true;
}

void TrillithAudioProcessor::requestRebuild()
{
    if (rebuild.request())
        triggerAsyncUpdate();
}

void TrillithAudioProcessor::rebuildUnlessClosing (bool onlyBeforeFirstBlock)
{
    std::unique_lock<std::mutex> serial (rebuild.serial, std::defer_lock);
    if (! onlyBeforeFirstBlock)
        serial.lock();
    else if (! serial.try_lock())
    {
        // A rebuild runs elsewhere: it looks at the switch again when it ends.
        requestRebuild();
        return;
    }
    if (closing.load())
        return;

    const bool lowLatency = rawQuality->load() < 0.5f;
    const bool afterRunaway = ! onlyBeforeFirstBlock && runawayRebuild.exchange (false);
    if (afterRunaway && keepsRunawaySilent())
        return;
    const bool afterFailure = rebuild.hasFailed();
    {
        const juce::ScopedLock sl (lock);
        if (! rebuild.hasBeenPrepared())
        {
            rebuild.settle(); // the first preparation takes the switch as it is then
            return;
        }
        if (onlyBeforeFirstBlock && ! rebuild.isAwaitingFirstBlock())
            return;
        // A rebuild for a quality the engine has already (a state restored meanwhile, a
        // preparation) is skipped; a stage that ran away, or an engine whose rebuild
        // failed, is always started afresh.
        if (engine.lowLatency == lowLatency && ! afterRunaway && ! afterFailure)
        {
            rebuild.settle();
            return;
        }
    }

    // Before the first block nothing has sounded, so nothing fades out.
    const auto outcome = rebuild.run (! rebuild.isAwaitingFirstBlock(), [this, lowLatency] {
        const juce::ScopedLock sl (lock);
        prepareForQuality (lowLatency, false);
    });
    if (outcome == trl::QualityRebuild::Outcome::failed)
    {
        juce::Logger::writeToLog ("Trillith: the pitch engine could not be prepared; the dry signal passes until a setting changes");
        return;
    }
    const bool switchedMeanwhile = (rawQuality->load() < 0.5f) != lowLatency;

    // The host hears of the new latency with the rebuild lock let go: one that answers by
    // calling back into the processor on this thread (state, prepare) finds it free. The
    // report lock keeps the destructor waiting for the report.
    const juce::ScopedLock report (reportLock);
    serial.unlock();
    reportLatency();
    if (switchedMeanwhile)
        requestRebuild();
}

void TrillithAudioProcessor::reportLatency()
{
    if (closing.load())
        return;
    setLatencySamples (latencySamples.load());
    updateHostDisplay (ChangeDetails {}.withLatencyChanged (true));
}

void TrillithAudioProcessor::reportLatencyWithoutWaiting()
{
    const juce::ScopedTryLock report (reportLock);
    if (report.isLocked())
        reportLatency();
    else
        latencyReportOwed.store (true);
}

void TrillithAudioProcessor::onParameterChanged (const juce::String& id)
{
    settingsGeneration.fetch_add (1);
    if (runawayHeld.exchange (false))
    {
        // A setting changed: the stage that kept running away gets another start.
        runawayRebuild.store (true);
        requestRebuild();
    }
    if (rebuild.hasFailed())
        requestRebuild();
    if (id == "quality")
        onQualityChanged();
}

void TrillithAudioProcessor::onQualityChanged()
{
    // One rebuild on the message thread, however many changes come before it runs (a host
    // that sets every parameter between prepare and playback, or inside its first
    // processing call). Rendered offline, the next block takes it.
    if (! isNonRealtime())
        requestRebuild();
}

void TrillithAudioProcessor::startSwitchFadeIn() noexcept
{
    // Nothing has sounded since prepare (a host's silent first calls, say): the rebuilt
    // engine starts from silence as a freshly prepared one does, and a fade would only
    // take the edge off the first sound.
    if (! heardSincePrepare)
        return;
    switchFade.jumpTo (0.0f);
    awaitingSound = true;
    inputRise.jumpTo (0.0f);
}

void TrillithAudioProcessor::applyInputRise (float* left, float* right, int n) noexcept
{
    if (rebuild.takeFadeIn())
        startSwitchFadeIn();
    if (inputRise.getPosition() >= 1.0f)
        return;

    // The rebuilt engine hears the voice rise over 10 ms rather than start mid-cycle:
    // a hard start would pass through its latency and land inside the output's fade.
    for (int i = 0; i < n; ++i)
    {
        const float g = inputRise.moveToward (1.0f);
        left[i] *= g;
        right[i] *= g;
    }
}

void TrillithAudioProcessor::applySwitchFade (float* left, float* right, int n) noexcept
{
    const bool fadingOut = offlineFade || rebuild.isFadeOutAsked();
    if (! fadingOut && ! awaitingSound && switchFade.getPosition() >= 1.0f)
        return;

    // Silent since prepare, this block included: nothing to fade out.
    if (fadingOut && ! heardSincePrepare)
        switchFade.jumpTo (0.0f);

    // Smoothstep: no corner at either end of the fade for the band above 8 kHz to hear.
    for (int i = 0; i < n; ++i)
    {
        float g = 0.0f;
        if (fadingOut)
            g = switchFade.moveToward (0.0f);
        else if (awaitingSound)
        {
            awaitingSound = std::abs (left[i]) < hearingFloor && std::abs (right[i]) < hearingFloor;
            g = switchFade.gain();
        }
        else
            g = switchFade.moveToward (1.0f);
        left[i] *= g;
        right[i] *= g;
    }
    if (switchFade.getPosition() <= 0.0f && rebuild.isFadeOutAsked())
        rebuild.fadedOutNow();
}

void TrillithAudioProcessor::prepareForQuality (bool lowLatency, bool onAudioThread)
{
    prepareEngineAndRack (lowLatency);
    engineLatency.store (engine.latencySamples);
    const int latency = engineLatency.load() + rack.activeLatency.load();
    // The dry line keeps running through the hold, and slides to the new latency after
    // it; only a latency beyond its length has it prepared again, with the audio silent.
    if (latency > dryLine.getMaximumDelayInSamples())
    {
        if (! onAudioThread)
            rebuild.holdEverything();
        prepareBypass (latency);
    }
    latencySamples.store (latency);
    rebuild.settle();
}

bool TrillithAudioProcessor::rebuildInBlock (bool lowLatency)
{
    std::unique_lock<std::mutex> serial (rebuild.serial, std::try_to_lock);
    if (! serial.owns_lock() || closing.load())
        return false;
    {
        const juce::ScopedTryLock sl (lock);
        if (! sl.isLocked())
            return false;
        try
        {
            prepareForQuality (lowLatency, true);
        }
        catch (...)
        {
            rebuild.failInBlock();
            return false;
        }
    }
    serial.unlock();
    reportLatencyWithoutWaiting();
    return true;
}

void TrillithAudioProcessor::timerCallback()
{
    if (latencyReportOwed.exchange (false))
    {
        const juce::ScopedLock report (reportLock);
        reportLatency();
    }
    if (rebuild.isPending())
        return;

    int latency = 0;
    {
        const juce::ScopedTryLock stl (lock);
        if (! stl.isLocked())
            return;
        latency = engineLatency.load() + rack.computeActiveLatency();
        if (latency == latencySamples.load())
            return;
        latencySamples.store (latency);
    }
    // Reported with `lock` let go: a host that answers by waiting for a processing call
    // finds nothing of ours in that call's way.
    const juce::ScopedLock report (reportLock);
    if (! closing.load())
        setLatencySamples (latency);
}

void TrillithAudioProcessor::setUnit (kestrun::unit::Unit u)
{
    const int v = customerUnit (u);
    if (v == unitCharacter.unit.load())
        return;
    unitCharacter.unit.store (v >= 1 && v <= 3 ? v : 0);
    const juce::ScopedLock report (reportLock);
    updateHostDisplay (ChangeDetails {}.withNonParameterStateChanged (true));
}

void TrillithAudioProcessor::setUnitLinked (bool shouldBeLinked)
{
    if (shouldBeLinked == unitCharacter.linked.load())
        return;
    unitCharacter.linked.store (shouldBeLinked);
    const juce::ScopedLock report (reportLock);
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
    using Path = trl::QualityRebuild::Path;
    auto path = rebuild.enter();
    if (path != Path::full && isNonRealtime() && ! rebuild.hasFailed())
    {
        // Rendered offline, nobody hears the wait: the block waits for the rebuild rather
        // than lose its sound to it.
        rebuild.leave();
        rebuild.waitWhileHeld (offlineWaitMs);
        path = rebuild.enter();
    }
    processInChunks (buffer, midi, path);
    rebuild.leave();
}

void TrillithAudioProcessor::processInChunks (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi,
                                              trl::QualityRebuild::Path path)
{
    juce::ScopedNoDenormals noDenormals;

    const int n = buffer.getNumSamples();
    if (n == 0 || buffer.getNumChannels() == 0)
        return;

    if (n <= preparedBlockSize)
    {
        processPath (buffer, midi, path);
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
            processPath (chunk, firstMidi, path);
        }
        else
        {
            juce::MidiBuffer noMidi;
            processPath (chunk, noMidi, path);
        }
    }
}

void TrillithAudioProcessor::processPath (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi,
                                          trl::QualityRebuild::Path path)
{
    noteHeard (buffer, buffer.getNumSamples());
    switch (path)
    {
        case trl::QualityRebuild::Path::full:
            processChunk (buffer, midi);
            break;
        case trl::QualityRebuild::Path::dryOnly:
            passDryChunk (buffer);
            break;
        case trl::QualityRebuild::Path::silent:
            buffer.clear();
            break;
    }
}

void TrillithAudioProcessor::processChunk (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const int n = buffer.getNumSamples();

    midiLearn.processMidi (midi);
    const bool firstBlock = ! std::exchange (soundedSincePrepare, true);
    if (! followQuality (firstBlock))
    {
        passDryChunk (buffer);
        return;
    }

    const auto [L, R] = stereoPair (buffer, n);
    // The door: a sample that is not a number, or lies beyond any real signal, enters as
    // silence, on the dry path too; every other sample passes as it is.
    trl::silenceBeyond (L, R, n, trl::inputLimit);
    applyInputRise (L, R, n);
    keepDry (L, R, n);
    applyInputGain (L, R, n);
    meterLevel (L, R, n, inputMeanSquare, inputRms);
    readPlayHead();

    engine.process (L, R, n, midi, context);
    rack.process (L, R, n, context);
    silenceRunaway (L, R, n);
    noteHeard (L, R, n); // a module that sounds by itself
    applySwitchFade (L, R, n);

    followLatency();
    mixDryAndBypass (L, R, n);
    guardOutput (L, R, n);
    meterLevel (L, R, n, outputMeanSquare, outputRms);
    finishChannels (buffer, L, R, n);
}

void TrillithAudioProcessor::passDryChunk (juce::AudioBuffer<float>& buffer)
{
    const int n = buffer.getNumSamples();
    const auto [L, R] = stereoPair (buffer, n);
    trl::silenceBeyond (L, R, n, trl::inputLimit);
    keepDry (L, R, n);
    juce::FloatVectorOperations::clear (L, n);
    juce::FloatVectorOperations::clear (R, n);
    mixDryAndBypass (L, R, n);
    meterLevel (L, R, n, outputMeanSquare, outputRms);
    finishChannels (buffer, L, R, n);
}

TrillithAudioProcessor::Channels TrillithAudioProcessor::stereoPair (juce::AudioBuffer<float>& buffer, int n) noexcept
{
    float* L = buffer.getWritePointer (0);
    if (getTotalNumOutputChannels() >= 2 && buffer.getNumChannels() >= 2)
    {
        float* R = buffer.getWritePointer (1);
        if (getTotalNumInputChannels() == 1)
            juce::FloatVectorOperations::copy (R, L, n);
        return { L, R };
    }
    juce::FloatVectorOperations::copy (scratchRight.data(), L, n);
    return { L, scratchRight.data() };
}

bool TrillithAudioProcessor::followQuality (bool firstBlock)
{
    // Rendered offline, the rebuild runs here, where waiting is allowed, once the output
    // has faded out (at once before the first block, or while nothing has sounded);
    // otherwise one rebuild is requested from the message thread.
    const bool hq = rawQuality->load (std::memory_order_relaxed) >= 0.5f;
    offlineFade = offlineFade && hq == engine.lowLatency;
    if (hq != engine.lowLatency)
        return true;

    if (isNonRealtime())
    {
        if ((firstBlock || ! heardSincePrepare || switchFade.getPosition() <= 0.0f) && rebuildInBlock (! hq))
        {
            offlineFade = false;
            startSwitchFadeIn();
        }
        else if (rebuild.hasFailed())
            return false;
        else
            offlineFade = true;
    }
    else
        requestRebuild();
    return true;
}

void TrillithAudioProcessor::keepDry (const float* left, const float* right, int n) noexcept
{
    juce::FloatVectorOperations::copy (dryLeft.data(), left, n);
    juce::FloatVectorOperations::copy (dryRight.data(), right, n);
}

void TrillithAudioProcessor::noteHeard (const juce::AudioBuffer<float>& buffer, int n) noexcept
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        heardSincePrepare = heardSincePrepare || ! belowHearing (buffer.getReadPointer (ch), n);
}

void TrillithAudioProcessor::noteHeard (const float* left, const float* right, int n) noexcept
{
    heardSincePrepare = heardSincePrepare || ! belowHearing (left, n) || ! belowHearing (right, n);
}

void TrillithAudioProcessor::applyInputGain (float* left, float* right, int n) noexcept
{
    const float target = levelToGain (rawInput->load (std::memory_order_relaxed));
    if (! juce::approximatelyEqual (target, inputGain.getTargetValue()))
        inputGain.setTargetValue (target);
    if (inputGain.isSmoothing())
    {
        for (int i = 0; i < n; ++i)
        {
            const float g = inputGain.getNextValue();
            left[i] *= g;
            right[i] *= g;
        }
    }
    else if (target != 1.0f)
    {
        juce::FloatVectorOperations::multiply (left, target, n);
        juce::FloatVectorOperations::multiply (right, target, n);
    }
}

void TrillithAudioProcessor::meterLevel (const float* left, const float* right, int n, float& meanSquare,
                                         std::atomic<float>& rms) noexcept
{
    const float coefficient = 1.0f - std::exp (-static_cast<float> (n) / (0.05f * static_cast<float> (preparedSampleRate)));
    float s = 0.0f;
    for (int i = 0; i < n; ++i)
        s += left[i] * left[i] + right[i] * right[i];
    s *= 0.5f;
    meanSquare += (s / static_cast<float> (n) - meanSquare) * coefficient;
    rms.store (std::sqrt (meanSquare), std::memory_order_relaxed);
}

void TrillithAudioProcessor::readPlayHead() noexcept
{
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
}

void TrillithAudioProcessor::silenceRunaway (float* left, float* right, int n) noexcept
{
    if (runawayHeld.load (std::memory_order_relaxed))
    {
        juce::FloatVectorOperations::clear (left, n);
        juce::FloatVectorOperations::clear (right, n);
    }
}

void TrillithAudioProcessor::followLatency() noexcept
{
    // Dry path: follow a latency change with a 15 ms crossfade; a change during a fade waits.
    if (dryFade.getPosition() < 1.0f)
        return;
    const int latency = engineLatency.load (std::memory_order_relaxed) + rack.activeLatency.load (std::memory_order_relaxed);
    const int target = juce::jlimit (0, dryLine.getMaximumDelayInSamples(), latency);
    if (target != dryDelay)
    {
        previousDryDelay = dryDelay;
        dryDelay = target;
        dryFade.jumpTo (0.0f);
    }
}

void TrillithAudioProcessor::mixDryAndBypass (float* left, float* right, int n) noexcept
{
    const float outputTarget = outputTargetGain();
    if (! juce::approximatelyEqual (outputTarget, outputGain.getTargetValue()))
        outputGain.setTargetValue (outputTarget);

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
        if (dryFade.getPosition() < 1.0f)
        {
            const float fade = dryFade.moveToward (1.0f);
            const float oldL = dryLine.popSample (0, previous, false);
            const float newL = dryLine.popSample (0, current, true);
            const float oldR = dryLine.popSample (1, previous, false);
            const float newR = dryLine.popSample (1, current, true);
            dl = oldL + (newL - oldL) * fade;
            dr = oldR + (newR - oldR) * fade;
        }
        else
        {
            dl = dryLine.popSample (0, current, true);
            dr = dryLine.popSample (1, current, true);
        }

        float outL = left[i] * g;
        float outR = right[i] * g;
        if (bypassMix.getPosition() > 0.0f || bypassOn)
        {
            const float mix = bypassMix.moveToward (bypassTarget);
            // Fully bypassed, the dry line comes out as it is.
            outL = mix >= 1.0f ? dl : outL + (dl - outL) * mix;
            outR = mix >= 1.0f ? dr : outR + (dr - outR) * mix;
        }
        left[i] = outL;
        right[i] = outR;
    }
}

void TrillithAudioProcessor::guardOutput (float* left, float* right, int n) noexcept
{
    // The last guard: nothing that is not a number leaves. A stage that ran away was
    // silenced where it did, and a rebuild starts every stage afresh.
    const bool broken = trl::silenceBeyond (left, right, n, trl::finiteLimit);
    if (broken || engine.runaway || rack.runaway)
    {
        engine.runaway = rack.runaway = false;
        if (! runawayHeld.load (std::memory_order_relaxed))
        {
            runawayRebuild.store (true);
            requestRebuild();
        }
    }
}

void TrillithAudioProcessor::finishChannels (juce::AudioBuffer<float>& buffer, const float* left, const float* right,
                                             int n) noexcept
{
    if (getTotalNumOutputChannels() == 1)
    {
        float* mono = buffer.getWritePointer (0);
        for (int i = 0; i < n; ++i)
            mono[i] = (left[i] + right[i]) * 0.5f;
    }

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
    // A rebuild running elsewhere is not waited for: the request is queued behind it.
    rebuildUnlessClosing (true);
}

juce::AudioProcessorEditor* TrillithAudioProcessor::createEditor()
{
    return new TrillithAudioProcessorEditor (*this);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TrillithAudioProcessor();
}

#pragma once

#include "core/EditHistory.h"
#include "core/MessageThreadHold.h"
#include "core/MidiLearnManager.h"
#include "core/Presets.h"
#include "core/UnitCharacter.h"
#include "engine/rack/ModuleRack.h"
#include "engine/pitch/PitchEngine.h"
#include "engine/ProcessContext.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

/** The plug-in's processor: owns the parameters, the voicing, the pitch engine and the
    module rack, and frames every audio block (gains, meters, dry path, bypass). */
class TrillithAudioProcessor : public juce::AudioProcessor,
                               public juce::AsyncUpdater,
                               public juce::Timer
{
public:
    TrillithAudioProcessor();
    ~TrillithAudioProcessor() override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;

    /** The host's own bypass: the dry line, delayed by the reported latency, faded in as
        the "bypass" parameter does. The engine and rack keep running meanwhile. */
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlockBypassed;

    double getTailLengthSeconds() const override;
    void getStateInformation (juce::MemoryBlock& dest) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    const juce::String getName() const override { return "Trillith"; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    /** Unit voicing selection (message thread); tells the host that non-parameter state changed. */
    void setUnit (kestrun::unit::Unit u);
    void setUnitLinked (bool shouldBeLinked);
    static kestrun::unit::Unit customerUnit (kestrun::unit::Unit u) { return u == 0 ? 1 : u; }

    /** The latency last reported to the host. */
    int getReportedLatency() const noexcept { return latencySamples.load(); }
    bool isRebuildPending() const noexcept { return rebuildPending.load(); }

    /** Message-thread callbacks, public so that they can be driven directly. */
    void handleAsyncUpdate() override;
    void timerCallback() override;

    // Members in construction order.

    /** Taken by the destructor and let go after every other member is gone: a host may
        destroy the processor on its own thread while the message thread runs the
        processor's timers, the MIDI learn's and the parameter store's. */
    MessageThreadHold destructionHold;

    /** Held through every quality rebuild, its suspension included, so that two never
        overlap; the destructor takes it after setting `closing`, so it waits for a
        running rebuild (and the set-up threads it started), however long that takes,
        and no rebuild starts after it. */
    std::mutex rebuildLock;
    std::atomic<bool> closing { false };

    /** Held by state save and restore, and by every message-thread change of the
        edit history, the MIDI mappings, the preset identity and the live state
        tree; never by the audio thread. */
    juce::CriticalSection sessionLock;

    juce::AudioProcessorValueTreeState apvts;
    std::unique_ptr<trl::EditHistory> editHistory;
    std::unique_ptr<trl::PresetManager> presetManager;
    MidiLearnManager midiLearn { apvts, &sessionLock };
    kestrun::unit::UnitCharacter unitCharacter;
    trl::PitchEngine engine;
    trl::ModuleRack rack;
    trl::ProcessContext context;

private:
    /** The audio path's door: a block that arrives while a rebuild holds the audio comes
        out silent, and a rebuild waits for the block in flight to end. */
    void processUnlessHeld (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);
    void processInChunks (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);
    void processChunk (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);
    /** Runs a quality rebuild unless the processor is being destroyed; any thread but the audio thread. */
    void rebuildUnlessClosing (bool lowLatency, bool onlyBeforeFirstBlock);
    void rebuildForQuality (bool lowLatency, bool fade);
    /** Rebuilds for the HQ switch inside a block rendered offline, where waiting is
        allowed; false when a rebuild runs elsewhere already. */
    bool rebuildInBlock (bool lowLatency);
    /** Prepares the engine, the rack and the dry path for a quality and reports the latency; under `lock`. */
    void prepareForQuality (bool lowLatency);
    /** Keeps blocks from the engine and waits for the one in flight to end; with `fade`,
        first lets the output fade out (while blocks keep coming). */
    void holdAudio (bool fade);
    /** Lets blocks through again; with `fade`, the output fades in when the rebuilt engine
        first sounds. */
    void releaseAudio (bool fade);
    /** The rebuild's fades on the final output: out when asked, in after a rebuild. */
    void startSwitchFadeIn() noexcept;
    void applyInputRise (float* left, float* right, int n) noexcept;
    void applySwitchFade (float* left, float* right, int n) noexcept;
    void onQualityChanged();
    void onParameterChanged (const juce::String& id);
    /** Sets and reports the latency of the last rebuild, unless the processor is closing. */
    void reportLatency();
    /** Counts a rebuild after a runaway; true when it is one too many for the same settings
        (the processed path then stays silent, and the log says so). Message thread. */
    bool keepsRunawaySilent();
    void prepareEngineAndRack (bool lowLatency);
    void prepareBypass (int delaySamples);
    float outputTargetGain() const noexcept;
    static float levelToGain (float dB) noexcept;

    std::atomic<float>* rawInput = nullptr;
    std::atomic<float>* rawOutput = nullptr;
    std::atomic<float>* rawBypass = nullptr;
    std::atomic<float>* rawQuality = nullptr;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> inputGain { 1.0f };
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> outputGain { 1.0f };
    juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::None> dryLine;
    float bypassMix = 0.0f;
    bool hostBypassed = false; // audio thread only: the host called processBlockBypassed
    int dryDelay = 0;
    int previousDryDelay = 0;
    float dryFade = 1.0f;
    std::vector<float> scratchRight, dryLeft, dryRight;
    std::atomic<bool> rebuildPending { false };
    /** Set by a rebuild on another thread: blocks come out silent meanwhile. */
    std::atomic<bool> audioHeld { false };
    /** A block is being processed (set before `audioHeld` is read). */
    std::atomic<bool> inBlock { false };
    /** A rebuild asks the output to fade out before it holds the audio; the audio thread
        says when it has. After a rebuild the output fades in when it first sounds. */
    std::atomic<bool> fadeOutRequested { false };
    std::atomic<bool> fadedOut { false };
    std::atomic<bool> fadeInAfterRebuild { false };
    std::atomic<juce::uint32> blocksSeen { 0 };
    float switchGain = 1.0f;     // audio thread: the fades' gain on the output
    bool awaitingSound = false;  // audio thread: faded in once the output first sounds
    float inputRise = 1.0f;      // audio thread: the input's rise into a rebuilt engine
    bool offlineFade = false;    // audio thread: fading out for a rebuild in the block

    /** Hears every parameter: a change of settings ends a runaway's silence, and an HQ
        change that arrives before the first block, on the thread that prepared, is
        applied at once. */
    struct ParameterListener : juce::AudioProcessorValueTreeState::Listener
    {
        explicit ParameterListener (TrillithAudioProcessor& p) : owner (p) {}
        void parameterChanged (const juce::String& id, float) override { owner.onParameterChanged (id); }
        TrillithAudioProcessor& owner;
    };
    ParameterListener parameterListener { *this };
    /** Held while the host hears of a rebuild's latency; the destructor waits for it. */
    juce::CriticalSection reportLock;

    /** A rebuild was asked for because a stage ran away; message thread counts them. */
    std::atomic<bool> runawayRebuild { false };
    /** Too many runaways with the same settings: the processed path stays silent. */
    std::atomic<bool> runawayHeld { false };
    std::atomic<juce::uint32> settingsGeneration { 0 };
    juce::uint32 runawayGeneration = 0; // message thread
    int runawayCount = 0;               // message thread
    double runawayStarted = 0.0;        // message thread
    std::atomic<juce::Thread::ThreadID> preparingThread { nullptr };
    /** Prepared, and no block processed since: a state restored now may set the quality
        before the first block. */
    std::atomic<bool> awaitingFirstBlock { false };
    juce::CriticalSection lock;
    std::atomic<int> latencySamples { 0 };
    double preparedSampleRate = 44100.0;
    int preparedBlockSize = 512;

    /** The engine's latency and the rate of the last preparation, copied under `lock`
        by every preparation: the host asks for the tail from any thread, and a quality
        rebuild prepares the engine on the message thread meanwhile. */
    std::atomic<int> engineLatency { 0 };
    std::atomic<double> latencyRate { 44100.0 };

public:
    /** The editor's scale (panel width / 1050), written by the editor on the message
        thread and put into the copy each state save makes; NaN until known. */
    std::atomic<double> uiScale { std::numeric_limits<double>::quiet_NaN() };

    /** Level meters, read by the editor without a lock. */
    std::atomic<float> inputRms { 0.0f };
    std::atomic<float> outputRms { 0.0f };

private:
    float inputMeanSquare = 0.0f;
    float outputMeanSquare = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TrillithAudioProcessor)
};

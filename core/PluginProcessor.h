#pragma once

#include "core/EditHistory.h"
#include "core/MessageThreadHold.h"
#include "core/MidiLearnManager.h"
#include "core/Presets.h"
#include "core/QualityRebuild.h"
#include "core/UnitCharacter.h"
#include "engine/Fade.h"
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
    bool isRebuildPending() const noexcept { return rebuild.isPending(); }

    /** Message-thread callbacks, public so that they can be driven directly. */
    void handleAsyncUpdate() override;
    void timerCallback() override;

    // Members in construction order.

    /** Taken by the destructor and let go after every other member is gone: a host may
        destroy the processor on its own thread while the message thread runs the
        processor's timers, the MIDI learn's and the parameter store's. */
    MessageThreadHold destructionHold;

    /** The quality rebuild and its handshake with the audio thread. The destructor takes
        its `serial` lock after setting `closing`, so it waits for a running rebuild (and
        the set-up threads it started), however long that takes, and no rebuild starts
        after it. */
    trl::QualityRebuild rebuild;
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
    /** The audio path's door: a block takes the path the rebuild gives it. Rendered
        offline, a block that finds the audio held waits for the rebuild first. */
    void processUnlessHeld (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);
    void processInChunks (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, trl::QualityRebuild::Path path);
    void processPath (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, trl::QualityRebuild::Path path);
    /** The full path: engine, rack and frame. */
    void processChunk (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);
    /** The path while the audio is held: the delayed dry signal as the bypass mixes it. */
    void passDryChunk (juce::AudioBuffer<float>& buffer);

    // The steps of a block.
    struct Channels
    {
        float* left;
        float* right;
    };
    Channels stereoPair (juce::AudioBuffer<float>& buffer, int n) noexcept;
    /** Follows the HQ switch; false when the engine cannot run (its rebuild in this
        block failed). */
    bool followQuality (bool firstBlock);
    void keepDry (const float* left, const float* right, int n) noexcept;
    /** Notes whether anything has sounded since prepare, in the first `n` samples of each
        of the buffer's channels. */
    void noteHeard (const juce::AudioBuffer<float>& buffer, int n) noexcept;
    void noteHeard (const float* left, const float* right, int n) noexcept;
    void applyInputGain (float* left, float* right, int n) noexcept;
    void readPlayHead() noexcept;
    void silenceRunaway (float* left, float* right, int n) noexcept;
    /** Starts the dry path's slide to a new latency, unless a slide runs. */
    void followLatency() noexcept;
    /** The dry line, the output gain and the bypass crossfade, sample by sample. */
    void mixDryAndBypass (float* left, float* right, int n) noexcept;
    /** Nothing that is not a number leaves; a stage that ran away asks for a rebuild. */
    void guardOutput (float* left, float* right, int n) noexcept;
    void meterLevel (const float* left, const float* right, int n, float& meanSquare, std::atomic<float>& rms) noexcept;
    void finishChannels (juce::AudioBuffer<float>& buffer, const float* left, const float* right, int n) noexcept;

    /** Asks for one rebuild on the message thread. */
    void requestRebuild();
    /** Runs a quality rebuild unless the processor is being destroyed; any thread but the
        audio thread. `onlyBeforeFirstBlock` (a restore) never waits for a rebuild that
        runs elsewhere: it queues what it asks for. */
    void rebuildUnlessClosing (bool onlyBeforeFirstBlock);
    /** Rebuilds for the HQ switch inside a block rendered offline; false when a rebuild
        runs elsewhere, a lock is taken, or the preparation failed. Never waits. */
    bool rebuildInBlock (bool lowLatency);
    /** Prepares the engine, the rack and, when it is too short, the dry line for a
        quality; under `lock`. `onAudioThread`: inside a block, with nothing to hold. */
    void prepareForQuality (bool lowLatency, bool onAudioThread);
    /** The rebuild's fades: out when asked, in after a rebuild. */
    void startSwitchFadeIn() noexcept;
    void applyInputRise (float* left, float* right, int n) noexcept;
    void applySwitchFade (float* left, float* right, int n) noexcept;
    void onQualityChanged();
    void onParameterChanged (const juce::String& id);
    /** Sets and reports the latency of the last rebuild, unless the processor is closing. */
    void reportLatency();
    /** From the render thread: reports unless a report runs elsewhere, else leaves it to
        the timer. */
    void reportLatencyWithoutWaiting();
    /** Counts a rebuild after a runaway; true when it is one too many for the same settings
        (the processed path then stays silent, and the log says so). Message thread. */
    bool keepsRunawaySilent();
    void prepareEngineAndRack (bool lowLatency);
    void prepareBypass (int delaySamples);
    int dryLineCapacity() const noexcept;
    float outputTargetGain() const noexcept;
    static float levelToGain (float dB) noexcept;

    std::atomic<float>* rawInput = nullptr;
    std::atomic<float>* rawOutput = nullptr;
    std::atomic<float>* rawBypass = nullptr;
    std::atomic<float>* rawQuality = nullptr;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> inputGain { 1.0f };
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> outputGain { 1.0f };
    juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::None> dryLine;
    trl::Fade bypassMix { trl::Fade::Shape::linear, 0.0f }; // 0 processed, 1 dry; 20 ms
    bool hostBypassed = false; // audio thread only: the host called processBlockBypassed
    int dryDelay = 0;
    int previousDryDelay = 0;
    trl::Fade dryFade { trl::Fade::Shape::linear }; // the dry path's slide; 1 means idle
    std::vector<float> scratchRight, dryLeft, dryRight;
    trl::Fade switchFade { trl::Fade::Shape::smooth }; // audio thread: the rebuild's fades on the processed sound
    bool awaitingSound = false;  // audio thread: faded in once the processed sound first sounds
    trl::Fade inputRise { trl::Fade::Shape::smooth };  // audio thread: the input's rise into a rebuilt engine
    bool offlineFade = false;    // audio thread: fading out for a rebuild in the block
    bool soundedSincePrepare = false; // audio thread: a block took the full path
    bool heardSincePrepare = false;   // audio thread: an input or output sample above -120 dB

    /** Hears every parameter: a change of settings ends a runaway's silence (and retries
        a rebuild that failed), and an HQ change asks for one rebuild. */
    struct ParameterListener : juce::AudioProcessorValueTreeState::Listener
    {
        explicit ParameterListener (TrillithAudioProcessor& p) : owner (p) {}
        void parameterChanged (const juce::String& id, float) override { owner.onParameterChanged (id); }
        TrillithAudioProcessor& owner;
    };
    ParameterListener parameterListener { *this };
    /** Held while the host hears of a latency or a change of state from this processor;
        the destructor waits for it, and the render thread only tries it. */
    juce::CriticalSection reportLock;

    /** A rebuild was asked for because a stage ran away; message thread counts them. */
    std::atomic<bool> runawayRebuild { false };
    /** Too many runaways with the same settings: the processed path stays silent. */
    std::atomic<bool> runawayHeld { false };
    std::atomic<juce::uint32> settingsGeneration { 0 };
    juce::uint32 runawayGeneration = 0; // message thread
    int runawayCount = 0;               // message thread
    double runawayStarted = 0.0;        // message thread
    /** A latency the render thread could not report; the timer reports it. */
    std::atomic<bool> latencyReportOwed { false };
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

#pragma once

#include "engine/ModuleRecord.h"
#include "core/UnitCharacter.h"
#include "engine/Fade.h"
#include "engine/Module.h"
#include "engine/ProcessContext.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

namespace trl
{
/** Runs the rack modules (ids 5 to 23) in id order on the stereo signal. Switches
    each in and out with a 15 ms linear crossfade, holds a started module's fade-in
    until its latency has passed, feeds silence to switched-off modules until their
    state has decayed, applies the solo rule and reports latencies and the tail. */
class ModuleRack
{
public:
    static constexpr int firstModuleId = static_cast<int> (ModuleId::freqShift);
    static constexpr int numSlots = moduleCount - firstModuleId;

    struct Slot
    {
        std::unique_ptr<Module> module;
        const std::atomic<float>* on = nullptr;
        int latency = 0;
        Fade gain { Fade::Shape::linear, 0.0f }; // 0 dry only, 1 module only
        int holdLeft = 0;         // samples before the gain may move
        bool wasRunning = false;  // processed in the previous block
        int drainLeft = 0;        // silence still to feed after the fade-out
        int drainSamples = 0;
    };

    ModuleRack();
    ~ModuleRack();

    /** Builds every module and binds it, its on switch, "solo" and "select". Message thread, once. */
    void connect (juce::AudioProcessorValueTreeState& state, const kestrun::unit::UnitCharacter* unitCharacter);

    /** Prepares and resets all modules. Allocates; processing is stopped. */
    void prepare (const ProcessContext& context);

    /** Runs all slots in place; numSamples is at most the prepared largest block. */
    void process (float* left, float* right, int numSamples, const ProcessContext& context);

    /** Sum of the latencies of the modules active at the moment of the call. */
    int computeActiveLatency() const;

    /** Longest tail of all modules, switched on or not. */
    double getTailSeconds() const;

    /** Whether the slot is active: its switch on and, with solo on, its module selected. */
    bool isOn (int slotIndex) const noexcept;

    /** Resets every module and puts each slot fully on or silent by the active rule,
        with no hold and no drain (the last step of prepare). Processing is stopped. */
    void reset();

    /** Puts a module into a slot in place of the one connect built, keeping that
        one's bindings. For tests; call before prepare. */
    void replaceModule (ModuleId id, std::unique_ptr<Module> module);

    int maxLatency = 0;
    std::atomic<int> activeLatency { 0 };

    /** Set on the audio thread when a module's output ran away (and was silenced before
        the next module); its owner starts the rack afresh and clears it. */
    bool runaway = false;

private:
    /** Silences a module's output where it ran away, before the next module hears it. */
    void guard (float* left, float* right, int numSamples) noexcept;

    std::array<Slot, numSlots> slots;
    const std::atomic<float>* soloSwitch = nullptr;
    const std::atomic<float>* selectedModule = nullptr;
    std::vector<float> dryLeft, dryRight, silenceLeft, silenceRight;
    double sampleRate = 44100.0;
};
} // namespace trl

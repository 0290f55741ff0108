/*
 * Runs the modules one after another in place, so each hears the output of the one before. connect
 * has to come first because it creates the modules; prepare then stores their latencies and drain
 * lengths, sizes the buffers and ends in reset. For each block, process asks isOn for a slot's
 * target: a slot that is fully off is skipped or drained, one that is fully on runs directly, and
 * one in between is mixed with its dry input.
 */
#include "engine/rack/ModuleRack.h"

#include "engine/DspBasics.h"
#include "engine/rack/CreateModule.h"
#include "engine/SignalGuard.h"

#include <algorithm>
#include <cmath>

namespace trl
{
namespace
{
// An unbound switch counts as off. Relaxed order is enough because no other data depends on the
// value read.
bool switchedOn (const std::atomic<float>* value) noexcept
{
    return value != nullptr && value->load (std::memory_order_relaxed) >= 0.5f;
}
} // namespace

ModuleRack::ModuleRack() = default;
ModuleRack::~ModuleRack() = default;

void ModuleRack::connect (juce::AudioProcessorValueTreeState& state, const kestrun::unit::UnitCharacter* unitCharacter)
{
    for (int s = 0; s < numSlots; ++s)
    {
        auto& slot = slots[static_cast<size_t> (s)];
        // Slot 0 holds firstModuleId, so slot 2 holds id 7.
        const auto id = static_cast<ModuleId> (firstModuleId + s);
        slot.module = createModule (id);
        slot.on = state.getRawParameterValue (juce::String (moduleInfo (id).idPrefix) + "On");

        if (slot.module == nullptr)
            continue;
        for (int p = 0; p < moduleSlotCount; ++p)
        {
            const auto paramId = moduleParamId (id, p);
            slot.module->params[p] = paramId.isEmpty() ? nullptr : state.getRawParameterValue (paramId);
        }
        slot.module->character = unitCharacter;
    }
    soloSwitch = state.getRawParameterValue ("solo");
    selectedModule = state.getRawParameterValue ("select");
}

void ModuleRack::replaceModule (ModuleId id, std::unique_ptr<Module> module)
{
    auto& slot = slots[static_cast<size_t> (static_cast<int> (id) - firstModuleId)];
    // The bindings are copied before the move below destroys the old module. The id must be at
    // least firstModuleId, as the slot index is not checked.
    if (module != nullptr && slot.module != nullptr)
    {
        std::copy (std::begin (slot.module->params), std::end (slot.module->params), std::begin (module->params));
        module->character = slot.module->character;
    }
    slot.module = std::move (module);
}

bool ModuleRack::isOn (int slotIndex) const noexcept
{
    const auto& slot = slots[static_cast<size_t> (slotIndex)];
    if (slot.module == nullptr || ! switchedOn (slot.on))
        return false;
    if (! switchedOn (soloSwitch))
        return true;
    // Solo compares module ids, not slot indices: slot 2 plays when the rounded selection is 7.
    // Its own switch must still be on.
    return selectedModule != nullptr
           && std::lround (selectedModule->load (std::memory_order_relaxed)) == firstModuleId + slotIndex;
}

void ModuleRack::prepare (const ProcessContext& context)
{
    sampleRate = context.sampleRate;
    // Starts from zero so that a repeated prepare does not add to the previous sum, which covers
    // every module whether on or off.
    maxLatency = 0;

    for (auto& slot : slots)
    {
        slot.gain.setStep (fadeStep (sampleRate));
        if (slot.module == nullptr)
            continue;
        slot.module->prepare (context);
        slot.latency = std::max (0, slot.module->getLatencySamples());
        maxLatency += slot.latency;
        slot.drainSamples = std::max (0, slot.module->getDrainSamples (sampleRate));
    }

    // Sized here so that process does not have to allocate.
    const auto size = static_cast<size_t> (std::max (1, context.maxBlockSize));
    dryLeft.assign (size, 0.0f);
    dryRight.assign (size, 0.0f);
    silenceLeft.assign (size, 0.0f);
    silenceRight.assign (size, 0.0f);

    reset();
}

void ModuleRack::reset()
{
    int latency = 0;
    for (int s = 0; s < numSlots; ++s)
    {
        auto& slot = slots[static_cast<size_t> (s)];
        if (slot.module != nullptr)
            slot.module->reset();
        const bool active = isOn (s);
        slot.gain.jumpTo (active ? 1.0f : 0.0f);
        slot.holdLeft = 0;
        slot.drainLeft = 0;
        // A slot that starts active counts as already running, so its first block begins no
        // latency hold.
        slot.wasRunning = active;
        if (slot.gain.getPosition() > 0.0f)
            latency += slot.latency;
    }
    activeLatency.exchange (latency);
}

void ModuleRack::process (float* left, float* right, int numSamples, const ProcessContext& context)
{
    int latency = 0;
    const auto n = static_cast<size_t> (numSamples);

    for (int s = 0; s < numSlots; ++s)
    {
        auto& slot = slots[static_cast<size_t> (s)];
        if (slot.module == nullptr)
            continue;
        const bool active = isOn (s);

        if (! active && slot.gain.getPosition() <= 0.0f)
        {
            // The output of this silent run is discarded. Whole blocks are fed, so 1000 samples in
            // blocks of 512 take two runs and end at -24.
            if (slot.drainLeft > 0)
            {
                std::fill_n (silenceLeft.begin(), n, 0.0f);
                std::fill_n (silenceRight.begin(), n, 0.0f);
                slot.module->process (silenceLeft.data(), silenceRight.data(), numSamples, context);
                guard (silenceLeft.data(), silenceRight.data(), numSamples);
                slot.drainLeft -= numSamples;
            }
            slot.wasRunning = false;
            slot.holdLeft = 0;
            continue;
        }

        // A module fading out leaves the reported latency at once, though it is still processed.
        if (active)
            latency += slot.latency;
        const float target = active ? 1.0f : 0.0f;

        // Refilled in every block that runs, so the full drain is due once the fade-out ends.
        slot.drainLeft = slot.drainSamples;
        if (! slot.wasRunning)
        {
            slot.wasRunning = true;
            // With a latency of 100, the gain stays put for 100 samples, until the module's
            // delayed output arrives.
            slot.holdLeft = slot.latency;
        }
        if (! active)
            slot.holdLeft = 0;

        if (active && slot.gain.getPosition() >= 1.0f)
        {
            slot.module->process (left, right, numSamples, context);
            guard (left, right, numSamples);
            continue;
        }

        // The module overwrites its input, so the dry signal is saved first.
        std::copy_n (left, n, dryLeft.begin());
        std::copy_n (right, n, dryRight.begin());
        slot.module->process (left, right, numSamples, context);
        guard (left, right, numSamples);

        for (size_t i = 0; i < n; ++i)
        {
            float g = slot.gain.gain();
            if (slot.holdLeft > 0)
                --slot.holdLeft;
            else
                g = slot.gain.moveToward (target);
            // At g = 0.25, dry 0.4 and processed 0.8 give 0.5.
            left[i] = dryLeft[i] + (left[i] - dryLeft[i]) * g;
            right[i] = dryRight[i] + (right[i] - dryRight[i]) * g;
        }
    }

    activeLatency.store (latency, std::memory_order_relaxed);
}

void ModuleRack::guard (float* left, float* right, int numSamples) noexcept
{
    // The flag is only ever set here, so one bad block stays visible until the owner clears it.
    if (silenceBeyond (left, right, numSamples, runawayLimit))
        runaway = true;
}

// Reads the switches now, while activeLatency holds the sum from the last block or reset.
int ModuleRack::computeActiveLatency() const
{
    int latency = 0;
    for (int s = 0; s < numSlots; ++s)
        if (isOn (s))
            latency += slots[static_cast<size_t> (s)].latency;
    return latency;
}

double ModuleRack::getTailSeconds() const
{
    double tail = 0.0;
    for (const auto& slot : slots)
        if (slot.module != nullptr)
            tail = std::max (tail, slot.module->getTailSeconds());
    return tail;
}
} // namespace trl

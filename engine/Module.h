#pragma once

#include "core/UnitCharacter.h"
#include "engine/ModuleRecord.h"
#include "engine/ProcessContext.h"

#include <atomic>

namespace trl
{
/** Abstract base of the rack modules. The rack binds the raw parameter values and
    the unit voicing once; a null parameter reads as 0. */
class Module
{
public:
    virtual ~Module() = default;

    /** Sizes buffers and engines for the context's rate and largest block. Allocates. */
    virtual void prepare (const ProcessContext& context) = 0;

    /** Clears the signal state. */
    virtual void reset() = 0;

    /** Processes one stereo block in place. Never allocates or locks. */
    virtual void process (float* left, float* right, int numSamples, const ProcessContext& context) = 0;

    virtual int getLatencySamples() const { return 0; }
    virtual double getTailSeconds() const { return 0.0; }

    /** Samples of silence the rack feeds after a switch-off: the tail, at most
        10 seconds, at the given rate, plus 4096. */
    virtual int getDrainSamples (double sampleRate) const;

    /** Raw parameter values in panel units (the parameter store's atomics). */
    const std::atomic<float>* params[moduleSlotCount] {};
    const kestrun::unit::UnitCharacter* character = nullptr;

protected:
    /** The raw value of a parameter slot, 0 for an empty slot. */
    float param (int slot) const noexcept { return params[slot] != nullptr ? params[slot]->load (std::memory_order_relaxed) : 0.0f; }

    /** The raw value of a slot held to the slot's range in the record. */
    double param (const ModuleInfo& record, int slot) const noexcept { return clampToRange (record.params[slot], param (slot)); }
};
} // namespace trl

/*
 * Leaves audio untouched and reports zero active latency and tail; prepare just stores the sample
 * rate and zeroes both latency figures.
 */
#include "engine/ModuleRack.h"

namespace trl
{
void ModuleRack::connect (juce::AudioProcessorValueTreeState&, const kestrun::unit::UnitCharacter*) {}

void ModuleRack::prepare (const ProcessContext& context)
{
    sampleRate = context.sampleRate;
    maxLatency = 0;
    activeLatency.exchange (0);
}

void ModuleRack::process (float*, float*, int, const ProcessContext&) {}

int ModuleRack::computeActiveLatency() const { return 0; }

double ModuleRack::getTailSeconds() const { return 0.0; }
} // namespace trl

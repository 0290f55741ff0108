#pragma once

#include "UpdateFlavour.h"

#include <juce_core/juce_core.h>

#include <array>

KESTRUN_UPDATE_BEGIN

/** The 32-byte Ed25519 key that verifies a release list. */
using PublicKey = std::array<unsigned char, 32>;

/** True when the 64-byte Ed25519 signature of message verifies with key. */
bool signatureVerifies (const juce::MemoryBlock& signature, const juce::MemoryBlock& message, const PublicKey& key);

KESTRUN_UPDATE_END

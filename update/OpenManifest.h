#pragma once

#include "ReleaseList.h"
#include "Signature.h"

KESTRUN_UPDATE_BEGIN

/** Outcome of opening a release list. */
enum class Refusal : int32_t
{
    accepted = 0,
    notAManifest = 1,
    notSigned = 2,
    badSignature = 3,
    badContent = 4
};

struct Opened
{
    Refusal refusal = Refusal::accepted;
    juce::String message;
    Manifest manifest;
};

/** Verifies the signed envelope, then reads its payload. Nothing of the payload is
    parsed before its signature has verified. */
Opened openManifest (const juce::String& envelope, const PublicKey& key, bool allowLocal);

namespace core_detail
{
    Opened refuse (Refusal code, const juce::String& message);

    /** Exactly 64 characters of "0123456789abcdef". */
    bool isHex64 (const juce::String& text);

    /** True when no array or object in the JSON text nests deeper than limit, so the
        recursive parser cannot be driven off the stack. */
    bool nestingWithin (const juce::String& json, int limit);
}

KESTRUN_UPDATE_END

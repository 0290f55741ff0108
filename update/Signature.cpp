/*
 * Checks an Ed25519 signature with libsodium, which is initialised once, on the first call.
 */
#include "Signature.h"

#include <sodium.h>

KESTRUN_UPDATE_BEGIN

bool signatureVerifies (const juce::MemoryBlock& signature, const juce::MemoryBlock& message, const PublicKey& key)
{
    // sodium_init() returns 1 when the library was already set up, so only a negative result is a
    // failure.
    static const bool ready = sodium_init() >= 0;

    // The verify call takes no signature length and reads 64 bytes, so the size must be checked
    // first.
    if (! ready || signature.getSize() != crypto_sign_BYTES)
        return false;

    return crypto_sign_verify_detached (static_cast<const unsigned char*> (signature.getData()),
                                        static_cast<const unsigned char*> (message.getData()),
                                        (unsigned long long) message.getSize(),
                                        key.data()) == 0;
}

KESTRUN_UPDATE_END

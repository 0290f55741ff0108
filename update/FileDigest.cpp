/*
 * Hashes a file in 64 KiB pieces, so a large installer never has to fit in memory and the caller
 * can stop between pieces.
 */
#include "FileDigest.h"

#include <sodium.h>

KESTRUN_UPDATE_BEGIN

juce::String sha256Of (const juce::File& file, const std::function<bool()>& shouldStop)
{
    juce::FileInputStream in (file);

    if (! in.openedOk())
        return {};

    crypto_hash_sha256_state state;
    crypto_hash_sha256_init (&state);
    juce::HeapBlock<unsigned char> chunk (65536);

    for (;;)
    {
        if (shouldStop != nullptr && shouldStop())
            return {};

        const auto n = in.read (chunk.get(), 65536);

        if (n < 0)
            return {};

        if (n == 0)
            break;

        crypto_hash_sha256_update (&state, chunk.get(), (unsigned long long) n);
    }

    // A read of 0 ends the loop, so the position must also have reached the file's length; a read
    // that stalls early gives no digest.
    if (in.getPosition() != in.getTotalLength())
        return {};

    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final (&state, digest);
    return juce::String::toHexString (digest, (int) sizeof (digest), 0).toLowerCase();
}

KESTRUN_UPDATE_END

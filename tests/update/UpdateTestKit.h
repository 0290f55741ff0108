#pragma once

#include "update/OpenManifest.h"
#include "update/UpdateChecker.h"

#include <juce_cryptography/juce_cryptography.h>

#include <gtest/gtest.h>
#include <sodium.h>

#include <functional>

namespace juce { bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages); }

namespace updatetest
{
    namespace ku = kestrun::update;

    /** Standard Base64, as the release list carries it. */
    inline juce::String b64 (const juce::MemoryBlock& m) { return juce::Base64::toBase64 (m.getData(), m.getSize()); }

    /** Signs release lists with a key pair made from a fixed seed at run time. */
    struct Signer
    {
        explicit Signer (unsigned char seedByte = 7)
        {
            if (sodium_init() < 0)
                ADD_FAILURE() << "libsodium did not start";

            unsigned char seed[crypto_sign_SEEDBYTES];
            std::fill (std::begin (seed), std::end (seed), seedByte);
            crypto_sign_seed_keypair (key.data(), secret, seed);
        }

        juce::MemoryBlock sign (const juce::MemoryBlock& message) const
        {
            juce::MemoryBlock sig (crypto_sign_BYTES);
            crypto_sign_detached (static_cast<unsigned char*> (sig.getData()), nullptr,
                                  static_cast<const unsigned char*> (message.getData()), message.getSize(), secret);
            return sig;
        }

        /** The envelope of payload, signed over the format tag, a line feed and the payload. */
        juce::String envelope (const juce::String& payload) const
        {
            juce::MemoryBlock bytes (payload.toRawUTF8(), payload.getNumBytesAsUTF8());
            juce::MemoryBlock message ("kes-update-manifest/1\n", 22);
            message.append (bytes.getData(), bytes.getSize());
            return "{\"format\":\"kes-update-manifest/1\",\"payload\":\"" + juce::Base64::toBase64 (bytes.getData(), bytes.getSize())
                 + "\",\"signature\":\"" + juce::Base64::toBase64 (sign (message).getData(), crypto_sign_BYTES) + "\"}";
        }

        ku::PublicKey key {};
        unsigned char secret[crypto_sign_SECRETKEYBYTES] {};
    };

    /** The payload of a list naming one product with one platform, for tests to adjust. */
    inline juce::String payload (const juce::String& product, const juce::String& version, const juce::String& platform,
                                 const juce::String& url, int64_t size, const juce::String& sha256,
                                 const juce::String& extraRelease = {}, const juce::String& hosts = "\"localhost\"")
    {
        return "{\"schema\":1,\"issued\":\"2026-12-01\",\"allowed_hosts\":[" + hosts + "],\"products\":{\""
             + product + "\":{\"name\":\"Trillith\",\"version\":\"" + version + "\",\"notes\":\"Faster.\"" + extraRelease
             + ",\"platforms\":{\"" + platform + "\":{\"url\":\"" + url + "\",\"size\":" + juce::String (size)
             + ",\"sha256\":\"" + sha256 + "\"}}}}}";
    }

    /** Runs the message loop until done() or the time is up; true when done. */
    inline bool pumpUntil (const std::function<bool()>& done, int timeoutMs = 40000)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

        while (! done())
        {
            if (juce::Time::getMillisecondCounter() > end)
                return false;

            if (! juce::dispatchNextMessageOnSystemQueue (true))
                juce::Thread::sleep (2);
        }

        return true;
    }

    inline void pumpFor (int ms)
    {
        pumpUntil ([] { return false; }, ms);
    }
}

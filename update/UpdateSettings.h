#pragma once

#include "Signature.h"

KESTRUN_UPDATE_BEGIN

#ifndef TRILLITH_UPDATE_PUBLIC_KEY_BYTES
 #error "The build must set TRILLITH_UPDATE_PUBLIC_KEY_BYTES"
#endif

/** The key that verifies the maker's release list (a build setting). */
inline constexpr PublicKey kUpdatePublicKey { TRILLITH_UPDATE_PUBLIC_KEY_BYTES };

/** Where a checker fetches its release list and whom it trusts. The product's comes from
    the build settings; only the test build can point a checker anywhere else. */
struct Endpoint
{
    juce::String listUrl;
    PublicKey publicKey {};
    juce::String platformKey;
    juce::String website;

    static Endpoint product()
    {
        Endpoint e;
        e.listUrl = TRILLITH_UPDATE_URL;
        e.publicKey = kUpdatePublicKey;
        e.website = TRILLITH_WEBSITE_URL;
       #if JUCE_MAC
        e.platformKey = "mac-universal";
       #elif JUCE_WINDOWS
        e.platformKey = "win-x64";
       #else
        e.platformKey = "linux-x64";
       #endif
        return e;
    }
};

KESTRUN_UPDATE_END

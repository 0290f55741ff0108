/*
 * Judges an address from its raw text: the scheme first, then the authority cut out between "://"
 * and the first slash, question mark or hash, and last its host and port.
 */
#include "UrlAllowed.h"

KESTRUN_UPDATE_BEGIN

bool urlAllowed (const juce::String& address, const juce::StringArray& allowedHosts, bool allowLocal)
{
    const bool local = allowLocal && kLocalAddressesPossible;
    const bool https = address.startsWith ("https://");
    const bool http = ! https && address.startsWith ("http://") && local;

    if (! https && ! http)
        return false;

    auto authority = address.fromFirstOccurrenceOf ("://", false, false);
    authority = authority.upToFirstOccurrenceOf ("/", false, false);
    authority = authority.upToFirstOccurrenceOf ("?", false, false);
    authority = authority.upToFirstOccurrenceOf ("#", false, false);

    if (authority.isEmpty() || authority.containsAnyOf ("@\\ %"))
        return false;

    if (address.containsAnyOf ("\r\n\t "))
        return false;

    authority = authority.toLowerCase();
    juce::String host = authority, port;

    if (authority.containsChar (':'))
    {
        port = authority.fromLastOccurrenceOf (":", false, false);
        host = authority.upToLastOccurrenceOf (":", false, false);

        if (port.isEmpty() || ! port.containsOnly ("0123456789"))
            return false;
    }

    if (http)
        return host == "127.0.0.1" || host == "localhost";

    // The match is case-sensitive and host is already lower case, so allowedHosts must hold
    // lower-case names.
    return (port.isEmpty() || port == "443") && host.isNotEmpty() && allowedHosts.contains (host, false);
}

KESTRUN_UPDATE_END

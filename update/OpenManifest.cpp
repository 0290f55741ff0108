/*
 * Turns the text of a signed envelope into a Manifest, or into a Refusal with a message. The
 * envelope is parsed just far enough to get the payload and signature as bytes; the payload is
 * parsed as JSON only after the signature has verified. Every field is then checked while the
 * manifest is filled, and the first bad entry refuses the whole list. Code that receives an
 * accepted manifest can therefore rely on the ranges and formats enforced here.
 */
#include "OpenManifest.h"

#include "UrlAllowed.h"

KESTRUN_UPDATE_BEGIN

namespace
{
    constexpr int kNestingLimit = 32;
    const char* const kFormat = "kes-update-manifest/1";

    // Text that nests too deeply and text that is not JSON both give a void value, so callers need
    // a single isObject() test.
    juce::var parseJson (const juce::String& text)
    {
        if (! core_detail::nestingWithin (text, kNestingLimit))
            return {};

        return juce::JSON::parse (text);
    }

    bool decodeBase64 (const juce::String& text, juce::MemoryBlock& out)
    {
        // The stream replaces what out held and trims it to the bytes written when it is destroyed
        // on return, so the callers' size checks see the exact decoded length.
        juce::MemoryOutputStream stream (out, false);
        return juce::Base64::convertFromBase64 (stream, text);
    }
}

namespace core_detail
{
    // Starts from a fresh Opened, so a half-filled manifest never leaves with a refusal. Opened
    // defaults to accepted, which is why failures have to go through here.
    Opened refuse (Refusal code, const juce::String& message)
    {
        Opened o;
        o.refusal = code;
        o.message = message;
        return o;
    }

    bool isHex64 (const juce::String& text)
    {
        return text.length() == 64 && text.containsOnly ("0123456789abcdef");
    }

    // Scans the characters without recursion. With limit 2, "[[[" fails at the third bracket,
    // while siblings such as "[[],[]]" never pass depth 2. Whether the text is valid JSON is left
    // to the parser.
    bool nestingWithin (const juce::String& json, int limit)
    {
        int depth = 0;
        bool inString = false, escaped = false;

        for (auto p = json.getCharPointer(); ! p.isEmpty(); ++p)
        {
            const auto c = *p;

            if (inString)
            {
                if (escaped)            escaped = false;
                else if (c == '\\')     escaped = true;
                else if (c == '"')      inString = false;
            }
            else if (c == '"')
            {
                inString = true;
            }
            else if (c == '[' || c == '{')
            {
                if (++depth > limit)
                    return false;
            }
            else if (c == ']' || c == '}')
            {
                --depth;
            }
        }

        return true;
    }
}

Opened openManifest (const juce::String& envelope, const PublicKey& key, bool allowLocal)
{
    using core_detail::refuse;

    const auto env = parseJson (envelope);

    if (! env.isObject())
        return refuse (Refusal::notAManifest, "not a Kestrun update manifest");

    if (env.getProperty ("format", {}).toString() != kFormat)
        return refuse (Refusal::notAManifest, "not a Kestrun update manifest");

    const auto payloadText = env.getProperty ("payload", {});

    if (! payloadText.isString())
        return refuse (Refusal::notAManifest, "not a Kestrun update manifest");

    // A missing or empty signature is reported as notSigned, one that is present but wrong as
    // badSignature.
    if (! env.hasProperty ("signature") || env.getProperty ("signature", {}).toString().isEmpty())
        return refuse (Refusal::notSigned, "the update list is not signed");

    juce::MemoryBlock payload;

    if (payloadText.toString().isEmpty() || ! decodeBase64 (payloadText.toString(), payload) || payload.isEmpty())
        return refuse (Refusal::notAManifest, "the update list's payload is not base64");

    juce::MemoryBlock signature;

    if (! decodeBase64 (env.getProperty ("signature", {}).toString(), signature) || signature.getSize() != 64)
        return refuse (Refusal::badSignature, "the update list's signature is malformed");

    // The signature covers the format name, a newline and the decoded payload bytes, not the
    // base64 text: a 100-byte payload gives 21 + 1 + 100 = 122 bytes. Whatever signs the list must
    // build the same bytes, so changing kFormat invalidates existing signatures.
    juce::MemoryBlock message (kFormat, std::strlen (kFormat));
    message.append ("\n", 1);
    message.append (payload.getData(), payload.getSize());

    if (! signatureVerifies (signature, message, key))
        return refuse (Refusal::badSignature, "the update list's signature does not verify");

    const auto body = parseJson (juce::String::fromUTF8 (static_cast<const char*> (payload.getData()),
                                                         (int) payload.getSize()));

    if (! body.isObject() || (int) body.getProperty ("schema", {}) != 1)
        return refuse (Refusal::badContent, "unknown update list schema");

    Opened result;
    auto& manifest = result.manifest;
    manifest.issued = body.getProperty ("issued", {}).toString();

    // Entries that are not strings, are empty or contain upper case are dropped silently. The
    // hosts must be read before the products, because each installer address is checked against
    // them.
    if (const auto* hosts = body.getProperty ("allowed_hosts", {}).getArray())
        for (const auto& h : *hosts)
            if (h.isString() && h.toString().isNotEmpty() && h.toString() == h.toString().toLowerCase())
                manifest.allowedHosts.add (h.toString());

    if (manifest.allowedHosts.isEmpty())
        return refuse (Refusal::badContent, "the update list names no download hosts");

    auto* products = body.getProperty ("products", {}).getDynamicObject();

    if (products == nullptr)
        return refuse (Refusal::badContent, "the update list has no products");

    for (const auto& product : products->getProperties())
    {
        const auto k = product.name.toString();
        const auto& entry = product.value;

        Release release;
        release.id = k;
        release.name = entry.getProperty ("name", {}).toString();
        release.notes = entry.getProperty ("notes", {}).toString();
        release.page = entry.getProperty ("page", {}).toString();
        const auto version = Version::parse (entry.getProperty ("version", {}).toString());

        if (! version || release.name.isEmpty())
            return refuse (Refusal::badContent, k + ": no name or version");

        release.version = *version;

        if (release.page.isNotEmpty() && ! release.page.startsWith ("https://"))
            return refuse (Refusal::badContent, k + ": the page is not https");

        auto* platforms = entry.getProperty ("platforms", {}).getDynamicObject();

        if (platforms == nullptr)
            return refuse (Refusal::badContent, k + ": no platforms");

        for (const auto& platform : platforms->getProperties())
        {
            const auto p = platform.name.toString();
            const auto label = k + " " + p;
            const auto& item = platform.value;

            Installer installer;
            installer.url = item.getProperty ("url", {}).toString();
            installer.sha256 = item.getProperty ("sha256", {}).toString();
            installer.minOs = item.getProperty ("min_os", {}).toString();
            // A size that is not a whole number, such as a string or a fraction, becomes 0 and is
            // refused by the range check below, which allows 1 byte to 4 GiB inclusive.
            const auto size = item.getProperty ("size", {});
            installer.size = (size.isInt() || size.isInt64()) ? (int64_t) (juce::int64) size : 0;

            if (! urlAllowed (installer.url, manifest.allowedHosts, allowLocal))
                return refuse (Refusal::badContent, label + ": the installer is not https on an allowed host");

            if (installer.size < 1 || installer.size > 4294967296LL)
                return refuse (Refusal::badContent, label + ": no size");

            if (! core_detail::isHex64 (installer.sha256))
                return refuse (Refusal::badContent, label + ": no sha256");

            // An empty min_os means no requirement. Checking the text here means evaluate() does
            // not meet an unreadable version in an accepted list.
            if (installer.minOs.isNotEmpty() && ! Version::parse (installer.minOs))
                return refuse (Refusal::badContent, label + ": min_os is not a version");

            release.platforms[p] = installer;
        }

        manifest.products[k] = release;
    }

    result.refusal = Refusal::accepted;
    return result;
}

KESTRUN_UPDATE_END

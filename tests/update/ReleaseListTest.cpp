/*
 * Tests the decisions behind an update with no server involved: reading versions, checking a
 * signature, opening a signed list, judging addresses and choosing a verdict. The list tests build
 * a JSON payload, let a Signer wrap it in an envelope and pass that to openManifest with a key;
 * the result is a manifest, or a refusal code with its message. The verdict test skips that path
 * and fills a Manifest by hand for evaluate.
 */
#include "UpdateTestKit.h"

#include "update/Evaluate.h"
#include "update/UrlAllowed.h"

using namespace updatetest;

// Blanks around the text and a single leading v of either case are dropped, and leading zeros
// vanish because parts are numbers: " v01.2 " prints as 1.2.
TEST (UpdateVersion, ParsesTrimsAndRefuses)
{
    const std::pair<const char*, const char*> accepted[] = {
        { "1.2.3", "1.2.3" }, { "v1.2.3", "1.2.3" }, { "V1.2.3", "1.2.3" }, { "  1.2.3 \t", "1.2.3" },
        { " v01.2 ", "1.2" }, { "123456", "123456" }, { "0", "0" }, { "1.2.3.4", "1.2.3.4" }
    };

    for (auto [text, dotted] : accepted)
    {
        const auto v = ku::Version::parse (text);
        // Stops the test here on failure, because the next line dereferences the optional.
        ASSERT_TRUE (v.has_value()) << text;
        EXPECT_EQ (v->toString(), juce::String (dotted)) << text;
    }

    // Several rows sit one step past an accepted one: five parts against four, seven digits
    // against six. Blanks are dropped only at the ends, so "v 1" and "1.2 .3" fail.
    for (auto* text : { "", "v", ".1", "1.", "1..2", "1.2.3.4.5", "1234567", "1.a", "1.-2", "vv1", "v 1", "1.2 .3" })
        EXPECT_FALSE (ku::Version::parse (text).has_value()) << "'" << text << "'";
}

TEST (UpdateVersion, ComparesByParts)
{
    // Dereferences without a check, so it may only be given text that parses.
    const auto v = [] (const char* t) { return *ku::Version::parse (t); };

    EXPECT_EQ (v ("1.0").compare (v ("1.0.0")), 0);
    // Parts compare as numbers: 10 is above 9, although as text "1.10" would sort before "1.9".
    // The result is exactly -1, 0 or 1.
    EXPECT_EQ (v ("1.10").compare (v ("1.9")), 1);
    EXPECT_EQ (v ("1.9").compare (v ("1.10")), -1);
    EXPECT_EQ (v ("2").compare (v ("1.99.99")), 1);
    EXPECT_EQ (v ("1.0.0.1").compare (v ("1")), 1);
}

// A published vector ties the check to the standard; the list tests below sign with the test kit's
// own Signer and could not show a mistake shared by both sides.
TEST (UpdateSignature, VerifiesRfc8032FirstVector)
{
    // RFC 8032, section 7.1, test 1: the empty message.
    const auto bytes = [] (const char* hex)
    {
        juce::MemoryBlock m;
        m.loadFromHexString (hex);
        return m;
    };

    const auto publicKey = bytes ("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
    const auto signature = bytes ("e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b");

    ku::PublicKey key {};
    std::memcpy (key.data(), publicKey.getData(), 32);

    EXPECT_TRUE (ku::signatureVerifies (signature, {}, key));

    // Works on a copy, since the checks after it need the intact signature. One flipped bit,
    // another message and a signature one byte short of 64 must each return false.
    auto changed = signature;
    static_cast<char*> (changed.getData())[5] ^= 1;
    EXPECT_FALSE (ku::signatureVerifies (changed, {}, key));
    EXPECT_FALSE (ku::signatureVerifies (signature, juce::MemoryBlock ("x", 1), key));
    EXPECT_FALSE (ku::signatureVerifies (juce::MemoryBlock (signature.getData(), 63), {}, key));
}

namespace
{

    // 16 characters four times make 64 lowercase hex digits, the form a SHA-256 must have in the
    // list. It belongs to no real file, and opening a list does not need one.
    juce::String digest() { return juce::String::repeatedString ("0123456789abcdef", 4); }

    // A payload that passes every content check, for tests that vary one thing. The extra text is
    // spliced into the release object as it stands, so it has to bring its own leading comma.
    juce::String good (const juce::String& extraRelease = {}, int64_t size = 3000000)
    {
        return payload ("Trillith-std", "1.3", "win-x64", "https://dl.kestrun.com/T-1.3-Setup.exe", size, digest(),
                        extraRelease, "\"dl.kestrun.com\"");
    }

    // Encodes the UTF-8 bytes without the closing null, which would otherwise become part of the
    // payload.
    juce::String base64 (const juce::String& text)
    {
        return b64 (juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()));
    }
}

TEST (UpdateManifest, OpensASignedList)
{
    Signer signer;
    const auto opened = ku::openManifest (signer.envelope (good (",\"page\":\"https://kestrun.com/t\"")), signer.key, false);

    // Has to be an ASSERT: after a refusal the product map is empty, and the at call below would
    // throw.
    ASSERT_EQ (opened.refusal, ku::Refusal::accepted) << opened.message;
    EXPECT_TRUE (opened.message.isEmpty());
    EXPECT_EQ (opened.manifest.issued, "2026-12-01");
    EXPECT_EQ (opened.manifest.allowedHosts, juce::StringArray { "dl.kestrun.com" });

    const auto& release = opened.manifest.products.at ("Trillith-std");
    EXPECT_EQ (release.id, "Trillith-std");
    EXPECT_EQ (release.name, "Trillith");
    EXPECT_EQ (release.notes, "Faster.");
    EXPECT_EQ (release.page, "https://kestrun.com/t");
    EXPECT_EQ (release.version.toString(), "1.3");

    const auto& installer = release.platforms.at ("win-x64");
    EXPECT_EQ (installer.size, 3000000);
    EXPECT_EQ (installer.sha256, digest());
    EXPECT_EQ (installer.url, "https://dl.kestrun.com/T-1.3-Setup.exe");
}

TEST (UpdateManifest, RefusesEnvelopesThatAreNotSignedLists)
{
    // The second signer holds another key, so its envelope is well formed and correctly signed,
    // yet must fail against the first signer's key.
    Signer signer, other (9);
    const auto body = base64 (good());
    const auto envelope = signer.envelope (good());
    // Has the length of a signature without being one for this payload, so it gets past the length
    // check and fails only at verification. The 63 and 65 byte rows stop earlier, as malformed.
    const auto sig64 = b64 (juce::MemoryBlock (64, true));

    // Keeps the original signature and swaps in a payload with one bit flipped, which shows that
    // the signature covers the payload bytes themselves.
    auto tampered = juce::JSON::parse (envelope);
    juce::MemoryBlock bytes (good().toRawUTF8(), good().getNumBytesAsUTF8());
    static_cast<char*> (bytes.getData())[20] ^= 1;
    tampered.getDynamicObject()->setProperty ("payload", b64 (bytes));

    // Pairs the untouched payload with any signature text, so that the signature alone decides the
    // outcome.
    const auto withSignature = [&] (const juce::String& sig)
    {
        return "{\"format\":\"kes-update-manifest/1\",\"payload\":\"" + body + "\",\"signature\":\"" + sig + "\"}";
    };

    // The codes separate a text that is no list, a list without a signature and one whose
    // signature is wrong. An absent and an empty signature count alike as unsigned. An undecodable
    // payload is reported as such even though its signature would not verify either. The row of
    // 1048576 open brackets checks that very deep nesting ends in a refusal and not in an
    // exhausted stack.
    const struct { juce::String text; ku::Refusal code; const char* message; } cases[] = {
        { "not json", ku::Refusal::notAManifest, "not a Kestrun update manifest" },
        { "[1,2]", ku::Refusal::notAManifest, "not a Kestrun update manifest" },
        { "{\"format\":\"kes-update-manifest/2\",\"payload\":\"" + body + "\",\"signature\":\"" + sig64 + "\"}",
          ku::Refusal::notAManifest, "not a Kestrun update manifest" },
        { "{\"format\":\"kes-update-manifest/1\",\"payload\":5,\"signature\":\"" + sig64 + "\"}",
          ku::Refusal::notAManifest, "not a Kestrun update manifest" },
        { "{\"format\":\"kes-update-manifest/1\",\"payload\":\"" + body + "\"}", ku::Refusal::notSigned, "the update list is not signed" },
        { withSignature (""), ku::Refusal::notSigned, "the update list is not signed" },
        { "{\"format\":\"kes-update-manifest/1\",\"payload\":\"\",\"signature\":\"" + sig64 + "\"}",
          ku::Refusal::notAManifest, "the update list's payload is not base64" },
        { "{\"format\":\"kes-update-manifest/1\",\"payload\":\"@@@\",\"signature\":\"" + sig64 + "\"}",
          ku::Refusal::notAManifest, "the update list's payload is not base64" },
        { withSignature (b64 (juce::MemoryBlock (63, true))), ku::Refusal::badSignature, "the update list's signature is malformed" },
        { withSignature (b64 (juce::MemoryBlock (65, true))), ku::Refusal::badSignature, "the update list's signature is malformed" },
        { withSignature ("***"), ku::Refusal::badSignature, "the update list's signature is malformed" },
        { withSignature (sig64), ku::Refusal::badSignature, "the update list's signature does not verify" },
        { juce::JSON::toString (tampered, true), ku::Refusal::badSignature, "the update list's signature does not verify" },
        { other.envelope (good()), ku::Refusal::badSignature, "the update list's signature does not verify" },
        { juce::String::repeatedString ("[", 1 << 20), ku::Refusal::notAManifest, "not a Kestrun update manifest" },
    };

    for (const auto& c : cases)
    {
        const auto opened = ku::openManifest (c.text, signer.key, false);
        EXPECT_EQ (opened.refusal, c.code) << c.text.substring (0, 120);
        EXPECT_EQ (opened.message, juce::String (c.message)) << c.text.substring (0, 120);
        // A refusal must hand back an empty manifest, so a caller that overlooks the code finds no
        // product or host to act on.
        EXPECT_TRUE (opened.manifest.products.empty() && opened.manifest.allowedHosts.isEmpty());
    }
}

TEST (UpdateManifest, RefusesBadContentOfAVerifiedPayload)
{
    // Every payload below is signed with the matching key, so the signature check passes and only
    // the content can cause the refusal.
    Signer signer;
    // Wraps one platform P in one product K, which is why messages about the release start with
    // "K:" and those about an installer with "K P:". Replacing the second argument spoils the
    // release and leaves the installer valid.
    const auto p = [] (const juce::String& platformJson, const juce::String& release = "\"name\":\"T\",\"version\":\"1.3\"")
    {
        return "{\"schema\":1,\"allowed_hosts\":[\"dl.kestrun.com\"],\"products\":{\"K\":{" + release
             + ",\"platforms\":{\"P\":" + platformJson + "}}}}";
    };
    // The size goes in as raw JSON so that a row can give it another type: 1.0 and a quoted 5 are
    // both refused, although the schema number is accepted in either form. min_os is optional and
    // is left out when empty.
    const auto inst = [] (const juce::String& url, const juce::String& size, const juce::String& sha, const juce::String& minOs = {})
    {
        return "{\"url\":\"" + url + "\",\"size\":" + size + ",\"sha256\":\"" + sha + "\""
             + (minOs.isNotEmpty() ? ",\"min_os\":\"" + minOs + "\"" : juce::String()) + "}";
    };
    // Lies on the one host that p allows, so rows that use it get past the address check and reach
    // the one they are meant for.
    const auto url = juce::String ("https://dl.kestrun.com/i");
    // Valid as it stands; the rows spoil it by upper case, or by dropping the first character,
    // which leaves 63.
    const auto d = digest();

    // Each row breaks one rule. The accepted sizes run from 1 to 4294967296 (2^32), so 0 and
    // 4294967297 are the nearest refused values on either side. In the hosts row the capital
    // letter, the empty text and the number are each unusable, which leaves a list with no hosts
    // and is refused like a missing one.
    const std::pair<juce::String, const char*> cases[] = {
        { "this is not json", "unknown update list schema" },
        { juce::String::repeatedString ("[", 1 << 20), "unknown update list schema" },
        { "{\"schema\":2,\"allowed_hosts\":[\"a\"],\"products\":{}}", "unknown update list schema" },
        { "{\"schema\":1,\"allowed_hosts\":[\"Dl.kestrun.com\",\"\",5],\"products\":{}}", "the update list names no download hosts" },
        { "{\"schema\":1,\"products\":{}}", "the update list names no download hosts" },
        { "{\"schema\":1,\"allowed_hosts\":[\"a\"],\"products\":[]}", "the update list has no products" },
        { p (inst (url, "1", d), "\"name\":\"\",\"version\":\"1.3\""), "K: no name or version" },
        { p (inst (url, "1", d), "\"name\":\"T\",\"version\":\"1.x\""), "K: no name or version" },
        { p (inst (url, "1", d), "\"name\":\"T\",\"version\":\"1\",\"page\":\"http://kestrun.com\""), "K: the page is not https" },
        { "{\"schema\":1,\"allowed_hosts\":[\"a\"],\"products\":{\"K\":{\"name\":\"T\",\"version\":\"1\"}}}", "K: no platforms" },
        { p (inst ("https://evil.com/i", "1", d)), "K P: the installer is not https on an allowed host" },
        { p (inst ("http://dl.kestrun.com/i", "1", d)), "K P: the installer is not https on an allowed host" },
        { p (inst (url, "0", d)), "K P: no size" },
        { p (inst (url, "4294967297", d)), "K P: no size" },
        { p (inst (url, "1.0", d)), "K P: no size" },
        { p (inst (url, "\"5\"", d)), "K P: no size" },
        { p (inst (url, "1", d.toUpperCase())), "K P: no sha256" },
        { p (inst (url, "1", d.substring (1))), "K P: no sha256" },
        { p (inst (url, "1", d, "ten")), "K P: min_os is not a version" },
    };

    // One bad entry refuses the whole list: the products must be empty, not merely lack the faulty
    // one.
    for (const auto& [text, message] : cases)
    {
        const auto opened = ku::openManifest (signer.envelope (text), signer.key, false);
        EXPECT_EQ (opened.refusal, ku::Refusal::badContent) << text.substring (0, 160);
        EXPECT_EQ (opened.message, juce::String (message)) << text.substring (0, 160);
        EXPECT_TRUE (opened.manifest.products.empty());
    }

    // The largest size, a schema given as text and a signed list with no products all pass.
    for (const auto& text : { p (inst (url, "4294967296", d, "10.13")),
                              juce::String ("{\"schema\":\"1\",\"allowed_hosts\":[\"a\"],\"products\":{}}"),
                              juce::String ("{\"schema\":1.0,\"allowed_hosts\":[\"a\"],\"products\":{\"K\":{\"name\":\"T\",\"version\":\"1\",\"platforms\":{}}}}") })
        EXPECT_EQ (ku::openManifest (signer.envelope (text), signer.key, false).refusal, ku::Refusal::accepted) << text;
}

TEST (UpdateAddress, TrustsOnlyHttpsOnListedHosts)
{
    const juce::StringArray hosts { "dl.kestrun.com" };

    // The host is matched whole and without regard to case, and it may end at a slash, question
    // mark, hash or the end of the text. A port must be exactly 443 if a colon is there at all, so
    // an empty one fails too. User parts, percent signs, blanks, line breaks and backslashes are
    // refused outright, because URL readers can disagree about where the host ends around them.
    const std::pair<const char*, bool> cases[] = {
        { "https://dl.kestrun.com/a.exe", true },
        { "https://dl.kestrun.com:443/a.exe", true },
        { "https://DL.Kestrun.COM/a.exe", true },
        { "https://dl.kestrun.com?x=1", true },
        { "https://dl.kestrun.com#frag", true },
        { "https://dl.kestrun.com", true },
        { "https://dl.kestrun.com:8443/a.exe", false },
        { "https://dl.kestrun.com:/a.exe", false },
        { "https://dl.kestrun.com:44x/a.exe", false },
        { "https://user@dl.kestrun.com/a.exe", false },
        { "https://dl.kestrun.com%2e/a.exe", false },
        { "https://dl.kestrun.com/a b.exe", false },
        { "https://dl.kestrun.com/a\r\nb", false },
        { "https://dl.kestrun.com\\@evil.com/", false },
        { "https://evil.com/a.exe", false },
        { "https://dl.kestrun.com.evil.com/a.exe", false },
        { "https:///a.exe", false },
        { "http://dl.kestrun.com/a.exe", false },
        { "ftp://dl.kestrun.com/a.exe", false },
        { "http://127.0.0.1:8000/a", false },
    };

    for (auto [address, allowed] : cases)
        EXPECT_EQ (ku::urlAllowed (address, hosts, false), allowed) << address;

    // The test build alone may allow plain http to the loopback, on any port.
    EXPECT_TRUE (ku::urlAllowed ("http://127.0.0.1:8000/a", {}, true));
    // The host list is empty in these four calls, so only the last argument can let an address
    // through.
    EXPECT_TRUE (ku::urlAllowed ("http://localhost/a", {}, true));
    // A private network address is not the loopback, and the flag does not relax the rule on empty
    // ports below.
    EXPECT_FALSE (ku::urlAllowed ("http://10.0.0.1/a", {}, true));
    EXPECT_FALSE (ku::urlAllowed ("http://localhost:/a", {}, true));

    // The list's own address is judged without a host list from the caller, since no list has been
    // read at that point. The rules on scheme, port and user part match those above.
    EXPECT_TRUE (ku::UpdateChecker::urlAllowedForManifest ("https://download.kestrun.com/updates/manifest.json", false));
    EXPECT_TRUE (ku::UpdateChecker::urlAllowedForManifest ("https://download.kestrun.com:443/updates/manifest.json", false));
    EXPECT_FALSE (ku::UpdateChecker::urlAllowedForManifest ("http://download.kestrun.com/updates/manifest.json", false));
    EXPECT_FALSE (ku::UpdateChecker::urlAllowedForManifest ("https://download.kestrun.com:8443/m.json", false));
    EXPECT_FALSE (ku::UpdateChecker::urlAllowedForManifest ("https://a@download.kestrun.com/m.json", false));
}

TEST (UpdateVerdict, DecidesByVersionPlatformAndSystem)
{
    // Built directly, so none of openManifest's checks run; the installer here has no digest, and
    // evaluate still gives a verdict.
    ku::Manifest m;
    ku::Release r;
    r.name = "Trillith";
    r.version = *ku::Version::parse ("1.3");
    ku::Installer win;
    win.url = "https://dl.kestrun.com/i";
    win.size = 10;
    win.minOs = "10.0.19041";
    // Filled from the inside out because each assignment stores a copy: a change to win after this
    // line, or to r after the next, would not reach the manifest.
    r.platforms["win-x64"] = win;
    m.products["Trillith-std"] = r;

    const auto v = [] (const char* t) { return *ku::Version::parse (t); };
    const auto kind = [&] (const char* product, const char* mine, const char* platform, std::optional<ku::Version> os)
    {
        return ku::evaluate (m, product, v (mine), platform, os).kind;
    };

    using K = ku::Verdict::Kind;
    EXPECT_EQ (kind ("Other", "1.0", "win-x64", {}), K::unknownProduct);
    // 1.3.0 equals the listed 1.3, and 1.4 in the next check is ahead of it. Both count as up to
    // date, so an older listed version is never offered.
    EXPECT_EQ (kind ("Trillith-std", "1.3.0", "win-x64", {}), K::upToDate);
    EXPECT_EQ (kind ("Trillith-std", "1.4", "win-x64", {}), K::upToDate);
    // The listed version is newer, but the release has no entry for this platform.
    EXPECT_EQ (kind ("Trillith-std", "1.2", "mac-universal", {}), K::noInstallerForPlatform);
    // Compared with the minimum 10.0.19041, the first two parts tie and 17763 is below 19041. The
    // minimum itself is enough, and a system version that is not known does not hold the update
    // back.
    EXPECT_EQ (kind ("Trillith-std", "1.2", "win-x64", v ("10.0.17763")), K::needsNewerOs);
    EXPECT_EQ (kind ("Trillith-std", "1.2", "win-x64", v ("10.0.19041")), K::available);
    EXPECT_EQ (kind ("Trillith-std", "1.2", "win-x64", std::nullopt), K::available);

    // The release is filled in even when there is nothing to install, so its name can still be
    // shown, while the installer stays blank.
    const auto upToDate = ku::evaluate (m, "Trillith-std", v ("1.3"), "win-x64", {});
    EXPECT_EQ (upToDate.release.name, "Trillith");
    EXPECT_EQ (upToDate.installer.url, juce::String());

    // An available verdict carries the installer and the version that was passed in, so a caller
    // can show old and new together.
    const auto available = ku::evaluate (m, "Trillith-std", v ("1.0"), "win-x64", {});
    EXPECT_EQ (available.installer.size, 10);
    EXPECT_EQ (available.thisVersion.toString(), "1.0");
}

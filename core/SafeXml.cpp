/*
 * Scans XML text byte by byte before the JUCE parser may read it, and separately converts tree
 * properties to int with a range test. parseUntrustedXml asks isSafeXmlText, which builds a
 * MarkupCheck for that one call, and passes the same text to juce::parseXML when the answer is
 * true. The scanning helpers share the cursor `i`: they start at the markup they handle, leave the
 * cursor just past it, and refuse the whole text when it does not end properly.
 */
#include "core/SafeXml.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace trl
{
namespace
{
/** Walks the text the way the parser will, over its UTF-8 bytes (every byte that
    carries markup is ASCII), and refuses whatever could make the parser read
    files, expand entities, recurse deeply or see structure this walk does not. */
class MarkupCheck
{
public:
    // Keeps the pointer, not a copy, so the text must outlive the checker. An object serves one
    // scan, because `i` and `attributes` are not reset.
    MarkupCheck (const char* textToCheck, size_t numBytes, int maximumDepth)
        : s (textToCheck), end (numBytes), maxDepth (maximumDepth) {}

    bool isSafe()
    {
        // Number of elements open at the cursor. In "<a><b/></a>" it goes to 1 at "<a>", stays 1
        // at the self-closing "<b/>" and drops to 0 at "</a>", which ends the scan with true.
        int depth = 0;

        while (i < end)
        {
            const char c = s[i];

            if (c == '&')
            {
                if (! entityReference())
                    return false;
                continue;
            }

            if (c != '<')
            {
                ++i;
                continue;
            }

            if (startsWith ("<!--"))
            {
                // The four opening bytes are skipped before the search, so their dashes cannot
                // serve as the end: "<!-->" is refused, as no "-->" follows.
                if (! skipPast (4, "-->"))
                    return false;
            }
            else if (startsWith ("<![CDATA["))
            {
                if (! skipPast (9, "]]>"))
                    return false;
            }
            else if (startsWith ("<?"))
            {
                if (! skipPast (2, "?>"))
                    return false;
            }
            else if (startsWith ("</"))
            {
                if (depth == 0 || ! skipPast (2, ">"))
                    return false;
                if (--depth == 0)
                    return true;
            }
            else if (i + 1 < end && isNameChar (s[i + 1]))
            {
                bool selfClosing = false;
                if (! startTag (selfClosing))
                    return false;
                if (selfClosing)
                {
                    if (depth == 0)
                        return true;
                }
                else if (++depth > maxDepth)
                {
                    // The new element is counted before the test: with a limit of 64, the 64th
                    // nested start tag passes and the 65th is refused.
                    return false;
                }
            }
            else
            {
                return false; // declarations ("<!DOCTYPE", "<!ENTITY") and stray markup
            }
        }

        return false; // no complete top-level element
    }

private:
    static bool isSpace (char c) noexcept { return c == ' ' || (c >= 9 && c <= 13); }

    static bool isNameChar (char c) noexcept
    {
        // Where char is signed, bytes from 0x80 up would be negative and fail the first test; as
        // unsigned they count as name characters.
        const auto u = static_cast<unsigned char> (c);
        return u >= 0x80 || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')
               || c == '_' || c == '-' || c == ':' || c == '.';
    }

    bool startsWith (const char* prefix) const noexcept
    {
        const auto length = std::strlen (prefix);
        // The length test comes first so that memcmp does not read beyond `end`; the subtraction
        // cannot wrap because `i` stays at or below `end`.
        return end - i >= length && std::memcmp (s + i, prefix, length) == 0;
    }

    /** Moves past the terminator that follows the first `skip` bytes; false when there is none. */
    bool skipPast (size_t skip, const char* terminator) noexcept
    {
        i += skip;
        while (i < end)
        {
            if (startsWith (terminator))
            {
                i += std::strlen (terminator);
                return true;
            }
            ++i;
        }
        return false;
    }

    void skipSpace() noexcept
    {
        while (i < end && isSpace (s[i]))
            ++i;
    }

    void skipName() noexcept
    {
        while (i < end && isNameChar (s[i]))
            ++i;
    }

    /** At '&': only a short name or number closed by ';' (the parser would otherwise
        read on to the next ';' wherever it is). */
    bool entityReference() noexcept
    {
        constexpr size_t longest = 16;
        size_t length = 0;
        ++i;
        // The limit lets the loop run once more after 16 characters, to find the ';' behind them;
        // a 17th character ends it and the reference is refused.
        while (i < end && length <= longest)
        {
            const char c = s[i];
            if (c == ';')
            {
                ++i;
                return length > 0;
            }
            const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '#';
            if (! plain)
                return false;
            ++i;
            ++length;
        }
        return false;
    }

    /** At '<' followed by a name: the name, then quoted attributes, then '>' or "/>". */
    bool startTag (bool& selfClosing) noexcept
    {
        ++i;
        skipName();

        for (;;)
        {
            skipSpace();
            if (i >= end)
                return false;

            if (s[i] == '>')
            {
                ++i;
                return true;
            }

            if (s[i] == '/')
            {
                if (i + 1 >= end || s[i + 1] != '>')
                    return false;
                i += 2;
                selfClosing = true;
                return true;
            }

            if (! isNameChar (s[i]))
                return false;
            skipName();
            skipSpace();
            if (i >= end || s[i] != '=')
                return false;
            ++i;
            skipSpace();
            if (i >= end || (s[i] != '"' && s[i] != '\''))
                return false;

            const char quote = s[i++];
            // Within quotes '<' and '>' are plain characters, so a value such as "a>b" does not
            // end the tag; '&' still has to start an accepted reference.
            while (i < end && s[i] != quote)
            {
                if (s[i] == '&')
                {
                    if (! entityReference())
                        return false;
                }
                else
                {
                    ++i;
                }
            }
            if (i >= end)
                return false;
            ++i;

            // The count is a member, so it adds up over the tags of the whole scan and not per
            // element.
            if (++attributes > maxUntrustedXmlAttributes)
                return false;
        }
    }

    const char* s;
    size_t end;
    int maxDepth;
    size_t i = 0;
    int attributes = 0;
};
} // namespace

bool isSafeXmlText (const juce::String& text, int maxDepth)
{
    return MarkupCheck (text.toRawUTF8(), text.getNumBytesAsUTF8(), maxDepth).isSafe();
}

std::unique_ptr<juce::XmlElement> parseUntrustedXml (const juce::String& text)
{
    if (! isSafeXmlText (text))
        return {};
    return juce::parseXML (text);
}

int readIntProperty (const juce::ValueTree& tree, const juce::Identifier& name, int fallback)
{
    const auto* value = tree.getPropertyPointer (name);
    if (value == nullptr)
        return fallback;

    constexpr auto lowest = static_cast<juce::int64> (std::numeric_limits<int>::min());
    constexpr auto highest = static_cast<juce::int64> (std::numeric_limits<int>::max());

    if (value->isInt() || value->isBool())
        return static_cast<int> (*value);

    if (value->isInt64())
    {
        // Compared in 64 bits before narrowing: 4294967297 yields the fallback, where a bare cast
        // would give 1.
        const auto v = static_cast<juce::int64> (*value);
        return v >= lowest && v <= highest ? static_cast<int> (v) : fallback;
    }

    if (value->isDouble())
    {
        const auto v = static_cast<double> (*value);
        // Tested before the cast, since converting a double outside the int range is undefined
        // behaviour. The cast drops the fraction: -1.9 gives -1.
        return std::isfinite (v) && v >= (double) lowest && v <= (double) highest ? static_cast<int> (v) : fallback;
    }

    // Text: optional spaces and sign, then the leading digits.
    auto p = value->toString().getCharPointer().findEndOfWhitespace();
    const bool negative = *p == '-';
    if (negative)
        ++p;

    juce::int64 v = 0;
    for (auto c = *p; c >= '0' && c <= '9'; c = *++p)
    {
        // Testing after each digit stops long before 64 bits could overflow. The bound is one
        // above the highest int because the sign is applied later: 2147483648 is kept here,
        // becomes the lowest int after a '-', and without one gives the fallback below.
        v = v * 10 + (c - '0');
        if (v > highest + 1)
            return fallback;
    }

    if (negative)
        v = -v;
    return v >= lowest && v <= highest ? static_cast<int> (v) : fallback;
}
} // namespace trl

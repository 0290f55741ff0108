/*
 * Turns version text into numbers and back, and orders versions part by part. Parsing refuses
 * doubtful text instead of repairing it, so comparison works on plain numbers.
 */
#include "Version.h"

KESTRUN_UPDATE_BEGIN

std::optional<Version> Version::parse (const juce::String& text)
{
    auto t = text.trim();

    if (t.startsWithChar ('v') || t.startsWithChar ('V'))
        t = t.substring (1);

    if (t.isEmpty() || ! t.containsOnly ("0123456789.") || t.startsWithChar ('.')
        || t.endsWithChar ('.') || t.contains (".."))
        return std::nullopt;

    const auto pieces = juce::StringArray::fromTokens (t, ".", "");

    if (pieces.size() < 1 || pieces.size() > 4)
        return std::nullopt;

    Version v;

    for (const auto& piece : pieces)
    {
        // Six digits reach at most 999999, which fits uint32_t.
        if (piece.length() > 6)
            return std::nullopt;

        v.parts.push_back ((uint32_t) piece.getLargeIntValue());
    }

    return v;
}

juce::String Version::toString() const
{
    juce::StringArray out;

    for (auto p : parts)
        out.add (juce::String (p));

    return out.joinIntoString (".");
}

int Version::compare (const Version& other) const
{
    const auto n = std::max (parts.size(), other.parts.size());

    for (size_t i = 0; i < n; ++i)
    {
        // The shorter version is padded with zeros: 1.2 against 1.2.1 ties twice, then 0 against 1
        // gives -1.
        const auto a = i < parts.size() ? parts[i] : 0u;
        const auto b = i < other.parts.size() ? other.parts[i] : 0u;

        if (a != b)
            return a < b ? -1 : 1;
    }

    return 0;
}

KESTRUN_UPDATE_END

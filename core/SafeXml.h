#pragma once

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <memory>

namespace trl
{
/** Nesting and size limits for XML read from outside the program. */
constexpr int maxUntrustedXmlDepth = 64;
constexpr int maxUntrustedXmlAttributes = 65536;

/** True when the parser can be given the text safely. Refused: any document type
    or entity declaration (the parser reads files named there, and nested entities
    can expand without end); markup other than plain elements with quoted
    attributes, comments, processing instructions and CDATA sections; entity
    references that are not a short name or number; elements nested deeper than
    maxDepth (the parser recurses per level); more than
    maxUntrustedXmlAttributes attributes in all. Only the first top-level element
    is checked, as only it is parsed. */
bool isSafeXmlText (const juce::String& text, int maxDepth = maxUntrustedXmlDepth);

/** Parses XML that comes from a host session or a user file; null when the text
    is refused by isSafeXmlText or does not parse. */
std::unique_ptr<juce::XmlElement> parseUntrustedXml (const juce::String& text);

/** An integer property of a tree read from outside the program, converted as
    juce::var converts text (leading digits, 0 when there are none); fallback when
    the property is absent or its value does not fit an int. */
int readIntProperty (const juce::ValueTree& tree, const juce::Identifier& name, int fallback);
} // namespace trl

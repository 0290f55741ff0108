#pragma once

#include <juce_graphics/juce_graphics.h>

namespace trl::face
{
/** Bytes of the embedded resource made from the file `fileName` ("Layout.json");
    empty when no resource was made from that file. */
juce::MemoryBlock resourceData (const juce::String& fileName);

/** The embedded image made from `fileName`, or a null image. */
juce::Image imageResource (const juce::String& fileName);

/** A colour text ("#7fe3ff", "##7fe3ff") without its leading "#" and with "ff" in
    front, ready for juce::Colour::fromString. */
juce::String hex (const juce::var& value);

/** The parsed panel layout document "Layout.json". A missing or malformed document
    leaves `root` void, and every lookup falls back. */
class Layout
{
public:
    Layout();

    /** Parses `json` in place of the embedded document (tests and the art generator). */
    explicit Layout (const juce::String& json);

    /** Logical pixel size of a type name of the ladder; otherwise the name read as a number. */
    float typePx (const juce::String& name) const;

    /** An ink of the document, or the name itself read as a colour text. */
    juce::Colour ink (const juce::String& name) const;

    /** Tint of a module family; grey when the document has none of that name. */
    juce::Colour familyTint (const juce::String& family) const;

    juce::var root;
};
} // namespace trl::face

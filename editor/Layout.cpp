/*
 * Finds embedded resources by their original file name and answers size and colour lookups from
 * the parsed layout document. Lookups on a void root yield void values rather than failing, which
 * is what lets the fallbacks work without a separate check for a missing document.
 */
#include "editor/Layout.h"

#include "BinaryData.h"

namespace trl::face
{
juce::MemoryBlock resourceData (const juce::String& fileName)
{
    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
    {
        // The two BinaryData tables run in parallel: the index matched on the file name selects
        // the resource name needed to fetch the bytes.
        if (fileName != BinaryData::originalFilenames[i])
            continue;

        int size = 0;
        if (const auto* data = BinaryData::getNamedResource (BinaryData::namedResourceList[i], size);
            data != nullptr && size > 0)
            return { data, static_cast<size_t> (size) };
    }
    return {};
}

juce::Image imageResource (const juce::String& fileName)
{
    const auto data = resourceData (fileName);
    if (data.isEmpty())
        return {};
    return juce::ImageFileFormat::loadFrom (data.getData(), data.getSize());
}

juce::String hex (const juce::var& value)
{
    // The "ff" is the alpha byte, so "#7fe3ff" becomes the opaque "ff7fe3ff".
    return "ff" + value.toString().trimCharactersAtStart ("#");
}

Layout::Layout()
    : Layout (resourceData ("Layout.json").toString())
{
}

Layout::Layout (const juce::String& json)
{
    juce::var parsed;
    if (juce::JSON::parse (json, parsed).wasOk() && parsed.isObject())
        root = parsed;
}

float Layout::typePx (const juce::String& name) const
{
    if (name.isEmpty())
        return 0.0f;
    if (const auto px = root["type_px"][juce::Identifier (name)]; ! px.isVoid())
        return static_cast<float> (px);
    // A name such as "14.5" gives 14.5, while an unknown word gives 0.
    return name.getFloatValue();
}

juce::Colour Layout::ink (const juce::String& name) const
{
    juce::var text = name;
    if (name.isNotEmpty())
        if (const auto stored = root["ink"][juce::Identifier (name)]; stored.isString())
            text = stored;
    return juce::Colour::fromString (hex (text));
}

juce::Colour Layout::familyTint (const juce::String& family) const
{
    const auto families = root["families"];
    if (family.isEmpty() || ! families.isObject())
        return juce::Colours::grey;
    const auto entry = families[juce::Identifier (family)];
    if (! entry.isObject())
        return juce::Colours::grey;
    return juce::Colour::fromString (hex (entry["tint"]));
}
} // namespace trl::face

/*
 * Loads both typefaces once, at construction; font() then only picks one and sizes it, with no
 * further loading.
 */
#include "editor/Type.h"

#include "editor/Layout.h"

namespace trl::face
{
namespace
{
juce::Typeface::Ptr loadTypeface (const char* fileName)
{
    const auto data = resourceData (fileName);
    // A missing resource gives a null typeface, which font() checks for before it falls back.
    if (data.isEmpty())
        return {};
    return juce::Typeface::createSystemTypefaceFor (data.getData(), data.getSize());
}
} // namespace

Type::Type()
    : regular (loadTypeface ("DMSans-Regular.ttf")), bold (loadTypeface ("DMSans-Bold.ttf"))
{
}

juce::Font Type::font (float px, bool wantBold, float kerning) const
{
    juce::Font f;
    if (wantBold && bold != nullptr)
        f = juce::Font (bold);
    else if (regular != nullptr)
        f = juce::Font (regular);
    return f.withPointHeight (px).withExtraKerningFactor (kerning);
}
} // namespace trl::face

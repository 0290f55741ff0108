/*
 * Rebuilds a loaded state tree as a new tree that holds the listed properties and children; the
 * input and the store are not changed. boundRestoredState copies the root's properties, then sends
 * each child by its type to ParameterFilter, boundMappings or boundCompare, which in turn uses
 * boundSlot. Along these paths withKnownProperties picks properties by name and keptValue converts
 * them. A child that no branch takes leaves an invalid tree, and that is how it is dropped.
 */
#include "core/StateBounds.h"

#include "core/SafeXml.h"
#include "core/StateIds.h"

#include <initializer_list>
#include <utility>
#include <vector>

namespace trl
{
namespace
{
using Names = std::initializer_list<const juce::Identifier*>;

// The lists hold addresses, so they can be built before the identifiers themselves are
// constructed.
const Names rootNames { &ids::presetName, &ids::presetIndex, &ids::uiScale, &ids::unit, &ids::unitLink };
const Names parameterNames { &ids::id, &ids::value };
const Names mapNames { &ids::cc, &ids::channel, &ids::param };
const Names compareNames { &ids::active };
const Names slotNames { &ids::presetName, &ids::presetIndex, &ids::presetModified };

juce::String cut (const juce::var& value, int maxLength)
{
    const auto text = value.toString();
    return text.length() > maxLength ? text.substring (0, maxLength) : text;
}

/** A known property as the program reads it. */
juce::var keptValue (const juce::ValueTree& from, const juce::Identifier& name, const juce::var& value)
{
    if (name == ids::presetName)
        return cut (value, maxRestoredNameLength);
    if (name == ids::param)
        return cut (value, maxRestoredMappedIdLength);
    // The result is -1 for a number outside the int range, while text without digits reads as 0.
    if (name == ids::presetIndex || name == ids::cc || name == ids::channel)
        return readIntProperty (from, name, -1);
    if (name == ids::unit)
        return readIntProperty (from, name, 0);
    if (name == ids::value || name == ids::uiScale)
        return static_cast<double> (value);
    if (name == ids::presetModified || name == ids::unitLink)
        return static_cast<bool> (value);
    if (name == ids::active)
        return value.toString() == "B" ? "B" : "A";
    // Of the listed names just `id` gets here; it needs no cut, as ParameterFilter::keep has
    // matched it with a parameter of the store.
    return value.toString();
}

/** The properties of `from` named in `names`, in the order `from` holds them. A
    value is looked up only for a name kept, so many properties cost one pass. */
juce::ValueTree withKnownProperties (const juce::Identifier& type, const juce::ValueTree& from, Names names)
{
    // The caller sets the type, so a mapping child of some other type is rebuilt as "MAP".
    juce::ValueTree kept (type);
    for (int i = 0; i < from.getNumProperties(); ++i)
    {
        const auto name = from.getPropertyName (i);
        for (const auto* known : names)
            if (name == *known)
                if (const auto* value = from.getPropertyPointer (name))
                    kept.setProperty (name, keptValue (from, name, *value), nullptr);
    }
    return kept;
}

/** Keeps the first "PARAM" child of each parameter of the store. */
class ParameterFilter
{
public:
    // One flag per processor parameter. A filter covers the children of one parent: boundSlot
    // makes its own, so a parameter kept at the root can be kept again in the slot.
    explicit ParameterFilter (const juce::AudioProcessorValueTreeState& s)
        : store (s), seen ((size_t) s.processor.getParameters().size(), false) {}

    /** The kept copy of a child, or an invalid tree. */
    juce::ValueTree keep (const juce::ValueTree& child)
    {
        const auto* id = child.getPropertyPointer (ids::id);
        auto* parameter = id != nullptr ? store.getParameter (id->toString()) : nullptr;
        if (parameter == nullptr)
            return {};

        // An index of -1 would turn into a huge size_t here, so the size test below refuses it
        // too.
        const auto index = (size_t) parameter->getParameterIndex();
        if (index >= seen.size() || seen[index])
            return {};
        // A later child with the same id finds the flag set and is dropped, even if its value
        // differs.
        seen[index] = true;
        return withKnownProperties (ids::paramType, child, parameterNames);
    }

private:
    const juce::AudioProcessorValueTreeState& store;
    std::vector<bool> seen;
};

juce::ValueTree boundMappings (const juce::ValueTree& from)
{
    juce::ValueTree kept (ids::mappingsType);
    // Every child is a mapping, whatever its type.
    for (int i = 0; i < juce::jmin (from.getNumChildren(), maxRestoredMappings); ++i)
        kept.appendChild (withKnownProperties (ids::mapType, from.getChild (i), mapNames), nullptr);
    return kept;
}

juce::ValueTree boundSlot (const juce::ValueTree& from, const juce::AudioProcessorValueTreeState& store)
{
    auto kept = withKnownProperties (ids::slotType, from, slotNames);
    ParameterFilter parameters (store);
    for (const auto& child : from)
        if (child.hasType (ids::paramType))
            if (auto p = parameters.keep (child); p.isValid())
                kept.appendChild (p, nullptr);
    return kept;
}

juce::ValueTree boundCompare (const juce::ValueTree& from, const juce::AudioProcessorValueTreeState& store)
{
    auto kept = withKnownProperties (ids::abCompareType, from, compareNames);
    if (const auto slot = from.getChildWithName (ids::slotType); slot.isValid())
        kept.appendChild (boundSlot (slot, store), nullptr);
    return kept;
}
} // namespace

juce::ValueTree boundRestoredState (const juce::ValueTree& loaded, const juce::AudioProcessorValueTreeState& store)
{
    auto kept = withKnownProperties (loaded.getType(), loaded, rootNames);
    ParameterFilter parameters (store);
    // std::exchange returns the old flag and sets it: the first child of the type sees false and
    // is kept, a second sees true and matches no branch. The type is tested first, so other
    // children do not touch the flag.
    bool mappingsKept = false, compareKept = false;

    for (const auto& child : loaded)
    {
        juce::ValueTree bounded;
        if (child.hasType (ids::paramType))
            bounded = parameters.keep (child);
        else if (child.hasType (ids::mappingsType) && ! std::exchange (mappingsKept, true))
            bounded = boundMappings (child);
        else if (child.hasType (ids::abCompareType) && ! std::exchange (compareKept, true))
            bounded = boundCompare (child, store);

        if (bounded.isValid())
            kept.appendChild (bounded, nullptr);
    }
    return kept;
}
} // namespace trl

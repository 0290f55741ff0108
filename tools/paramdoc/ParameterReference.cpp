#include "tools/paramdoc/ParameterReference.h"

#include "core/Parameters.h"
#include "engine/rack/ModuleCatalogue.h"
#include "tests/BareProcessor.h"

#include <cstdio>
#include <map>

namespace trl::paramdoc
{
namespace
{
/** The parameter store alone, so that the parameters read exactly as a host sees them. */
struct ParameterHolder : trltest::BareProcessor
{
    juce::AudioProcessorValueTreeState state { *this, nullptr, "Trillith", createParameterLayout() };
};

juce::String text (const char* s)
{
    return s != nullptr ? juce::String (juce::CharPointer_UTF8 (s)) : juce::String();
}

/** A number as short as it reads exactly: 20000, 0.5, -12, 0.001. */
juce::String number (float value)
{
    char buffer[32];
    std::snprintf (buffer, sizeof (buffer), "%.6g", (double) value);
    return juce::String (buffer) == "-0" ? juce::String ("0") : juce::String (buffer);
}

/** A table cell: no line breaks, and the column separator escaped. */
juce::String cell (const juce::String& s)
{
    return s.replaceCharacters ("\r\n", "  ").replace ("|", "\\|").trim();
}

struct Row
{
    const ParamSpec* spec = nullptr;
    int module = -1; // -1 for the globals, else the module's id
};

juce::String rowFor (const juce::String& id, const juce::RangedAudioParameter& p, const ParamSpec& spec,
                     juce::StringArray& problems)
{
    juce::String range, defaultText;

    if (auto* choice = dynamic_cast<const juce::AudioParameterChoice*> (&p))
    {
        range = choice->choices.joinIntoString (", ");
        defaultText = choice->choices[choice->getIndex()];
    }
    else if (auto* toggle = dynamic_cast<const juce::AudioParameterBool*> (&p))
    {
        range = "off, on";
        defaultText = toggle->get() ? "on" : "off";
    }
    else
    {
        const auto& r = p.getNormalisableRange();
        range = number (r.start) + " to " + number (r.end);
        defaultText = number (p.convertFrom0to1 (p.getDefaultValue()));
    }

    const auto help = blurbFor (id);
    if (help.isEmpty())
        problems.add (id + " has no help sentence.");

    return "| " + cell (p.getName (128)) + " | `" + id + "` | " + cell (range) + " | " + cell (defaultText) + " | "
           + cell (text (spec.unit)) + " | " + cell (help) + " |\n";
}

const char* tableHead = "| name | id | range | default | unit | what it does |\n"
                        "|---|---|---|---|---|---|\n";
} // namespace

juce::String parameterReference (juce::StringArray& problems)
{
    // Every parameter's record, by identifier, as the layout forms the identifiers.
    std::map<juce::String, Row> records;
    for (int g = 0; g < globalCount(); ++g)
        records[text (globalTable()[g].id)] = { &globalTable()[g], -1 };

    static constexpr ParamSpec onSwitch { "On", "On", "ON", kindSwitch, 0.0f, 1.0f, 0.0f, skewLinear, "", "", "" };
    for (int m = 0; m < moduleCount; ++m)
    {
        const auto& info = moduleCatalogue()[m].info();
        const auto key = text (info.idPrefix);
        records[key + "On"] = { &onSwitch, m };
        for (const auto& slot : info.params)
            if (slot.id != nullptr)
                records[key + slot.id] = { &slot, m };
    }

    ParameterHolder holder;
    const auto& parameters = holder.getParameters();

    juce::String doc;
    doc << "# Trillith parameters\n\n"
        << "The " << parameters.size() << " parameters that a host sees, in the plug-in's own order: the "
        << globalCount() << " global ones first, then for each of the " << moduleCount
        << " modules its on switch and its controls, in signal order. The name is the one the host shows; "
           "the id is what saved sessions, user presets and MIDI learn store. A range of words is a choice "
           "and a host steps through it in that order.\n\n"
        << "This file is written by `tools/paramdoc` from the parameter table; do not edit it by hand.\n";

    int section = -2;
    int listed = 0;
    for (auto* parameter : parameters)
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        if (ranged == nullptr)
        {
            problems.add ("A parameter is not a ranged parameter.");
            continue;
        }

        const auto id = ranged->getParameterID();
        const auto found = records.find (id);
        if (found == records.end())
        {
            problems.add (id + " has no record.");
            continue;
        }

        if (found->second.module != section)
        {
            section = found->second.module;
            if (section < 0)
            {
                doc << "\n## Global\n\n";
            }
            else
            {
                const auto& info = moduleCatalogue()[section].info();
                doc << "\n## " << text (info.title) << "\n\n" << text (info.tagline)
                    << (section < (int) ModuleId::freqShift ? "; a stage of the pitch engine." : "; a rack module.")
                    << "\n\n";
            }
            doc << tableHead;
        }

        doc << rowFor (id, *ranged, *found->second.spec, problems);
        records.erase (found);
        ++listed;
    }

    for (const auto& [id, row] : records)
        problems.add (id + " has a record but no parameter.");

    if (listed != allParameterIds().size())
        problems.add ("The document lists " + juce::String (listed) + " parameters, the layout holds "
                      + juce::String (allParameterIds().size()) + ".");

    return doc;
}
} // namespace trl::paramdoc

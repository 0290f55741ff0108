/*
 * Decides which glow each panel key shows and redraws the glows when something has changed.
 * relight() compares the current parameters, edit slot, MIDI learn state and analog unit with what
 * it last drew, which it keeps in selectedModule, each lamp's lastOn and lights. It latches
 * changed pads and lamps into the art first, then draws glows from the list that computeLights()
 * builds. That list follows the order of the key arrays, so old and new entries can be compared by
 * index.
 */
#include "core/Parameters.h"
#include "core/PluginProcessor.h"
#include "editor/TrillithFace.h"

#include <algorithm>

namespace
{
const juce::Colour white (0xffffffff);
const juce::Colour freezeBlue (0xff35c6ff);
const juce::Colour learnAmber (0xffffb040);
const juce::Colour modeCyan (0xff7fe3ff);

juce::String idOf (const trl::face::Key& key)
{
    return key.getComponentID().fromFirstOccurrenceOf ("key:", false, false);
}

juce::String familyOf (int group)
{
    static const char* const names[] = { "PITCH", "CHARACTER", "DYNAMICS", "SPACE" };
    return group >= 0 && group < 4 ? names[group] : "";
}

// getValue() is normalised to 0..1, so it is mapped back to the parameter's own range before
// rounding. A missing parameter reads as 0.
int roundedValue (const juce::RangedAudioParameter* p)
{
    return p != nullptr ? juce::roundToInt (p->convertFrom0to1 (p->getValue())) : 0;
}
} // namespace

bool TrillithFace::keyOn (const juce::String& id) const
{
    if (id == "ab_a")
        return processor.editHistory->slot.load() != 1;
    if (id == "ab_b")
        return processor.editHistory->slot.load() == 1;
    if (id == "hq")
        return paramOn ("quality");
    if (id == "bypass" || id == "freeze" || id == "solo")
        return paramOn (id);
    if (id == "learn")
        return processor.midiLearn.getState() != MidiLearnManager::idle;
    // The last character is the unit number, so "unit_2" is on while the stored unit is 2. Unit 0
    // lights none of the three.
    if (id == "unit_1" || id == "unit_2" || id == "unit_3")
        return processor.unitCharacter.unit.load() == id.getLastCharacters (1).getIntValue();
    if (id == "unit_link")
        return processor.unitCharacter.linked.load();
    return false;
}

// The result points into lampKeys, so it must not be kept while lamps are still being added. Null
// means the key has no lamp.
const TrillithFace::LampKey* TrillithFace::lampFor (const trl::face::Key* key) const
{
    for (const auto& lamp : lampKeys)
        if (lamp.key == key)
            return &lamp;
    return nullptr;
}

std::vector<TrillithFace::Light> TrillithFace::computeLights() const
{
    std::vector<Light> result;
    const auto lampLight = [this] (const LampKey& lamp, const trl::face::Key& key) {
        return Light { lamp.part, key.centre, lamp.lamp, keyOn (idOf (key)) ? 1.0f : 0.0f };
    };

    for (const auto* key : headerKeys)
    {
        // A key with a lamp shows its state in the lamp's colour and ignores being pressed; a key
        // without one glows white only while held.
        if (const auto* lamp = lampFor (key))
            result.push_back (lampLight (*lamp, *key));
        else
            result.push_back ({ "key_header", key->centre, white, key->pressed ? 0.55f : 0.0f });
    }

    const int mode = roundedValue (parameter ("mode"));
    for (int j = 0; j < modeKeys.size(); ++j)
        result.push_back ({ "key_spl", modeKeys[j]->centre, modeCyan, j == mode || modeKeys[j]->pressed ? 1.0f : 0.0f });

    for (const auto* pad : moduleSwitches)
    {
        const auto& info = trl::moduleInfo (static_cast<trl::ModuleId> (pad->module));
        result.push_back ({ "switch_module", pad->centre, layout.familyTint (familyOf (info.group)),
                            paramOn (pad->onId()) ? 1.0f : 0.0f });
    }

    for (const auto* key : utilityKeys)
    {
        if (const auto* lamp = lampFor (key))
        {
            result.push_back (lampLight (*lamp, *key));
            continue;
        }
        const auto id = idOf (*key);
        Light light { "key_mk2", key->centre, white, 0.0f };
        if (id == "freeze" && paramOn ("freeze"))
            light = { light.glow, light.centre, freezeBlue, 0.6f };
        if (id == "solo" && paramOn ("solo"))
            light.intensity = 0.6f;
        if (id == "learn" && keyOn ("learn"))
            light = { light.glow, light.centre, learnAmber, 0.6f };
        // Holding a key raises a dark one to 0.4 but leaves an active one alone: freeze switched
        // on stays blue at 0.6 while pressed.
        if (key->pressed && light.intensity < 0.4f)
            light.intensity = 0.4f;
        result.push_back (light);
    }

    if (! lampKeys.empty())
        for (const auto* key : unitKeys)
            if (const auto* lamp = lampFor (key))
                result.push_back (lampLight (*lamp, *key));
    return result;
}

void TrillithFace::relight (bool force)
{
    // Nothing is recorded before the art is loaded, so changes made until then are still found by
    // a later call.
    if (! context.artLoaded)
        return;

    bool dirty = force;
    const int s = roundedValue (parameter ("select"));
    if (s != selectedModule)
    {
        const auto xs = layout.root["pads"]["x"], ys = layout.root["pads"]["y"];
        const float cw = static_cast<float> (xs[1]) - static_cast<float> (xs[0]);
        const float ch = static_cast<float> (ys[1]) - static_cast<float> (ys[0]);
        // Both the pad left and the pad entered are latched, which needs the old selectedModule;
        // it is overwritten only after the loop.
        for (const auto* pad : moduleSwitches)
            if (pad->module == s || pad->module == selectedModule)
                art.latch ("latch_switch_module", juce::Rectangle<float> (cw, ch).withCentre (pad->centre), pad->module == s);
        selectedModule = s;
        dirty = true;
    }

    for (auto& lamp : lampKeys)
    {
        const bool on = keyOn (idOf (*lamp.key));
        if (on == lamp.lastOn)
            continue;
        const auto cell = layout.root["lamp_keys"][juce::Identifier (lamp.part)]["cell"];
        art.latch (lamp.patch,
                   juce::Rectangle<float> (static_cast<float> (cell[0]), static_cast<float> (cell[1])).withCentre (lamp.key->centre),
                   on);
        lamp.lastOn = on;
        dirty = true;
    }

    const auto fresh = computeLights();
    bool changed = dirty || fresh.size() != lights.size();

    // A light wipes whatever lies in its square, so every light that overlaps a
    // changed one is drawn again with it, in list order.
    const auto squareOf = [this] (const Light& light) {
        // At 5 art pixels per layout unit, a glow 60 pixels wide centred at x 40 starts at 5 * 40
        // - 30 = 170. An unknown glow gives an empty rectangle, which overlaps nothing.
        const auto glow = art.glows.find (light.glow);
        if (glow == art.glows.end())
            return juce::Rectangle<int>();
        const auto& image = glow->second;
        return juce::Rectangle<int> (juce::roundToInt (5.0f * light.centre.x - image.getWidth() / 2.0f),
                                     juce::roundToInt (5.0f * light.centre.y - image.getHeight() / 2.0f), image.getWidth(),
                                     image.getHeight());
    };
    std::vector<bool> redraw (fresh.size(), false);
    // After a latch or a forced call every light is drawn again. The size test comes before
    // lights[i] is read, so a longer new list stays in bounds.
    for (size_t i = 0; i < fresh.size(); ++i)
        redraw[i] = dirty || i >= lights.size() || fresh[i].intensity != lights[i].intensity
                    || fresh[i].colour != lights[i].colour;
    // Overlap spreads: if A changed, B overlaps A and C overlaps B, all three are redrawn. Passes
    // repeat until one adds nothing, which must happen because marks are only ever set.
    for (bool grew = std::find (redraw.begin(), redraw.end(), true) != redraw.end(); grew;)
    {
        grew = false;
        for (size_t i = 0; i < fresh.size(); ++i)
            if (! redraw[i])
                for (size_t k = 0; k < fresh.size(); ++k)
                    if (redraw[k] && squareOf (fresh[i]).intersects (squareOf (fresh[k])))
                    {
                        redraw[i] = grew = true;
                        break;
                    }
    }

    for (size_t i = 0; i < fresh.size(); ++i)
        if (redraw[i])
        {
            art.light (fresh[i].glow, fresh[i].centre, fresh[i].colour, fresh[i].intensity);
            changed = true;
        }
    lights = fresh;
    if (changed)
        repaint();
}

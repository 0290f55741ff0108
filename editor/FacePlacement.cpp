/*
 * Builds the panel's controls from the layout tree. place() walks the tree section by section,
 * creates or reuses a control for each entry, hands it to placeControl() for its bounds and
 * connects clicks to the processor or to a menu. Keys with a lamp are also listed in lampKeys,
 * which relight() later works through. For mode keys and module pads the position in the layout
 * decides which mode or module they stand for, so reordering those entries changes what they do.
 */
#include "core/Parameters.h"
#include "core/PluginProcessor.h"
#include "editor/TrillithFace.h"

#include <cmath>
#include <limits>

namespace
{
// A property missing from the layout reads as 0, so such a control is still built, just at the
// edge.
float num (const juce::var& v)
{
    return v.isVoid() ? 0.0f : static_cast<float> (v);
}

// v must be an array of at least two numbers; var's index operator expects a valid index.
juce::Point<float> pointOf (const juce::var& v)
{
    return { num (v[0]), num (v[1]) };
}

// Converting a double outside the int range is undefined, so the value is clamped before the cast.
int toInt (double v)
{
    return static_cast<int> (juce::jlimit (static_cast<double> (std::numeric_limits<int>::min()),
                                           static_cast<double> (std::numeric_limits<int>::max()), v));
}

/** The layout's parameter name for the key source toggle differs from its id. */
juce::String paramName (const juce::var& v)
{
    const auto id = v.toString();
    return id == "key_source" ? juce::String ("keySource") : id;
}

juce::Colour lampColour (const juce::var& v)
{
    return juce::Colour::fromString (trl::face::hex (v));
}

#if JUCE_MAC
const char* const undoTip = "Undo the last change. Shortcut: Cmd+Z.";
const char* const redoTip = "Redo the change undone. Shortcut: Cmd+Shift+Z or Cmd+Y.";
#else
const char* const undoTip = "Undo the last change. Shortcut: Ctrl+Z.";
const char* const redoTip = "Redo the change undone. Shortcut: Ctrl+Shift+Z or Ctrl+Y.";
#endif
} // namespace

// c is the centre in layout units of 2.5 pixels. Rounding left and top down and right and bottom
// up keeps the box from coming out smaller than asked: centre 10 and width 17 give 3.75 to 46.25,
// which becomes 3 to 47, 44 pixels wide.
void TrillithFace::placeControl (juce::Component& control, juce::Point<float> c, float w, float h)
{
    constexpr double px = 2.5;
    const double left = (c.x - w / 2.0) * px, top = (c.y - h / 2.0) * px;
    const int l = toInt (std::floor (left)), t = toInt (std::floor (top));
    const int r = toInt (std::ceil (left + w * px)), b = toInt (std::ceil (top + h * px));
    control.setBounds (l, t, r - l, b - t);
    // The exact centre is kept because the bounds have been rounded; the glows and latches are
    // positioned from it.
    if (auto* asControl = dynamic_cast<trl::face::Control*> (&control))
        asControl->centre = c;
    addAndMakeVisible (control);
}

// Appends to the control and lamp lists without clearing them, so a second call would add a second
// set of everything but the lcd, meters and screen.
void TrillithFace::place()
{
    const auto& root = layout.root;
    const auto lampParts = root["lamp_keys"];
    // The click handlers below keep references to these two objects, so neither may be replaced
    // while the panel exists.
    auto& presets = *processor.presetManager;
    auto& history = *processor.editHistory;

    // Header.
    struct Action
    {
        const char* id;
        std::function<void()> run;
        juce::String tip;
    };
    // Matched to header items by id. An item whose id is not here still gets its key, but no click
    // or tooltip.
    const std::vector<Action> actions {
        { "preset_prev", [&presets] { presets.previous(); }, "Previous factory preset" },
        { "preset_next", [&presets] { presets.next(); }, "Next factory preset" },
        { "preset_save", [this] { savePreset(); }, "Save the settings as a preset file" },
        { "ab_a", [&history] { history.selectSlot (0); }, "Compare: edit setting A" },
        { "ab_b", [&history] { history.selectSlot (1); }, "Compare: edit setting B" },
        { "ab_copy", [&history] { history.copyAToB(); }, "Copy setting A over B" },
        { "undo", [&history] { history.undo(); }, undoTip },
        { "redo", [&history] { history.redo(); }, redoTip },
        { "hq", [this] { flip ("quality"); }, trl::blurbFor ("quality") },
        { "bypass", [this] { flip ("bypass"); }, trl::blurbFor ("bypass") },
        { "settings", [this] { showSettingsMenu(); }, "Settings: MIDI learn, window size and about" },
        { "help", [this] { showHelpMenu(); }, "Help: open the manual" },
    };

    if (const auto* items = root["header"]["items"].getArray())
        for (const auto& item : *items)
        {
            const auto id = item["id"].toString();
            const auto part = item["part"].toString();
            const auto at = pointOf (item["at"]);
            if (part == "lcd_preset")
            {
                placeControl (lcd, at, 96.0f, 10.0f);
                lcd.onClick = [this] { showPresetMenu(); };
                continue;
            }
            auto* key = headerKeys.add (new trl::face::Key (context, "key:" + id, paramName (item["param"])));
            placeControl (*key, at, 12.0f, 8.0f);
            // A lamp is added only when the layout describes its part, since relight() reads the
            // cell size from there. lastOn starts as false, so a key that is already on is latched
            // by the first relight.
            if (part.isNotEmpty() && lampParts[juce::Identifier (part)].isObject())
                lampKeys.push_back ({ key, part, lampColour (item["lamp"]), false, "latch_" + part });
            for (const auto& action : actions)
                if (id == action.id)
                {
                    key->onClick = [run = action.run] (const juce::MouseEvent&) { run(); };
                    key->setTooltip (action.tip);
                }
        }

    // Meters and screen.
    if (const auto* meters = root["meters"].getArray())
        for (const auto& m : *meters)
            placeControl (m["id"].toString() == "meter_in" ? inputMeter : outputMeter, pointOf (m["at"]), 52.0f, 52.0f);
    if (root["screen"].isObject())
    {
        placeControl (screen, pointOf (root["screen"]["at"]), 184.0f, 60.0f);
        screen.onKeyMenu = [this] { showKeyMenu(); };
        screen.onScaleMenu = [this] { showScaleMenu(); };
    }

    // Encoders, bound by the refresh.
    const auto enc = root["encoders"];
    if (enc.isObject())
        for (int j = 0; j < 8; ++j)
        {
            auto* dial = encoders.add (new trl::face::Dial (context, "enc:" + juce::String (j)));
            dial->style = trl::face::Dial::encoder;
            dial->diameter = 15.0f;
            placeControl (*dial, { num (enc["x"][j]), num (enc["y"]) }, 17.0f, 17.0f);
        }

    // Mode keys.
    const auto modes = root["mode_keys"];
    if (const auto* keys = modes["keys"].getArray())
        for (int i = 0; i < keys->size(); ++i)
        {
            const auto& k = (*keys)[i];
            auto* key = modeKeys.add (new trl::face::Key (context, "mode:" + k["label"].toString(), "mode"));
            placeControl (*key, { num (k["x"]), num (modes["y"]) }, 14.0f, 14.0f);
            // The key's position is the choice index it sets, and computeLights() lights it by the
            // same index, so the layout must list the keys in the order of the parameter's
            // choices.
            key->onClick = [this, i] (const juce::MouseEvent&) { setChoice ("mode", i); };
            key->setTooltip (trl::blurbFor ("mode"));
        }

    // Toggles and knobs.
    if (const auto* list = root["toggles"].getArray())
        for (const auto& t : *list)
        {
            auto* toggle = toggles.add (new trl::face::Toggle (context, "toggle:" + t["id"].toString(), paramName (t["param"])));
            placeControl (*toggle, pointOf (t["at"]), 34.0f, 20.0f);
        }
    if (const auto* list = root["knobs"].getArray())
        for (const auto& k : *list)
        {
            // The part name alone picks the kind: the big one is a ring of 45 in a box of 55, any
            // other a needle of 17 in a box of 25, which leaves 5 or 4 units around the dial.
            const bool big = k["part"].toString() == "knob_spl_big";
            auto* dial = knobs.add (new trl::face::Dial (context, "knob:" + k["id"].toString()));
            dial->style = big ? trl::face::Dial::ledRing : trl::face::Dial::needle;
            dial->diameter = big ? 45.0f : 17.0f;
            dial->rangeStart = num (k["range"][0]);
            dial->rangeEnd = num (k["range"][1]);
            const float box = big ? 55.0f : 25.0f;
            placeControl (*dial, pointOf (k["at"]), box, box);
            dial->bind (paramName (k["param"]));
        }

    // Utility keys.
    const auto util = root["utility_keys"];
    const auto utilPart = util["part"].toString();
    if (const auto* keys = util["keys"].getArray())
        for (const auto& k : *keys)
        {
            const auto id = k["id"].toString();
            // Freeze and solo flip their own parameter. Any other id gets an empty learnId and
            // becomes the MIDI learn key below, whatever it is called.
            const auto learnId = id == "freeze" || id == "solo" ? id : juce::String();
            auto* key = utilityKeys.add (new trl::face::Key (context, "key:" + id, learnId));
            placeControl (*key, { num (k["x"]), num (util["y"]) }, 18.0f, 9.0f);
            if (utilPart.isNotEmpty() && lampParts[juce::Identifier (utilPart)].isObject())
                lampKeys.push_back ({ key, utilPart, lampColour (k["lamp"]), false, "latch_" + utilPart });
            if (learnId.isNotEmpty())
            {
                key->onClick = [this, learnId] (const juce::MouseEvent&) { flip (learnId); };
                key->setTooltip (trl::blurbFor (learnId));
            }
            else
            {
                key->onClick = [this] (const juce::MouseEvent&) {
                    auto& learn = processor.midiLearn;
                    if (learn.getState() != MidiLearnManager::idle)
                        learn.cancel();
                    else
                        learn.startLearn();
                    updateLearn();
                };
                key->setTooltip ("MIDI learn: click, move a knob or fader on your controller, then click the control it should move.");
            }
        }

    // Analog unit keys.
    const auto units = root["unit_keys"];
    if (units.isObject())
    {
        const auto part = units["part"].toString();
        const auto patch = units["patch"].isString() ? units["patch"].toString() : "latch_" + part;
        if (const auto* keys = units["keys"].getArray())
            for (const auto& k : *keys)
            {
                auto* key = unitKeys.add (new trl::face::Key (context, "key:" + k["id"].toString(), {}));
                placeControl (*key, { num (k["x"]), num (units["y"]) }, 12.0f, 8.0f);
                // The part is not checked here, so it needs an entry with a cell size in lamp_keys
                // for relight() to use.
                lampKeys.push_back ({ key, part, lampColour (k["lamp"]), false, patch });
                // The "unit" property tells the two kinds apart: a key without it is the link
                // switch.
                if (k.hasProperty ("unit"))
                {
                    const int raw = static_cast<int> (k["unit"]);
                    // Numbers outside 0 to 3 become 0, so a layout value of 5 selects unit 0.
                    const int u = raw >= 0 && raw <= 3 ? raw : 0;
                    key->onClick = [this, u] (const juce::MouseEvent&) {
                        processor.setUnit (u);
                        // Runs after setUnit(), since keyOn() reads the stored unit to decide
                        // which lamp is lit.
                        relight (false);
                    };
                    key->setTooltip ("ANALOG UNIT: the same circuit, voiced like another box off the bench.");
                }
                else
                {
                    key->onClick = [this] (const juce::MouseEvent&) {
                        processor.setUnitLinked (! processor.unitCharacter.linked.load());
                        relight (false);
                    };
                    key->setTooltip ("LINK: left and right channels identical");
                }
            }
    }

    // Module pads: the module follows the position, the names only label them.
    const auto pads = root["pads"];
    if (const auto* rows = pads["rows"].getArray())
        for (int r = 0; r < rows->size(); ++r)
        {
            const auto& row = (*rows)[r];
            for (int c = 0; c < row.size(); ++c)
            {
                // With 8 names per row, row 1 column 3 is module 11. The formula needs rows of
                // equal length: 8 names followed by a row of 6 would give the second row's first
                // pad number 6, already used in the first.
                const int module = row.size() * r + c;
                // Module numbers end at 23, so names beyond the 24th place get no pad.
                if (module > 23)
                    continue;
                auto* pad = moduleSwitches.add (new trl::face::ModuleSwitch (context, module));
                pad->legend = row[c].toString();
                placeControl (*pad, { num (pads["x"][c]), num (pads["y"][r]) }, 24.0f, 15.0f);
            }
        }
}

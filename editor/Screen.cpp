/*
 * Draws the main display and answers presses on its on/off badge, key and scale. tick() records
 * the note traces, advances the cross-fade between module pictures and asks for a repaint. paint()
 * reads the parameters and stores the zones where it put the badge, key and scale, which the mouse
 * handlers test afterwards. Positions are in panel millimetres and become pixels only when drawn.
 * Text sizes are fitted once per module to the widest texts found for its parameters, then cached
 * in tenths of a pixel.
 */
#include "editor/Screen.h"

#include "core/Parameters.h"
#include "core/PluginProcessor.h"
#include "editor/Art.h"
#include "editor/EncoderTable.h"
#include "editor/Ink.h"
#include "editor/Layout.h"
#include "editor/Type.h"

#include <cmath>

namespace trl::face
{
namespace
{
constexpr float screenW = 184.0f, screenH = 60.0f;
const juce::String minus = juce::String::charToString (0x2212);

juce::String familyOf (int group)
{
    static const char* const names[] = { "PITCH", "CHARACTER", "DYNAMICS", "SPACE" };
    return group >= 0 && group < 4 ? names[group] : "";
}

// Gives 105 tenths as "10.5", which is passed to ink.text() in the place of a style name such as
// "micro".
juce::String tenthsName (int tenths)
{
    return juce::String (static_cast<float> (tenths) / 10.0f, 1);
}
} // namespace

Screen::Screen (Context& c)
    : Control (c, "screen")
{
    columnX.resize (8, 0.0f);
    const auto xs = context.layout->root["encoders"]["x"];
    // A layout with fewer than eight positions leaves the rest at 0, so indexing by columns 0 to 7
    // stays in range.
    for (int j = 0; j < 8; ++j)
        columnX[static_cast<size_t> (j)] = j < xs.size() ? static_cast<float> (xs[j]) : 0.0f;
    setOpaque (true);
    setMouseCursor (juce::MouseCursor::NormalCursor);
}

// The result is null for an empty or unknown id, so callers test it before use.
juce::RangedAudioParameter* Screen::parameter (const juce::String& id) const
{
    return id.isEmpty() ? nullptr : context.processor->apvts.getParameter (id);
}

int Screen::selected() const
{
    const auto* select = parameter ("select");
    if (select == nullptr)
        return 0;
    // getValue() is normalised to 0 to 1 and has to be converted back to a module number. The
    // clamp keeps that number within the 24 modules.
    return juce::jlimit (0, 23, juce::roundToInt (select->convertFrom0to1 (select->getValue())));
}

// In mode 0 the text is the shift that is set; in the other modes it is the output note, or a dash
// while there is none.
juce::String Screen::shiftText() const
{
    const auto* mode = parameter ("mode");
    const int m = mode != nullptr ? juce::roundToInt (mode->convertFrom0to1 (mode->getValue())) : 0;
    if (m != 0)
    {
        // One value read for display needs no ordering with other memory, so a relaxed load is
        // enough.
        const float note = voicedOrZero (context.processor->engine.displayOutputNote.load (std::memory_order_relaxed));
        return note > 0.0f ? juce::MidiMessage::getMidiNoteName (juce::roundToInt (note), true, true, 4)
                           : juce::String::charToString (0x2014);
    }
    const auto valueOf = [this] (const char* id) {
        const auto* p = parameter (id);
        return p != nullptr ? p->convertFrom0to1 (p->getValue()) : 0.0f;
    };
    // "fine" counts hundredths of a semitone: pitch 3 with fine -25 reads +2.75 st. The sign is
    // put in front by hand, so zero gets a plus and negative values the true minus character.
    const float s = valueOf ("pitch") + valueOf ("fine") / 100.0f;
    return (s >= 0.0f ? "+" : minus) + juce::String (std::abs (s), 2) + " st";
}

void Screen::tick (float detectedNote, float outputNote)
{
    detectedNote = voicedOrZero (detectedNote);
    outputNote = voicedOrZero (outputNote);
    inputTrace[static_cast<size_t> (writeIndex)] = detectedNote;
    outputTrace[static_cast<size_t> (writeIndex)] = outputNote;
    // After the step the index points at the oldest of the 120 entries, which is where
    // paintTrace() starts reading.
    writeIndex = (writeIndex + 1) % 120;
    // The first note sets the centre directly; later ones move it by 4 percent of the distance, so
    // a leap from 60 to 70 first gives 60.4. Without a note the centre stays where it was.
    if (detectedNote > 0.0f)
        centreNote = centreNote <= 0.0f ? detectedNote : centreNote + 0.04f * (detectedNote - centreNote);

    const int sel = selected();
    const int current = slots[static_cast<size_t> (currentSlot)].module;
    // At this step a fade takes four ticks: about 0.28, 0.56, 0.83, then 1.
    if (sel == current)
        fade = juce::jmin (1.0f, fade + 0.2777778f);
    else
    {
        // The slots swap roles, so the previous module stays in the other one for paintPicture()
        // to fade out. If there was none, or the screen is hidden, the fade starts finished.
        currentSlot = 1 - currentSlot;
        slots[static_cast<size_t> (currentSlot)].module = sel;
        fade = current >= 0 && isShowing() ? 0.0f : 1.0f;
    }
    repaint();
}

juce::Point<float> Screen::panelMm (const juce::MouseEvent& e) const
{
    // The event position is relative to this component; adding the component's own position gives
    // the space in which paint() stores the zones.
    return (e.position + getPosition().toFloat()) / Ink::pxPerMm;
}

void Screen::mouseMove (const juce::MouseEvent& e)
{
    const auto p = panelMm (e);
    const bool over = moduleZone.contains (p) || keyZone.contains (p) || scaleZone.contains (p);
    setMouseCursor (over ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
}

// Learning goes first: when offerToLearn() takes the id, the press must not also change the
// parameter or open a menu.
void Screen::offerOrRun (const juce::String& id, const std::function<void()>& action)
{
    if (offerToLearn (id))
        return;
    if (action != nullptr)
        action();
}

void Screen::mouseDown (const juce::MouseEvent& e)
{
    const auto p = panelMm (e);
    if (moduleZone.contains (p))
    {
        const auto id = juce::String (trl::moduleInfo (static_cast<trl::ModuleId> (selected())).idPrefix) + "On";
        offerOrRun (id, [this, id] {
            if (auto* param = parameter (id))
                flipAsGesture (*param);
        });
    }
    else if (keyZone.contains (p))
        offerOrRun ("key", onKeyMenu);
    else if (scaleZone.contains (p))
        offerOrRun ("scale", onScaleMenu);
}

float Screen::widthMm (const juce::String& text, float px, float kerning) const
{
    return context.type->font (px, true, kerning).getStringWidthFloat (text) / Ink::pxPerMm;
}

// A column is symmetric about its encoder and ends at the nearest limit: a screen edge or the
// midpoint to a neighbour. With the left edge at 0 and encoders at 20, 42 and 62, the middle one
// gets the least of 42, 142, 11 and 10, so it spans 32 to 52.
std::pair<float, float> Screen::column (int j) const
{
    const float left = context.layout->root["screen"]["at"][0].isVoid()
                           ? 0.0f
                           : static_cast<float> (context.layout->root["screen"]["at"][0]) - screenW / 2.0f;
    const float x = columnX[static_cast<size_t> (j)];
    float h = juce::jmin (x - left, left + screenW - x);
    if (j > 0)
        h = juce::jmin (h, (x - columnX[static_cast<size_t> (j - 1)]) / 2.0f);
    if (j < 7)
        h = juce::jmin (h, (columnX[static_cast<size_t> (j + 1)] - x) / 2.0f);
    return { x - h, x + h };
}

// A non-null parameter implies a slot of 0 or more, so callers that have tested the pointer may
// index the module's params with the slot.
std::pair<int, juce::RangedAudioParameter*> Screen::slotParameter (int module, int col) const
{
    const int slot = trl::encoderSlot (static_cast<trl::ModuleId> (module), col);
    return { slot, slot >= 0 ? parameter (trl::moduleParamId (static_cast<trl::ModuleId> (module), slot)) : nullptr };
}

juce::String Screen::valueText (int module, int col, float v) const
{
    const auto [slot, param] = slotParameter (module, col);
    if (param == nullptr)
        return {};
    const auto& spec = trl::moduleInfo (static_cast<trl::ModuleId> (module)).params[slot];
    // Choices show their own names; the length limit is far above that of a name, so none is cut.
    if (spec.kind == trl::kindChoice)
        return param->getText (param->convertTo0to1 (v), 1 << 20);
    if (spec.kind == trl::kindSwitch)
        return v >= 0.5f ? "ON" : "OFF";
    return trl::valueText (v, spec.unit != nullptr ? spec.unit : "");
}

// Collects sample texts of a parameter and turns each into a shape in which every digit after the
// first becomes the widest one. If that is 8, both 12.5 and 13.7 become 18.8, so one measurement
// covers many values.
juce::StringArray Screen::widestShapes (int module, int col) const
{
    const auto [slot, param] = slotParameter (module, col);
    if (param == nullptr)
        return {};

    juce::StringArray texts;
    const auto addValue = [&] (float norm) { texts.addIfNotAlreadyThere (valueText (module, col, param->convertFrom0to1 (norm))); };
    if (param->isDiscrete())
    {
        const int steps = param->getNumSteps();
        // At least two samples are taken, which keeps the divisor n - 1 above zero and covers both
        // ends of a switch.
        const int n = steps < 3 ? 2 : steps;
        for (int k = 0; k < n; ++k)
            addValue (static_cast<float> (k) / static_cast<float> (n - 1));
    }
    else
    {
        for (int k = 0; k <= 256; ++k)
            addValue (static_cast<float> (k) / 256.0f);
        // Even steps can miss the places where a number gains a digit, so values just below, at
        // and just above powers of ten are added. Around 10 these are 9.999, 10 and 10.001, with
        // both signs, as far as the range allows.
        const auto& range = param->getNormalisableRange();
        for (const float d : { 0.01f, 0.1f, 1.0f, 10.0f, 100.0f, 1000.0f, 10000.0f, 100000.0f })
            for (const float f : { 0.9999f, 1.0f, 1.0001f })
                for (const float v : { d * f, -d * f })
                    if (v >= range.start && v <= range.end)
                        addValue (param->convertTo0to1 (v));
    }

    const auto digitFont = context.type->font (12.0f, true);
    juce::juce_wchar widest = '0';
    float widestWidth = -1.0f;
    for (juce::juce_wchar d = '0'; d <= '9'; ++d)
        if (const float w = digitFont.getStringWidthFloat (juce::String::charToString (d)); w > widestWidth)
        {
            widest = d;
            widestWidth = w;
        }

    juce::StringArray shapes;
    for (const auto& t : texts)
    {
        juce::String shape;
        bool seenDigit = false;
        for (auto p = t.getCharPointer(); ! p.isEmpty(); ++p)
        {
            const auto c = *p;
            const bool digit = c >= '0' && c <= '9';
            shape += juce::String::charToString (digit && seenDigit ? widest : c);
            seenDigit = seenDigit || digit;
        }
        shapes.addIfNotAlreadyThere (shape);
    }
    return shapes;
}

// Finds one size in tenths of a pixel at which the texts fit their widths, starting from maxPx and
// only going down.
int Screen::fitTenths (float maxPx, const std::vector<std::pair<juce::String, float>>& items, bool label) const
{
    // These have to match the kerning with which paint() draws labels and values, or the measured
    // widths would not be the drawn ones.
    const float kerning = label ? 0.06f : 0.0f;
    int best = juce::roundToInt (10.0f * maxPx);
    for (const auto& [text, available] : items)
        if (const float w = widthMm (text, maxPx, kerning); w > available)
            best = juce::jmin (best, static_cast<int> (std::floor (available * 10.0f * maxPx / w)));

    for (const auto& [text, available] : items)
    {
        // Stepping ends at 40 tenths even if a text is still too wide, while a first estimate
        // below 40 is kept as it is.
        if (best <= 40)
            continue;
        // Real text widths need not scale exactly, so the estimate is measured again and lowered
        // by a tenth until the text fits.
        while (widthMm (text, static_cast<float> (best) / 10.0f, kerning) > available)
            if (--best <= 40)
                break;
    }
    return best;
}

float Screen::availableMm (int col) const
{
    const auto [from, to] = column (col);
    // The text is centred in the column, so this leaves 1 mm free on each side.
    return to - from - 2.0f;
}

// The texts of all eight columns go into one list, so the tightest of them sets the size for the
// whole module. An entry of 0 means not worked out yet; a filled one is returned without looking
// at the layout or fonts again.
float Screen::cachedFit (std::array<int, 24>& cache, int module, const char* typeName, bool label,
                         const std::function<juce::StringArray (int, int)>& textsOf)
{
    const int m = juce::jlimit (0, 23, module);
    auto& cached = cache[static_cast<size_t> (m)];
    if (cached == 0)
    {
        std::vector<std::pair<juce::String, float>> items;
        for (int j = 0; j < 8; ++j)
            for (const auto& text : textsOf (m, j))
                items.emplace_back (text, availableMm (j));
        cached = fitTenths (context.layout->typePx (typeName), items, label);
    }
    return static_cast<float> (cached) / 10.0f;
}

float Screen::labelPx (int module)
{
    return cachedFit (labelPxCache, module, "micro", true, [] (int m, int j) {
        const int slot = trl::encoderSlot (static_cast<trl::ModuleId> (m), j);
        return slot >= 0 ? juce::StringArray (trl::moduleInfo (static_cast<trl::ModuleId> (m)).params[slot].shortLabel)
                         : juce::StringArray();
    });
}

float Screen::valuePx (int module)
{
    return cachedFit (valuePxCache, module, "value", false, [this] (int m, int j) { return widestShapes (m, j); });
}

// The shapes come from samples, so a current text can still be too wide. Then this value alone
// shrinks in tenths, down to 40 at the least; a module size already at 40 or below is used
// unchanged.
float Screen::valuePxFor (int module, int col, const juce::String& text)
{
    int n = juce::roundToInt (10.0f * valuePx (module));
    if (n >= 41)
        while (widthMm (text, static_cast<float> (n) / 10.0f, 0.0f) > availableMm (col))
        {
            if (n > 41)
                --n;
            else
            {
                n = 40;
                break;
            }
        }
    return static_cast<float> (n) / 10.0f;
}

void Screen::paint (juce::Graphics& g)
{
    toPanelSpace (g);
    const Ink ink (g, *context.layout, *context.type);
    const auto at = context.layout->root["screen"]["at"];
    const float X0 = at.isVoid() ? 0.0f : static_cast<float> (at[0]), Y0 = at.isVoid() ? 0.0f : static_cast<float> (at[1]);
    const float L = X0 - screenW / 2.0f, T = Y0 - screenH / 2.0f;
    const auto px = [] (float x, float y, float w, float h) {
        return juce::Rectangle<float> (x * Ink::pxPerMm, y * Ink::pxPerMm, w * Ink::pxPerMm, h * Ink::pxPerMm);
    };

    g.setColour (juce::Colour (0xff090b0e));
    g.fillRect (px (L, T, screenW, screenH));

    const int m = selected();
    const auto& info = trl::moduleInfo (static_cast<trl::ModuleId> (m));
    const auto family = familyOf (info.group);
    const auto tint = context.layout->familyTint (family);
    const auto* onParam = parameter (juce::String (info.idPrefix) + "On");
    const bool on = onParam != nullptr && onParam->getValue() >= 0.5f;

    g.setColour (juce::Colour (0xff12151a));
    g.fillRect (px (L, T, screenW, 10.5f));

    const float fw = ink.widthMm (family, "micro", 0.07f);
    g.setColour (tint);
    // The height is given in pixels after the conversion, which is why px() gets 0 for it.
    g.fillRoundedRectangle (px (L + 3.0f, T + 2.3f, fw + 3.2f, 0.0f).withHeight (14.75f), 3.0f);
    ink.text (family, L + 4.6f, T + 5.25f, "micro", juce::Colour (0xff0b0d10), Anchor::left, 0.07f);

    const float titleX = L + fw + 9.5f;
    ink.text (info.title, titleX, T + 5.3f, "title", on ? juce::Colour (0xfff2f4f6) : juce::Colour (0xff6d7580), Anchor::left, 0.06f);
    const float tw = ink.widthMm (info.title, "title", 0.06f);

    const juce::String badge = on ? "ON" : "OFF";
    const float ow = ink.widthMm (badge, "micro", 0.08f) + 3.0f;
    const float bx = titleX + tw + 3.0f;
    // Uses the same position and width as the badge drawn below; the two have to change together,
    // or presses would miss it.
    moduleZone = { bx, T + 2.6f, ow, 5.3f };
    g.setColour (on ? tint : juce::Colour (0xff3a414a));
    g.drawRoundedRectangle (px (bx, T + 2.6f, ow, 0.0f).withHeight (13.25f), 2.5f, 0.75f);
    ink.text (badge, bx + ow / 2.0f, T + 5.3f, "micro", on ? tint : juce::Colour (0xff6d7580), Anchor::centre, 0.08f);

    ink.text (shiftText(), L + 181.0f, T + 5.3f, "value", juce::Colour (0xffff7a55), Anchor::right, 0.02f);

    const auto currentText = [this] (const char* id) {
        const auto* p = parameter (id);
        return p != nullptr ? p->getCurrentValueAsText() : juce::String();
    };
    const auto scaleText = currentText ("scale"), keyText = currentText ("key"), modeText = currentText ("mode");
    const float sw = ink.widthMm (scaleText, "label", 0.07f), kw = ink.widthMm (keyText, "label", 0.07f);
    const float gap = ink.widthMm ("  ", "label", 0.07f);
    // This row is placed from right to left, starting at L + 148. With a scale text 20 wide, a key
    // 8 wide and a gap of 2, xs is L + 128 and K is L + 120; the key then ends at L + 127, the dot
    // at L + 117 and the mode at L + 114.
    const float xs = L + 148.0f - sw, K = xs - kw;
    const juce::Colour dimText (0xff9aa4ae);
    ink.text (scaleText, L + 148.0f, T + 5.3f, "label", dimText, Anchor::right, 0.07f);
    ink.text (keyText, xs - gap / 2.0f, T + 5.3f, "label", dimText, Anchor::right, 0.07f);
    ink.text (juce::String::charToString (0x00b7), K - 1.5f * gap, T + 5.3f, "label", dimText, Anchor::right, 0.07f);
    ink.text (modeText, K - 3.0f * gap, T + 5.3f, "label", dimText, Anchor::right, 0.07f);
    // Both zones reach 0.6 mm past their text on each side. Should a narrow gap make them overlap,
    // mouseDown() gives the key precedence.
    keyZone = { xs - gap / 2.0f - kw - 0.6f, T + 1.5f, kw + 1.2f, 7.6f };
    scaleZone = { xs - 0.6f, T + 1.5f, sw + 1.2f, 7.6f };

    const float yA = T + 13.5f, yB = T + 43.0f;
    // While a learn text is set, it takes the place of both the picture and the trace.
    if (learnText.isNotEmpty())
    {
        ink.text ("MIDI LEARN", X0, T + 22.75f, "micro", juce::Colour (0xffffb040), Anchor::centre, 0.14f);
        ink.text (learnText, X0, T + 29.75f, "title", juce::Colour (0xffeef1f4), Anchor::centre, 0.07f);
    }
    else
    {
        paintPicture (g, px (L + 2.0f, yA, 120.0f, 29.5f));
        g.setColour (juce::Colour (0xff262c34));
        g.drawLine (juce::Line<float> (px (L + 123.5f, yA + 1.0f, 0, 0).getPosition(), px (L + 123.5f, yB - 1.0f, 0, 0).getPosition()),
                    0.625f);
        paintTrace (g, ink, L + 125.0f, L + 182.0f, yA, yB);
    }

    g.setColour (juce::Colour (0xff262c34));
    g.drawLine (juce::Line<float> (px (L + 2.0f, T + 45.5f, 0, 0).getPosition(), px (L + 182.0f, T + 45.5f, 0, 0).getPosition()),
                0.625f);

    const auto valueColour = on ? juce::Colour (0xffeef1f4) : juce::Colour (0xff8a929c);
    for (int j = 0; j < 8; ++j)
    {
        const int slot = trl::encoderSlot (static_cast<trl::ModuleId> (m), j);
        // A column without a parameter stays blank.
        if (slot < 0)
            continue;
        const float x = columnX[static_cast<size_t> (j)];
        // The size in pixels is a float, so multiplying by ten can land just beside a whole
        // number; rounding restores the exact tenths for the name.
        ink.text (info.params[slot].shortLabel, x, T + 49.8f, tenthsName (juce::roundToInt (labelPx (m) * 10.0f)),
                  juce::Colour (0xff8f9aa6), Anchor::centre, 0.06f);
        const auto* p = parameter (trl::moduleParamId (static_cast<trl::ModuleId> (m), slot));
        const float v = p != nullptr ? p->convertFrom0to1 (p->getValue()) : 0.0f;
        const auto t = valueText (m, j, v);
        ink.text (t, x, T + 55.4f, tenthsName (juce::roundToInt (valuePxFor (m, j, t) * 10.0f)), valueColour, Anchor::centre, 0.0f);
    }

    // Drawn last so that the glass lies over everything else on the screen.
    context.art->drawGlass (g, "screen", { X0, Y0 }, px (L, T, screenW, screenH));
}

void Screen::paintPicture (juce::Graphics& g, juce::Rectangle<float> area)
{
    const int sel = selected();
    // A repaint can come before tick() has noticed a new selection. The slot is switched here
    // without a fade, and the next tick then finds it already current.
    if (slots[static_cast<size_t> (currentSlot)].module != sel)
    {
        currentSlot = 1 - currentSlot;
        slots[static_cast<size_t> (currentSlot)].module = sel;
        fade = 1.0f;
    }
    const float physical = g.getInternalContext().getPhysicalPixelScaleFactor();
    const auto& current = slots[static_cast<size_t> (currentSlot)];
    const auto& other = slots[static_cast<size_t> (1 - currentSlot)];

    const auto draw = [&] (const Slot& slot, float opacity) {
        if (const auto* photo = modeart::photoFor (slot.module))
        {
            // drawPhoto() sets an opacity of its own, so the fade has to be applied by a layer
            // around it to act on top of that.
            g.beginTransparencyLayer (opacity);
            drawPhoto (g, area, slot, *photo, physical);
            g.endTransparencyLayer();
        }
    };
    if (fade < 1.0f && other.module >= 0)
    {
        draw (other, 1.0f - fade);
        draw (current, fade);
    }
    else if (const auto* photo = modeart::photoFor (current.module))
        drawPhoto (g, area, current, *photo, physical);
}

void Screen::drawPhoto (juce::Graphics& g, juce::Rectangle<float> area, const Slot& slot, const modeart::Photo& photo,
                        float physicalScale) const
{
    const auto* onParam = parameter (juce::String (trl::moduleInfo (static_cast<trl::ModuleId> (slot.module)).idPrefix) + "On");
    // The picture of a module that is switched off is dimmed to 0.4, or also when its switch
    // parameter is not found.
    const float opacity = onParam != nullptr && onParam->getValue() >= 0.5f ? 1.0f : 0.4f;
    // The largest factor at which a 300:74 frame fits the area in both directions.
    const float k = juce::jmin (area.getWidth() / 300.0f, area.getHeight() / 74.0f);
    // The double-size image is used once the picture is wider than 375 physical pixels: with k at
    // 1, a screen scale of 1.25 still takes the single one, 1.5 gives 450 and takes the double.
    const auto still = modeart::photoStill (photo, physicalScale * 300.0f * k > 375.0f ? 2 : 1);
    if (! still.isValid())
        return;
    juce::Graphics::ScopedSaveState save (g);
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    g.setOpacity (opacity);
    g.drawImage (still, juce::Rectangle<float> (300.0f * k, 74.0f * k).withCentre (area.getCentre()),
                 juce::RectanglePlacement::stretchToFit);
}

void Screen::paintTrace (juce::Graphics& g, const Ink& ink, float x0, float x1, float yTop, float yBottom) const
{
    // The view spans 14 semitones from a whole note: a centre of 60.4 gives 53 to 67. Before the
    // first note it starts at 53 as well.
    const int lo = centreNote > 0.0f ? static_cast<int> (std::floor (centreNote - 7.0f)) : 53;
    const auto yOf = [&] (float n) { return yBottom - (n - static_cast<float> (lo)) * (yBottom - yTop) / 14.0f; };

    for (int n = lo; n <= lo + 14; ++n)
    {
        // MIDI notes divisible by 12 are the Cs; they get a stronger line and a name.
        const bool isC = n % 12 == 0;
        g.setColour (isC ? juce::Colour (0xff2a313b) : juce::Colour (0xff1a1f26));
        const float y = yOf (static_cast<float> (n)) * Ink::pxPerMm;
        g.drawLine (x0 * Ink::pxPerMm, y, x1 * Ink::pxPerMm, y, isC ? 0.75f : 0.5f);
        if (isC)
            ink.text (juce::MidiMessage::getMidiNoteName (n, true, true, 4), x0 + 0.8f, yOf (static_cast<float> (n)) - 1.6f,
                      "micro", juce::Colour (0xff4a525c), Anchor::left, 0.07f);
    }

    const auto stroke = [&] (const std::array<float, 120>& trace, juce::Colour colour, float widthMm) {
        juce::Path path;
        bool open = false;
        for (int i = 0; i < 120; ++i)
        {
            const float v = trace[static_cast<size_t> ((writeIndex + i) % 120)];
            // The negated test also treats NaN as no note. A gap ends the current line, so the
            // next note starts a new one instead of being joined across the pause.
            if (! (v > 0.0f))
            {
                open = false;
                continue;
            }
            // Entry 0 lies at x0 and entry 119 at x1. Notes outside the view are held at its upper
            // or lower edge.
            const juce::Point<float> p ((x0 + static_cast<float> (i) * (x1 - x0) / 119.0f) * Ink::pxPerMm,
                                        juce::jlimit (yTop, yBottom, yOf (v)) * Ink::pxPerMm);
            if (open)
                path.lineTo (p);
            else
                path.startNewSubPath (p);
            open = true;
        }
        g.setColour (colour);
        g.strokePath (path, juce::PathStrokeType (widthMm * Ink::pxPerMm, juce::PathStrokeType::curved,
                                                  juce::PathStrokeType::rounded));
    };
    // The output goes first, so the input line stays visible on top where the two meet.
    stroke (outputTrace, juce::Colour (0xff3ec9ff), 0.45f);
    stroke (inputTrace, juce::Colour (0xffff6a45), 0.35f);
}
} // namespace trl::face

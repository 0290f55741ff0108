#pragma once

#include "editor/Control.h"
#include "editor/ModeArt.h"

#include <array>
#include <cmath>
#include <functional>
#include <utility>
#include <vector>

namespace trl::face
{
class Ink;

/** The central display: the selected module with its family, name and on state, the
    mode, key and scale, the pitch readout, the module's photo, the pitch graph and
    the eight soft columns of the encoders; the learn text while MIDI learn runs. */
class Screen : public Control
{
public:
    explicit Screen (Context& context);

    struct Slot
    {
        int module = -1;
    };

    void mouseMove (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    /** One refresh: the detected and output notes (0 = unvoiced). */
    void tick (float detectedNote, float outputNote);

    int selected() const;
    juce::String shiftText() const;
    void paintPicture (juce::Graphics& g, juce::Rectangle<float> areaPx);
    void drawPhoto (juce::Graphics& g, juce::Rectangle<float> areaPx, const Slot& slot, const modeart::Photo& photo,
                    float physicalScale) const;
    void paintTrace (juce::Graphics& g, const Ink& ink, float x0, float x1, float yTop, float yBottom) const;
    std::pair<float, float> column (int j) const;
    float labelPx (int module);
    float valuePx (int module);
    float valuePxFor (int module, int column, const juce::String& text);
    juce::String valueText (int module, int column, float value) const;
    juce::StringArray widestShapes (int module, int column) const;
    int fitTenths (float maxPx, const std::vector<std::pair<juce::String, float>>& items, bool label) const;

    juce::Rectangle<float> moduleZone, keyZone, scaleZone;
    std::function<void()> onKeyMenu, onScaleMenu;
    juce::String learnText;
    std::array<int, 24> valuePxCache {}, labelPxCache {};
    std::array<Slot, 2> slots;
    int currentSlot = 0;
    float fade = 1.0f;
    std::vector<float> columnX;
    std::array<float, 120> inputTrace {}, outputTrace {};
    int writeIndex = 0;
    float centreNote = 0.0f;

private:
    juce::RangedAudioParameter* parameter (const juce::String& id) const;
    float availableMm (int column) const;
    /** The slot an encoder column shows (-1 for none) and its parameter, or null. */
    std::pair<int, juce::RangedAudioParameter*> slotParameter (int module, int column) const;
    float cachedFit (std::array<int, 24>& cache, int module, const char* typeName, bool label,
                     const std::function<juce::StringArray (int, int)>& textsOf);
    float widthMm (const juce::String& text, float px, float kerning) const;
    juce::Point<float> panelMm (const juce::MouseEvent& e) const;
    void offerOrRun (const juce::String& id, const std::function<void()>& action);
};

/** Non-finite notes are unvoiced. */
inline float voicedOrZero (float note)
{
    return std::isfinite (note) ? note : 0.0f;
}
} // namespace trl::face

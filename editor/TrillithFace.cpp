/*
 * Builds the front panel and keeps it in step with the processor by polling. The timer runs
 * refresh(), which binds the encoders to the selected module, feeds levels and notes to the meters
 * and screen, then updates the learn text and the lights. Clicks reach MIDI learn through a
 * callback in the shared context.
 */
#include "editor/TrillithFace.h"

#include "core/PluginProcessor.h"
#include "editor/EncoderTable.h"
#include "editor/WindowScale.h"

// The context points at the layout, type and art, and the controls take it by reference, so the
// members must stay declared in that order.
TrillithFace::TrillithFace (TrillithAudioProcessor& p)
    : processor (p),
      context { &processor, &layout, &type, &art, {}, {}, false },
      screen (context),
      lcd (context),
      inputMeter (context, "meter:in"),
      outputMeter (context, "meter:out")
{
    context.artLoaded = art.load (layout);
    logo = trl::face::imageResource (layout.root["header"]["logo"]["image"].toString());
    context.artLoaded = context.artLoaded && logo.isValid();

    // True means that learn has taken the click. While listening, no controller is known yet, so
    // nothing is assigned; once one is captured, the click assigns it to this parameter.
    context.learnClick = [this] (const juce::String& paramId) {
        const auto state = processor.midiLearn.getState();
        if (state == MidiLearnManager::captured)
        {
            processor.midiLearn.completeLearn (paramId);
            updateLearn();
            return true;
        }
        return state == MidiLearnManager::listening;
    };
    context.changed = [this] { relight (false); };

    setOpaque (true);
    place();
    setSize (trl::face::logicalWidth, trl::face::logicalHeight);
    refresh();
    relight (true);
    startTimerHz (30);
}

TrillithFace::~TrillithFace()
{
    stopTimer();
    // Learn state lives in the processor, so a learn left running would go on after the panel is
    // gone.
    if (processor.midiLearn.getState() != MidiLearnManager::idle)
        processor.midiLearn.cancel();
}

void TrillithFace::timerCallback()
{
    if (isShowing())
        refresh();
}

juce::RangedAudioParameter* TrillithFace::parameter (const juce::String& id) const
{
    return id.isEmpty() ? nullptr : processor.apvts.getParameter (id);
}

bool TrillithFace::paramOn (const juce::String& paramId) const
{
    const auto* p = parameter (paramId);
    return p != nullptr && p->getValue() >= 0.5f;
}

void TrillithFace::setChoice (const juce::String& paramId, int index)
{
    // The index is a plain value and is normalised first: index 2 of five choices becomes 0.5. An
    // unknown id changes nothing.
    if (auto* p = parameter (paramId))
        trl::face::setAsGesture (*p, p->convertTo0to1 (static_cast<float> (index)));
}

void TrillithFace::flip (const juce::String& id)
{
    if (auto* p = parameter (id))
        trl::face::flipAsGesture (*p);
}

void TrillithFace::refresh()
{
    const auto* select = parameter ("select");
    const int m = select != nullptr ? juce::roundToInt (select->convertFrom0to1 (select->getValue())) : 0;
    for (int j = 0; j < encoders.size(); ++j)
    {
        // A negative slot means that the module has no parameter for this encoder, which is then
        // bound to an empty id.
        const int slot = trl::encoderSlot (static_cast<trl::ModuleId> (m), j);
        encoders[j]->bind (slot >= 0 ? trl::moduleParamId (static_cast<trl::ModuleId> (m), slot) : juce::String());
    }

    inputMeter.tick (processor.inputRms.load (std::memory_order_relaxed));
    outputMeter.tick (processor.outputRms.load (std::memory_order_relaxed));
    screen.tick (processor.engine.displayInputNote.load (std::memory_order_relaxed),
                 processor.engine.displayOutputNote.load (std::memory_order_relaxed));
    lcd.refresh();
    updateLearn();

    // The count advances only in the learned state. It starts at 0 and the 76th check cancels, so
    // the confirmation stays for about 2.5 s at 30 Hz.
    if (learnStateSeen == MidiLearnManager::learned && learnTicks++ >= 75)
    {
        processor.midiLearn.cancel();
        updateLearn();
    }
    relight (false);
}

void TrillithFace::updateLearn()
{
    auto& learn = processor.midiLearn;
    const int state = learn.getState();
    const auto controller = juce::String (learn.getLearnedCc()) + ", channel " + juce::String (learn.getLearnedChannel());
    juce::String text;
    if (state == MidiLearnManager::listening)
        text = "Move a knob or fader on your MIDI controller";
    else if (state == MidiLearnManager::captured)
        text = "CC " + controller + ": now click the control it should move";
    else if (state == MidiLearnManager::learned)
    {
        const auto id = learn.getLastLearnedParam();
        const auto* p = parameter (id);
        text = (p != nullptr ? p->getName (64) : id) + " follows CC " + controller;
    }
    // This runs on each refresh, so the screen is repainted only when the wording changes. Outside
    // the three states above the text is empty.
    if (text != screen.learnText)
    {
        screen.learnText = text;
        screen.repaint();
    }
    if (state != learnStateSeen)
        learnTicks = 0;
    learnStateSeen = state;
}

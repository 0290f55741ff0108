#pragma once

#include "UpdateChecker.h"

KESTRUN_UPDATE_BEGIN

/** The update checker's card: a dimmed backdrop over the whole host with a rounded card
    holding a title, a body, release notes or a progress bar with a status line, and up to
    two buttons. It shows whatever the checker's state says. */
class UpdateChecker::Overlay : public juce::Component
{
public:
    class Bar;

    explicit Overlay (UpdateChecker& owner);
    ~Overlay() override;

    /** Texts, visibility and focus from the checker's state. */
    void configure();

    /** The bar and the status line from the checker's progress. */
    void refreshProgress();

    void paint (juce::Graphics& g) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void resized() override;

    juce::Rectangle<int> getCardBounds() const { return cardBounds; }

private:
    int measure (const juce::Label& label, int width) const;

    UpdateChecker& checker;
    juce::Label title, body, status;
    juce::TextEditor notes;
    std::unique_ptr<Bar> bar;
    juce::TextButton primary, secondary;
    juce::Rectangle<int> cardBounds;

    JUCE_DECLARE_NON_COPYABLE (Overlay)
};

/** The download's progress, or an animated bar while the fraction is unknown (below 0). */
class UpdateChecker::Overlay::Bar : public juce::Component, private juce::Timer
{
public:
    Bar();

    void setValue (double v) { value = v; repaint(); }
    double getValue() const { return value; }
    bool isAnimating() const { return isTimerRunning(); }

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    void timerCallback() override;

    double value = 0.0;
    double drawnValue = 0.0;
    juce::ProgressBar drawn { drawnValue };
};

KESTRUN_UPDATE_END

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The busy indicator: the look-and-feel's spinning-wait animation in one colour.

    It animates from construction to destruction; its owner shows and hides it with
    setBusy, and a hidden spinner draws nothing. The animation's phase comes from
    the clock inside the look-and-feel, so a spinner shown again continues at the phase
    of that moment.
*/
class Spinner final : public juce::Component,
                      private juce::Timer
{
public:
    explicit Spinner (juce::Colour colour);
    ~Spinner() override;

    void paint (juce::Graphics& g) override;

    /** Shows it while work goes on, or hides it. It takes the keyboard focus while it
        shows, as a native program's busy indicator does. One that holds the focus as it
        is hidden draws nothing from then on, and Tab no longer stops there, but it keeps
        the focus until the focus moves on (to what the next screen asks for), and then
        hides: hidden at once, the framework would hand the focus to the page's first
        control, which a screen reader would read out on the way. */
    void setBusy (bool busy);

    bool isBusy() const noexcept   { return busy; }

    /** A screen reader meets it as a busy indicator, and only while it is shown. */
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    void timerCallback() override;
    void focusLost (FocusChangeType cause) override;

    const juce::Colour colour;
    bool busy = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Spinner)
};

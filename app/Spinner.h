#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The busy indicator: the look-and-feel's spinning-wait animation in one colour.

    It animates from construction to destruction; its owner shows and hides it with
    setVisible, and a hidden spinner draws nothing. The animation's phase comes from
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

    /** A screen reader meets it as a busy indicator, and only while it is shown. */
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    void timerCallback() override;

    const juce::Colour colour;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Spinner)
};

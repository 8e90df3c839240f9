#include "Spinner.h"

Spinner::Spinner (juce::Colour c)
    : colour (c)
{
    setTitle ("Busy");
    startTimer (20);
}

Spinner::~Spinner()
{
    // No timer callback may reach a half-destroyed component.
    stopTimer();
}

void Spinner::paint (juce::Graphics& g)
{
    if (! busy)
        return;

    getLookAndFeel().drawSpinningWaitAnimation (g, colour, 0, 0, getWidth(), getHeight());
}

void Spinner::setBusy (bool shouldBeBusy)
{
    busy = shouldBeBusy;
    setWantsKeyboardFocus (busy);

    if (busy)
        setVisible (true);
    else if (! hasKeyboardFocus (false))
        setVisible (false);
    else
        repaint();
}

void Spinner::focusLost (FocusChangeType)
{
    if (! busy)
        setVisible (false);
}

void Spinner::timerCallback()
{
    repaint();
}

std::unique_ptr<juce::AccessibilityHandler> Spinner::createAccessibilityHandler()
{
    // A progress indicator without a value: it says that work goes on, not how much.
    return std::make_unique<juce::AccessibilityHandler> (*this, juce::AccessibilityRole::progressBar);
}

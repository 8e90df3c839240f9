#include "PressGuard.h"

#include "platform/DoubleClickTime.h"

#include <utility>

//==============================================================================
namespace
{
    // A key held down repeats every few tens of milliseconds after a delay of at most a
    // second (on Windows as further WM_KEYDOWN messages with no WM_KEYUP between them); a
    // press this long after the last one is a new press even if its release was never
    // seen (the window lost the focus meanwhile).
    constexpr double heldKeyRepeatLimitMs = 1500.0;

    // The X server sends a held key's repeats as a release and a press at the same
    // moment, and the framework does not always tell them from real ones: a press that
    // follows a release this closely is a repeat, since no hand is that fast.
    constexpr double repeatReleaseGapMs = 40.0;
}

void PressTiming::advance (double milliseconds)
{
    if (! manualNow.has_value())
        manualNow = juce::Time::getMillisecondCounterHiRes();

    *manualNow += milliseconds;
}

double PressTiming::now() const
{
    return manualNow.has_value() ? *manualNow : juce::Time::getMillisecondCounterHiRes();
}

int PressTiming::doubleClickTime() const
{
    return chosenDoubleClick.has_value() ? *chosenDoubleClick : DoubleClickTime::system();
}

//==============================================================================
PressGuard::~PressGuard()
{
    for (auto& b : watched)
        if (b != nullptr)
            b->removeKeyListener (this);
}

void PressGuard::watch (juce::Button& button)
{
    // Listeners added later are asked first, so this comes before the button's own
    // handling of Return.
    button.addKeyListener (this);
    watched.emplace_back (&button);
}

void PressGuard::captionChanged (juce::Button& button)
{
    // Only a change that follows a press closely can catch that press's second click; a
    // caption that the program changed by itself (a countdown's end, the work in the
    // background ending long after the press that started it) follows no click.
    const auto now = clock.now();

    if (now - lastPressSeen < (double) clock.doubleClickTime())
        times[&button].captionChanged = now;
}

bool PressGuard::accept (juce::Button& button)
{
    auto& t = times[&button];
    const auto now = clock.now();
    const auto window = (double) clock.doubleClickTime();

    // Counted from the last press seen, not the last one taken: with the latter, the
    // third click of a triple click (or the third Return of three quick ones) would come
    // a full double-click time after the first and be taken as a confirmation.
    const auto inChain = now - t.lastPress < window;
    t.lastPress = now;
    lastPressSeen = now;

    return ! inChain && now - t.captionChanged >= window;
}

bool PressGuard::isPressKey (const juce::KeyPress& key)
{
    return key.getModifiers().withoutMouseButtons() == juce::ModifierKeys()
        && (key.isKeyCode (juce::KeyPress::returnKey) || key.isKeyCode (juce::KeyPress::spaceKey));
}

bool PressGuard::keyPressed (const juce::KeyPress& key, juce::Component* origin)
{
    auto* button = dynamic_cast<juce::Button*> (origin);

    if (button == nullptr || ! isPressKey (key) || ! button->isEnabled())
        return false;

    const auto now = clock.now();
    const auto repeat = (pressKeyHeld && now - lastPressKeyTime < heldKeyRepeatLimitMs)
                     || now - lastReleaseTime < repeatReleaseGapMs;
    pressKeyHeld = true;
    lastPressKeyTime = now;

    // The click runs through the button's onClick, and so through accept().
    if (! repeat)
        button->triggerClick();

    return true;
}

bool PressGuard::keyStateChanged (bool isKeyDown, juce::Component*)
{
    if (! isKeyDown
        && ! juce::KeyPress::isKeyCurrentlyDown (juce::KeyPress::returnKey)
        && ! juce::KeyPress::isKeyCurrentlyDown (juce::KeyPress::spaceKey))
    {
        if (std::exchange (pressKeyHeld, false))
            lastReleaseTime = clock.now();
    }

    return false;
}

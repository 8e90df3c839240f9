#include "PressGuard.h"

#include "platform/DoubleClickTime.h"

#include <utility>

//==============================================================================
namespace
{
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

    if (page != nullptr)
        page->removeKeyListener (this);
}

void PressGuard::watchKeysWithin (juce::Component& p)
{
    // The framework offers a key's change of state to the focused component, then to its
    // key listeners, then to its parent's, and so on up until one of them takes it. None
    // of the page's controls takes a release (buttons take one only for a shortcut, which
    // ours have none of; a text editor takes only key-downs), so the page sees every
    // release made while the focus is inside it.
    p.addKeyListener (this);
    page = &p;
}

void PressGuard::pageFocusChanged()
{
    if (page == nullptr || ! page->hasKeyboardFocus (true))
        pressKeyHeld = false;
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

    // A held key repeats as further key-downs with no release between them, on Windows
    // as further WM_KEYDOWN messages, which a program that stalled handles late, one
    // after another, however long after the first; no time limit tells them from a new
    // press, only the release seen in between does. Should a release go unseen after
    // all, one press is lost, never one too many taken: its own release ends the hold.
    const auto repeat = pressKeyHeld || clock.now() - lastReleaseTime < repeatReleaseGapMs;
    pressKeyHeld = true;

    // The click runs through the button's onClick, and so through accept().
    if (! repeat)
        button->triggerClick();

    return true;
}

bool PressGuard::keyStateChanged (bool isKeyDown, juce::Component*)
{
    // Which key changed is not told; a release ends the hold once neither press key is
    // down. On Windows the framework asks GetAsyncKeyState, the key's state as the
    // message is handled rather than as it was posted: a late WM_KEYUP handled after the
    // user pressed the key again leaves the hold on, and that new press is the one lost.
    // On X11 the framework records the key-up in its own key table before it asks.
    if (! isKeyDown
        && ! juce::KeyPress::isKeyCurrentlyDown (juce::KeyPress::returnKey)
        && ! juce::KeyPress::isKeyCurrentlyDown (juce::KeyPress::spaceKey))
    {
        if (std::exchange (pressKeyHeld, false))
            lastReleaseTime = clock.now();
    }

    return false;
}

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <map>
#include <optional>
#include <vector>

//==============================================================================
/** The clock and the double-click time that one PressGuard goes by: the system's, until
    a test whose presses stand for a user's clicks at chosen moments sets its own. Each
    guard has its own, so that the timing one test chooses for one page reaches no other.
    Message thread only.
*/
class PressTiming final
{
public:
    PressTiming() = default;

    /** From now on, this time instead of the system's; 0: every press counts, however
        soon after the one before. */
    void setDoubleClickTime (int milliseconds)   { chosenDoubleClick = milliseconds; }

    /** From the first call on, this clock stands still except by these steps. */
    void advance (double milliseconds);

    /** The time within which a second click belongs to the first: the user's setting on
        Windows, the framework's value elsewhere, unless one was set. */
    int doubleClickTime() const;

    /** The clock in milliseconds: the steps taken, else the system's. */
    double now() const;

private:
    std::optional<int> chosenDoubleClick;
    std::optional<double> manualNow;

    JUCE_DECLARE_NON_COPYABLE (PressTiming)
};

//==============================================================================
/** Decides whether a press on one of a page's buttons is one the user meant.

    Presses come in chains: a press within the double-click time after the one before it
    (taken or not) belongs to the same chain, however long the chain grows, and only a
    chain's first press is taken. A triple click, or four quick clicks, is one press. A
    press is not taken either when it arrives within the double-click time after the
    button's caption changed, where that change came within the double-click time after
    a press on one of the guard's buttons (the second click of a double-click, landing
    on what the first click brought up). A caption that changes with no press just
    before it (a countdown that ends) takes the next press at once. Return and Space press the focused button through the same
    guard, and a key that is held down presses once: its repeats are not presses, however
    late a stalled program handles them, so a held Return takes one step. A key is held
    from its press until its release is seen anywhere in the page (watchKeysWithin), or
    until the keyboard focus leaves the page, after which its release goes elsewhere.
*/
class PressGuard final : private juce::KeyListener
{
public:
    PressGuard() = default;
    ~PressGuard() override;

    /** Return and Space on this button press it, through the guard. */
    void watch (juce::Button& button);

    /** Sees the press keys' releases wherever the focus is in the page (the busy indicator
        holds it while the buttons are disabled), not only on the watched buttons. The page
        calls pageFocusChanged() from its focusOfChildComponentChanged(). */
    void watchKeysWithin (juce::Component& page);

    /** To be called whenever the keyboard focus enters or leaves the page: once it has left
        (another window, or another tab, took it), a key held meanwhile is released where
        this guard cannot see it, so the next press key to come is a press. */
    void pageFocusChanged();

    /** To be called whenever the caption of a watched button changes (or it is enabled). */
    void captionChanged (juce::Button& button);

    /** True when a press on the button now is to be taken. Every press, taken or not,
        counts as the last one of its chain. */
    bool accept (juce::Button& button);

    /** The clock and double-click time this guard goes by. */
    PressTiming& timing() noexcept   { return clock; }

private:
    bool keyPressed (const juce::KeyPress& key, juce::Component* origin) override;
    bool keyStateChanged (bool isKeyDown, juce::Component* origin) override;

    static bool isPressKey (const juce::KeyPress& key);

    PressTiming clock;

    struct Times { double captionChanged = -1.0e9, lastPress = -1.0e9; };
    std::map<const juce::Button*, Times> times;
    double lastPressSeen = -1.0e9;   // on any of the buttons
    std::vector<juce::Component::SafePointer<juce::Button>> watched;
    juce::Component::SafePointer<juce::Component> page;

    // A press key went down and has not been seen released; its repeats press nothing.
    bool pressKeyHeld = false;
    double lastReleaseTime = -1.0e9;

    JUCE_DECLARE_NON_COPYABLE (PressGuard)
};

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>
#include <map>
#include <vector>

/*  What both pages share for the keyboard, for screen readers and against presses
    the user did not mean: the announcements, the press guard, where the focus goes
    after a screen change, and the order in which a screen reader meets the controls.
*/

//==============================================================================
namespace announcements
{
    /** Says a text to a screen reader, once. Where none runs, nothing happens. */
    void post (const juce::String& text);

    /** Whatever is set here receives every announcement instead of the screen reader;
        an empty function restores the screen reader. Message thread only. */
    void setReceiver (std::function<void (const juce::String&)> receiver);
}

//==============================================================================
/** The time within which a second click belongs to the first: the user's setting on
    Windows, the framework's value elsewhere. */
int doubleClickTime();

/** Puts another time in the place of the system's (0: every press counts, however
    soon), for tests whose presses stand for a user's separate clicks; a negative value
    restores the system's. Message thread only. */
void overrideDoubleClickTime (int milliseconds);

//==============================================================================
/** Decides whether a press on one of a page's buttons is one the user meant.

    A press is not taken when it arrives within the double-click time after the
    button's caption changed (the second click of a double-click, landing on what the
    first click brought up), or after the last press taken on that button (the second
    click came before the new caption did). Return and Space press the focused button
    through the same guard, and a key that is held down presses once: its repeats are
    not presses, so a held Return takes one step.
*/
class PressGuard final : private juce::KeyListener
{
public:
    PressGuard() = default;
    ~PressGuard() override;

    /** Return and Space on this button press it, through the guard. */
    void watch (juce::Button& button);

    /** To be called whenever the caption of a watched button changes. */
    void captionChanged (juce::Button& button);

    /** True when a press on the button now is to be taken; a taken press counts as the last one. */
    bool accept (juce::Button& button);

private:
    bool keyPressed (const juce::KeyPress& key, juce::Component* origin) override;
    bool keyStateChanged (bool isKeyDown, juce::Component* origin) override;

    static bool isPressKey (const juce::KeyPress& key);

    struct Times { double captionChanged = -1.0e9, lastPress = -1.0e9; };
    std::map<const juce::Button*, Times> times;
    std::vector<juce::Component::SafePointer<juce::Button>> watched;

    // A press key went down and has not been seen released; its repeats press nothing.
    bool pressKeyHeld = false;
    double lastPressKeyTime = -1.0e9, lastReleaseTime = -1.0e9;

    JUCE_DECLARE_NON_COPYABLE (PressGuard)
};

//==============================================================================
/** Puts the focus on the control a page's screen asks for, once the update that
    changed the screen has run (a screen is several calls; the focus moves once).

    The first of the candidates that is enabled takes it; with none enabled, the
    fallback does. The focus moves only while the page is shown and the focus is on
    the page, or on nothing in the window: a user who moved to the tab bar stays there.
*/
class FocusPlacer final : private juce::AsyncUpdater
{
public:
    FocusPlacer (juce::Component& page, std::vector<juce::Component*> candidates, juce::Component& fallback);
    ~FocusPlacer() override;

    /** Moves the focus after the current message, if it is to move. */
    void screenChanged();

    /** Moves it now, wherever the focus is. */
    void placeNow();

    /** Call before disabling a control: if it holds the focus, the fallback takes it at
        once, so that the focus never rests on a disabled control nor wanders elsewhere. */
    void beforeDisabling (juce::Component& control);

private:
    void handleAsyncUpdate() override;
    bool focusBelongsHere() const;

    juce::Component& page;
    const std::vector<juce::Component*> candidates;
    juce::Component& fallback;
};

//==============================================================================
/** The order in which a screen reader meets a page's controls: the reading order
    given, with disabled controls kept (they are read as unavailable) and hidden ones
    left out. The keyboard's own order is unchanged by this. */
class ReadingOrder final : public juce::ComponentTraverser
{
public:
    explicit ReadingOrder (std::vector<juce::Component*> componentsInOrder);

    juce::Component* getDefaultComponent (juce::Component* parent) override;
    juce::Component* getNextComponent (juce::Component* current) override;
    juce::Component* getPreviousComponent (juce::Component* current) override;
    std::vector<juce::Component*> getAllComponents (juce::Component* parent) override;

private:
    std::vector<juce::Component*> shown() const;

    const std::vector<juce::Component*> components;
};

/** Sets a button's caption and tells a screen reader that its name changed. */
void setCaption (juce::Button& button, const juce::String& caption);

/** Makes a page's read-only log reachable by the keyboard and a screen reader, as
    "Status log", while it still takes no typing and no mouse and looks as before. */
void makeReadableLog (juce::TextEditor& log);

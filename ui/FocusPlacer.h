#pragma once

#include "Announcements.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <vector>

/** Puts the focus on the control a page's screen asks for, once the update that
    changed the screen has run (a screen is several calls; the focus moves once), and
    only then lets the page's announcer tell the screen's instruction and lines, so that
    a screen reader says them after the control that takes the focus.

    The first of the candidates that is enabled and shown takes it; with none, the
    first shown fallback that wants the focus does. The focus moves only from where
    this placer last put it, from the control the user pressed since (a press hands the
    focus to what it brings up), or from nothing in the window, and only while the page
    shows: a user who moved to another control, to the tab bar or to the other tab stays
    there, whatever a timer or the work in the background brings up.
*/
class FocusPlacer final : private juce::AsyncUpdater
{
public:
    FocusPlacer (juce::Component& page, std::vector<juce::Component*> candidates,
                 std::vector<juce::Component*> fallbacks, Announcer& announcer);
    ~FocusPlacer() override;

    /** Moves the focus after the current message, if it is to move; until then the
        announcer holds what the screen says. */
    void screenChanged();

    /** Moves it now, wherever the focus is (the window or the page was chosen). */
    void placeNow();

    /** The user pressed one of the page's controls: the screen it brings up may take
        the focus from wherever it is on the page. */
    void userPressed();

    /** Call before disabling a control: if it holds the focus, a fallback takes it at
        once, so that the focus never rests on a disabled control nor wanders elsewhere. */
    void beforeDisabling (juce::Component& control);

private:
    void handleAsyncUpdate() override;
    bool focusMayMove() const;
    juce::Component* target() const;
    juce::Component* shownFallback() const;
    void moveTo (juce::Component& c);

    juce::Component& page;
    const std::vector<juce::Component*> candidates, fallbacks;
    Announcer& announcer;

    juce::Component::SafePointer<juce::Component> placed;
    bool pressedSincePlaced = false;
};

#pragma once

#include "ScreenInstruction.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <vector>

/** Puts the focus on the control a page's screen asks for, once the update that
    changed the screen has run (a screen is several calls; the focus moves once).

    The first of the candidates that is enabled takes it; with none enabled, the
    fallback does. The focus moves only while the page is shown and the focus is on
    the page, or on nothing in the window: a user who moved to the tab bar stays there.
    Before it moves, the screen's instruction is told if it is due, so that a screen
    reader says it ahead of the control that takes the focus.
*/
class FocusPlacer final : private juce::AsyncUpdater
{
public:
    FocusPlacer (juce::Component& page, std::vector<juce::Component*> candidates, juce::Component& fallback,
                 ScreenInstruction& instruction);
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
    ScreenInstruction& instruction;
};

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A page's instruction, told to a screen reader once each time its screen comes up.

    A label that changes its text raises no event, so a screen-reader user would never
    hear a new screen's instruction. It is told as an announcement instead: at once when
    it changes on a page in front of the user (shown, in the window that holds the
    focus), which is before the focus moves to the screen's control; otherwise it waits
    until the page's focus placer moves the focus here, or the focus enters the page. It
    is told in no other way (it is not the page's nor a button's description), so it is
    never heard twice; the label keeps it for the reader's review commands.
*/
class ScreenInstruction final
{
public:
    explicit ScreenInstruction (juce::Component& page);

    /** The instruction of the screen that comes up now. */
    void set (const juce::String& text);

    /** The page came into view again (its tab was chosen): the instruction is due again. */
    void pageShown();

    /** Tells the instruction if it is due and the page is in front of the user. Called
        before the focus is moved here, and when the focus has entered the page by other
        means. */
    void tellIfDue();

private:
    bool inFrontOfUser() const;

    juce::Component& page;
    juce::String text;
    bool due = false;
};

#pragma once

#include "platform/ScreenReader.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <deque>
#include <functional>

/*  What a page tells the user's screen reader beyond what its controls say: the status
    lines, the countdown and a new screen's instruction, each once, queued after the ones
    before it.
*/
namespace announcements
{
    using Kind = ScreenReader::Notification;

    /** Tells a screen reader the text, once, as coming from the component (a page).
        Where no screen reader runs, nothing happens. Message thread only. */
    void post (juce::Component& from, Kind kind, const juce::String& text);

    /** An instruction as a reader says it and a braille display shows it: without the
        backticks that mark a button's caption on the screen, and without the blank lines
        around it. */
    juce::String heard (const juce::String& instruction);
}

//==============================================================================
/** What one page tells a screen reader, told when the user can hear it.

    A reader cuts short what it is saying when the focus moves, and a page whose tab is
    not chosen is out of the reader's tree. So what the page has to say waits: while the
    page is hidden, and while a focus move that the page asked for has not been made
    (hold and release). Once the page shows and its focus has settled, it is told after
    the current message, in the order it came; when the page comes into view again, the
    current screen's instruction goes first, then every line that came meanwhile. The
    instruction waits, too, until the window holds the focus: before that, no reader is
    reading the window. A sighted user sees the same lines on return, in the same order.

    Both ways of telling (the system's notifications, the framework's spoken fallback)
    are reached only from here, so both say the same, at the same moments.
*/
class Announcer final : private juce::AsyncUpdater
{
public:
    explicit Announcer (juce::Component& page);
    ~Announcer() override;

    /** How a new instruction reaches the reader. */
    enum class Told
    {
        asItComesUp,   // once now, after what came before it (a new screen)
        onReturn       // only when the page comes into view again (what changed is told otherwise)
    };

    /** The instruction of the screen that shows now; an instruction that has not been
        told yet is dropped, since it no longer describes the screen. */
    void setInstruction (const juce::String& text, Told when);

    /** A status line (or the countdown's), told once. */
    void statusLine (const juce::String& text);

    /** The page came into view again: its instruction is told first, then what waits. */
    void pageShown();

    /** Tells what waits, after the current message, if it can be heard by then. */
    void tellSoon();

    /** Nothing is told from now until release(): the page's focus is about to move. */
    void hold();
    void release();

    /** What is told, and how: the screen reader's notification kind and the text. */
    using Receiver = std::function<void (announcements::Kind, const juce::String&)>;

    /** From now on, what this page tells goes to the receiver instead of the screen
        reader, at the same moments (an empty one: to the screen reader again). Tests
        listen to one page this way; no other page's announcements reach its receiver. */
    void divertTo (Receiver receiver);

private:
    void handleAsyncUpdate() override;
    void dropWaitingInstruction();
    bool windowHasTheFocus() const;

    struct Entry
    {
        announcements::Kind kind;
        juce::String text;
    };

    juce::Component& page;
    std::deque<Entry> waiting;
    juce::String instruction;
    bool held = false;
    Receiver diverted;

    JUCE_DECLARE_NON_COPYABLE (Announcer)
};

/** Sets a button's caption and tells a screen reader that its name changed, where it did
    (a button given a title of its own keeps that name whatever its caption). */
void setCaption (juce::Button& button, const juce::String& caption);

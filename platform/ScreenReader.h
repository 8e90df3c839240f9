#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Telling the user's screen reader something that no control's text says, such as a
    new status line.

    On Windows this is a UI Automation notification event, which the screen reader
    speaks in its own voice, after what it is saying already, and shows on a braille
    display. The framework's own announcements speak through the system's voice instead,
    over the screen reader; they remain only for systems without notifications.
*/
namespace ScreenReader
{
    /** What a notification tells: a line of the status log (or the countdown's), or the
        instruction of a screen that came up. */
    enum class Notification
    {
        statusLine,
        instruction
    };

    /** Raises the notification on the component's accessibility element, queued after
        the ones before it. False where the system has no such notifications (Windows
        before 10 version 1709, and other systems); then nothing happened. */
    bool notify (juce::Component& source, Notification kind, const juce::String& text);
}

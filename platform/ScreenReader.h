#pragma once

#include <juce_core/juce_core.h>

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

    /** Raises the notification on the given native window (an HWND on Windows), queued
        after the ones before it. False where the system has no such notifications
        (Windows before 10 version 1709, and other systems); then nothing happened. */
    bool notify (void* nativeWindow, Notification kind, const juce::String& text);
}

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>
#include <memory>

/** The ways the system, not the user, asks the program to end.

    - quitRequested: an orderly quit, as if the window's close button had been pressed.
      Linux: SIGTERM, SIGINT and SIGHUP (log-out, shutdown, kill, Ctrl+C in a terminal).
      On Windows the start of the session's end (WM_QUERYENDSESSION) reaches the
      application's systemRequestedQuit through JUCE, so this is not called there.
    - sessionEnding: the session ends now, and the process may be ended as soon as this
      returns, so the clean-up must be done inside it. Windows: WM_ENDSESSION. Linux: the
      connection to the X server broke (the server went away with the session); the
      window and the display can no longer be used, and the process ends with status 0
      once this returns.

    Both are called on the message thread.
*/
class SessionEnd final
{
public:
    SessionEnd (juce::Component& mainWindow, std::function<void()> quitRequested, std::function<void()> sessionEnding);
    ~SessionEnd();

private:
    struct Native;
    std::unique_ptr<Native> native;

    JUCE_DECLARE_NON_COPYABLE (SessionEnd)
};

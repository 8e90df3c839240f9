#include "platform/SessionEnd.h"

#include "platform/native/WindowsHeaders.h"

/*  Windows tells a program that the user's session ends by messages to its top-level
    windows, which JUCE handles only in part: WM_QUERYENDSESSION reaches the application's
    systemRequestedQuit, WM_ENDSESSION goes unhandled.

    Relied on ("WM_QUERYENDSESSION message", "WM_ENDSESSION message"): a program that
    answers TRUE to WM_QUERYENDSESSION (JUCE does, once the quit is posted) receives
    WM_ENDSESSION, and with its wParam TRUE the session can end at any time after every
    program has returned from it. So the clean-up is done inside WM_ENDSESSION, before
    returning 0; nothing is left to the message loop, which may never run again.
*/
namespace
{
    // The window procedure is a plain function: it reaches the one watcher through these.
    WNDPROC previousWindowProc = nullptr;
    std::function<void()>* onSessionEnding = nullptr;

    LRESULT CALLBACK sessionEndWindowProc (HWND h, UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (message == WM_ENDSESSION && wParam != FALSE)
        {
            if (onSessionEnding != nullptr && *onSessionEnding != nullptr)
                (*onSessionEnding)();

            return 0;
        }

        return CallWindowProcW (previousWindowProc, h, message, wParam, lParam);
    }
}

struct SessionEnd::Native
{
    std::function<void()> sessionEnding;
    HWND window = nullptr;
};

SessionEnd::SessionEnd (juce::Component& mainWindow, std::function<void()>, std::function<void()> sessionEnding)
    : native (std::make_unique<Native>())
{
    native->sessionEnding = std::move (sessionEnding);

    if (auto* hwnd = (HWND) mainWindow.getWindowHandle(); hwnd != nullptr && previousWindowProc == nullptr)
    {
        onSessionEnding = &native->sessionEnding;
        native->window = hwnd;
        previousWindowProc = (WNDPROC) SetWindowLongPtrW (hwnd, GWLP_WNDPROC, (LONG_PTR) &sessionEndWindowProc);
    }
}

SessionEnd::~SessionEnd()
{
    if (native->window != nullptr && previousWindowProc != nullptr)
    {
        SetWindowLongPtrW (native->window, GWLP_WNDPROC, (LONG_PTR) previousWindowProc);
        previousWindowProc = nullptr;
        onSessionEnding = nullptr;
    }
}

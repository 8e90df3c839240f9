#include "Application.h"

#include "MainComponent.h"
#include "ProjectInfo.h"
#include "RepaintFallback.h"
#include "platform/LibrarySearch.h"
#include "platform/RedirectionGuard.h"
#include "platform/WindowIcon.h"
#include "logging/LogCollector.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#if JUCE_WINDOWS
 #include "platform/native/WindowsHeaders.h"
#else
 #include <atomic>
 #include <cerrno>
 #include <csignal>
 #include <fcntl.h>
 #include <unistd.h>
#endif

namespace
{
    /** Ends the process at once, without waiting for any thread. */
    [[noreturn]] void endProcessNow()
    {
       #if JUCE_WINDOWS
        // Relied on: "TerminateProcess function": when a process terminates itself, the
        // call stops all its threads, requests cancellation of their pending I/O and does
        // not return; no DLL detach code runs that could wait for the stuck thread.
        TerminateProcess (GetCurrentProcess(), 0);
       #endif
        std::_Exit (0);
    }

    /** The last resort when the exit has taken too long: removes what the workflow left
        behind without the collector thread's help, then ends the process. The clean-up
        has a thread and a time limit of its own, in case it meets the same stalled
        folder that holds the collector. */
    [[noreturn]] void endWithoutWaiting()
    {
        auto done = std::make_shared<juce::WaitableEvent>();

        std::thread ([done]
                     {
                         LogCollector::stopAllWithin (0);
                         done->signal();
                     }).detach();

        done->wait (KelvaneApplication::exitGraceMilliseconds);
        endProcessNow();
    }
}

//==============================================================================
/*  Started when the program is asked to end. If the process is still there after the
    grace time (the collector thread is stuck in a read that does not return: a stalled
    network share, a cloud file whose download hangs), it removes the run's leftovers
    itself and ends the process. The collector thread is never killed before then, so a
    thread that can end by itself always does. The crash-dump key stays, as it does for
    every quit before a run has finished.
*/
class KelvaneApplication::ExitWatchdog final
{
public:
    ExitWatchdog()
        : watcher ([this] { watch(); })
    {
    }

    ~ExitWatchdog()
    {
        {
            const std::scoped_lock lock (mutex);
            finished = true;
        }

        wake.notify_all();
        watcher.join();
    }

private:
    void watch()
    {
        std::unique_lock lock (mutex);

        if (! wake.wait_for (lock, std::chrono::milliseconds (exitGraceMilliseconds), [this] { return finished; }))
            endWithoutWaiting();
    }

    std::mutex mutex;
    std::condition_variable wake;
    bool finished = false;
    std::thread watcher;
};

//==============================================================================
#if JUCE_WINDOWS
/*  Windows tells a program that the user's session ends by messages to its top-level
    windows, which JUCE handles only in part: WM_QUERYENDSESSION reaches
    systemRequestedQuit, WM_ENDSESSION goes unhandled.

    Relied on ("WM_QUERYENDSESSION message", "WM_ENDSESSION message"): a program that
    answers TRUE to WM_QUERYENDSESSION (JUCE does, once the quit is posted) receives
    WM_ENDSESSION, and with its wParam TRUE the session can end at any time after every
    program has returned from it. So the clean-up is done inside WM_ENDSESSION, before
    returning 0; nothing is left to the message loop, which may never run again.
*/
namespace
{
    WNDPROC previousWindowProc = nullptr;

    LRESULT CALLBACK sessionEndWindowProc (HWND h, UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (message == WM_ENDSESSION && wParam != FALSE)
        {
            if (auto* app = dynamic_cast<KelvaneApplication*> (juce::JUCEApplicationBase::getInstance()))
                app->endSessionNow();

            return 0;
        }

        return CallWindowProcW (previousWindowProc, h, message, wParam, lParam);
    }

    void watchSessionEnd (juce::Component& window)
    {
        if (auto* hwnd = (HWND) window.getWindowHandle(); hwnd != nullptr && previousWindowProc == nullptr)
            previousWindowProc = (WNDPROC) SetWindowLongPtrW (hwnd, GWLP_WNDPROC, (LONG_PTR) &sessionEndWindowProc);
    }
}

class KelvaneApplication::StopSignals final
{
public:
    explicit StopSignals (std::function<void()>) {}
};

#else
//==============================================================================
/*  SIGTERM, SIGINT and SIGHUP (log-out, shutdown, kill, Ctrl+C in a terminal) are an
    orderly quit, as if the window's close button had been pressed. The handler only
    writes one byte into a pipe, which is async-signal-safe; a thread of ours reads it
    and hands the quit to the message thread.
*/
class KelvaneApplication::StopSignals final
{
public:
    explicit StopSignals (std::function<void()> onStopRequest)
        : onStop (std::move (onStopRequest))
    {
        if (::pipe (fds) != 0)
            return;

        for (auto fd : fds)
            ::fcntl (fd, F_SETFD, FD_CLOEXEC);   // not inherited by the report's child processes

        writeEnd.store (fds[1]);
        reader = std::thread ([this] { readRequests(); });

        struct sigaction action {};
        action.sa_handler = &onSignal;
        sigemptyset (&action.sa_mask);
        action.sa_flags = SA_RESTART;   // reads and waits elsewhere go on as if nothing happened

        for (auto sig : { SIGTERM, SIGINT, SIGHUP })
            ::sigaction (sig, &action, nullptr);
    }

    ~StopSignals()
    {
        if (! reader.joinable())
            return;

        // A signal from here on is dropped: the program is ending anyway.
        writeEnd.store (-1);
        const char stop = 0;
        [[maybe_unused]] const auto written = ::write (fds[1], &stop, 1);
        reader.join();
        ::close (fds[0]);
        ::close (fds[1]);
    }

private:
    static void onSignal (int)
    {
        const auto savedErrno = errno;
        const char request = 1;

        if (const auto fd = writeEnd.load(); fd >= 0)
            [[maybe_unused]] const auto written = ::write (fd, &request, 1);

        errno = savedErrno;
    }

    void readRequests()
    {
        for (;;)
        {
            char byte = 0;
            const auto got = ::read (fds[0], &byte, 1);

            if (got < 0 && errno == EINTR)
                continue;

            if (got != 1 || byte == 0)
                return;

            juce::MessageManager::callAsync (onStop);
        }
    }

    static inline std::atomic<int> writeEnd { -1 };

    std::function<void()> onStop;
    int fds[2] { -1, -1 };
    std::thread reader;
};
#endif

//==============================================================================
KelvaneApplication::KelvaneApplication()   { LibrarySearch::restrictToSystemFolder(); RedirectionGuard::enforce(); }

KelvaneApplication::~KelvaneApplication()
{
    mainWindow.reset();
    stopSignals.reset();
    exitWatchdog.reset();
}

const juce::String KelvaneApplication::getApplicationName()    { return "ZAVO Kelvane"; }
const juce::String KelvaneApplication::getApplicationVersion() { return ProjectInfo::versionString; }
bool KelvaneApplication::moreThanOneInstanceAllowed()          { return false; }

void KelvaneApplication::initialise (const juce::String&)
{
    // The program has no command-line mode: whatever it is given is ignored.
    mainWindow.reset();
    mainWindow.emplace (getApplicationName());
    RepaintFallback::install();

    stopSignals = std::make_unique<StopSignals> ([this] { requestExit(); });
   #if JUCE_WINDOWS
    watchSessionEnd (*mainWindow);
   #endif
}

void KelvaneApplication::shutdown()
{
    // Also when the quit came from elsewhere (the collector's CLOSE): the window goes at
    // once and the watchdog guards the rest of the way out.
    beginExit();
    mainWindow.reset();
}

void KelvaneApplication::anotherInstanceStarted (const juce::String&)
{
}

void KelvaneApplication::systemRequestedQuit()
{
    requestExit();
}

void KelvaneApplication::requestExit()
{
    beginExit();
    juce::JUCEApplicationBase::quit();
}

void KelvaneApplication::beginExit()
{
    if (mainWindow)
        mainWindow->setVisible (false);

    if (exitWatchdog == nullptr)
        exitWatchdog = std::make_unique<ExitWatchdog>();
}

void KelvaneApplication::endSessionNow()
{
    requestExit();

    // The collector ends by itself and removes its temporary files on the way out; one
    // that is stuck gets its leftovers removed here, before the system may end the process.
    LogCollector::stopAllWithin (exitGraceMilliseconds);
}

//==============================================================================
KelvaneApplication::MainWindow::MainWindow (juce::String name)
    : juce::DocumentWindow (name,
                            juce::Desktop::getInstance().getDefaultLookAndFeel()
                                .findColour (juce::ResizableWindow::backgroundColourId),
                            juce::DocumentWindow::allButtons,
                            true)
{
    setUsingNativeTitleBar (true);
    setContentOwned (new MainComponent(), true);
    setResizable (false, false);
    centreWithSize (getWidth(), getHeight());
    WindowIcon::showProgramIcon (*this);
    setVisible (true);
}

KelvaneApplication::MainWindow::~MainWindow() = default;

void KelvaneApplication::MainWindow::closeButtonPressed()
{
    juce::JUCEApplication::getInstance()->systemRequestedQuit();
}

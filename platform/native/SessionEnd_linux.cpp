#include "platform/SessionEnd.h"

#include "platform/ProcessExit.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <dlfcn.h>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace
{
    /*  SIGTERM, SIGINT and SIGHUP are an orderly quit. The handler only writes one byte
        into a pipe, which is async-signal-safe; a thread of ours reads it and hands the
        quit to the message thread.
    */
    std::atomic<int> signalWriteEnd { -1 };

    void onSignal (int)
    {
        const auto savedErrno = errno;
        const char request = 1;

        if (const auto fd = signalWriteEnd.load(); fd >= 0)
            [[maybe_unused]] const auto written = ::write (fd, &request, 1);

        errno = savedErrno;
    }

    /*  When the connection to the X server breaks, the X library calls its I/O error
        handler and then ends the process with status 1 when the handler returns. The
        handler is a plain function: it reaches the one watcher through this. The library
        is the one JUCE has already loaded, reached without linking it.
    */
    std::function<void()>* onServerGone = nullptr;

    using IOErrorHandler = int (*) (void*);
    using SetIOErrorHandler = IOErrorHandler (*) (IOErrorHandler);

    int serverGone (void*)
    {
        // Nothing of the display may be used from here on: the window is not hidden, the
        // clean-up runs without it, and the process ends before the library can end it.
        if (onServerGone != nullptr && *onServerGone != nullptr)
            (*onServerGone)();

        ProcessExit::endNow (0);
    }

    SetIOErrorHandler findSetIOErrorHandler()
    {
        if (auto* lib = dlopen ("libX11.so.6", RTLD_NOW | RTLD_NOLOAD))
            return reinterpret_cast<SetIOErrorHandler> (dlsym (lib, "XSetIOErrorHandler"));

        return nullptr;
    }
}

struct SessionEnd::Native
{
    std::function<void()> quitRequested, sessionEnding;
    int fds[2] { -1, -1 };
    std::thread reader;
    IOErrorHandler previousHandler = nullptr;
    bool handlerSet = false;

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

            juce::MessageManager::callAsync (quitRequested);
        }
    }
};

SessionEnd::SessionEnd (juce::Component&, std::function<void()> quitRequested, std::function<void()> sessionEnding)
    : native (std::make_unique<Native>())
{
    native->quitRequested = std::move (quitRequested);
    native->sessionEnding = std::move (sessionEnding);

    if (::pipe (native->fds) == 0)
    {
        for (auto fd : native->fds)
            ::fcntl (fd, F_SETFD, FD_CLOEXEC);   // not inherited by the report's child processes

        signalWriteEnd.store (native->fds[1]);
        native->reader = std::thread ([n = native.get()] { n->readRequests(); });

        struct sigaction action {};
        action.sa_handler = &onSignal;
        sigemptyset (&action.sa_mask);
        action.sa_flags = SA_RESTART;   // reads and waits elsewhere go on as if nothing happened

        for (auto sig : { SIGTERM, SIGINT, SIGHUP })
            ::sigaction (sig, &action, nullptr);
    }

    // Set after JUCE has set its own (when the first window opened), which would stop the
    // message loop and leave the rest to the library's exit(1).
    if (auto set = findSetIOErrorHandler())
    {
        onServerGone = &native->sessionEnding;
        native->previousHandler = set (&serverGone);
        native->handlerSet = true;
    }
}

SessionEnd::~SessionEnd()
{
    if (native->handlerSet)
        if (auto set = findSetIOErrorHandler())
            set (native->previousHandler);

    onServerGone = nullptr;

    if (native->reader.joinable())
    {
        // A signal from here on is dropped: the program is ending anyway.
        signalWriteEnd.store (-1);
        const char stop = 0;
        [[maybe_unused]] const auto written = ::write (native->fds[1], &stop, 1);
        native->reader.join();
        ::close (native->fds[0]);
        ::close (native->fds[1]);
    }
}

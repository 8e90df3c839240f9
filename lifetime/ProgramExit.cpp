/*
 * Ends the process once its clean-up stops moving. begin starts a watchdog thread that polls a
 * progress counter; when the counter stands still for the grace time, a detached thread removes
 * the leftovers and the process is ended. finish puts the workers through the same stillness test
 * on the caller's thread.
 */
#include "ProgramExit.h"

#include "platform/ProcessExit.h"

#include <algorithm>
#include <chrono>

namespace
{
    constexpr int lookEveryMilliseconds = 100;
}

ProgramExit::ProgramExit() = default;

ProgramExit::~ProgramExit()
{
    {
        const std::scoped_lock lock (watchLock);
        // Set under the lock, so that the watchdog cannot test it, miss the notification and sleep
        // on for another slice.
        ended = true;
    }

    wake.notify_all();

    // Joined with watchLock released, since the watchdog must retake it to wake.
    if (watchdog.joinable())
        watchdog.join();
}

void ProgramExit::join (Worker& worker)
{
    const std::scoped_lock lock (workersLock);
    workers.push_back (&worker);
}

void ProgramExit::leave (Worker& worker)
{
    // Waits while finish or the watchdog's clean-up is using the worker.
    const std::scoped_lock lock (workersLock);
    workers.erase (std::remove (workers.begin(), workers.end(), &worker), workers.end());
}

uint64_t ProgramExit::progressMark() const noexcept
{
    return progress.load();
}

bool ProgramExit::waitWhileMoving (int patienceMilliseconds, const std::function<bool (int)>& stillGoing) const
{
    using Clock = std::chrono::steady_clock;
    auto mark = progressMark();
    auto lastMove = Clock::now();

    // Patience runs from the last change seen: at 3000 ms, a change noticed at 2900 ms moves the
    // limit to about 5900 ms.
    while (stillGoing (lookEveryMilliseconds))
    {
        if (const auto now = progressMark(); now != mark)
        {
            mark = now;
            lastMove = Clock::now();
        }
        else if (Clock::now() - lastMove >= std::chrono::milliseconds (patienceMilliseconds))
        {
            return false;
        }
    }

    return true;
}

void ProgramExit::begin()
{
    const std::scoped_lock lock (watchLock);

    if (! watchdog.joinable() && ! ended)
        watchdog = std::thread ([this] { watch(); });
}

void ProgramExit::watch()
{
    // The process normally ends (and this object with it) long before the watchdog acts.
    const auto gaveUp = ! waitWhileMoving (graceMilliseconds, [this] (int ms)
    {
        std::unique_lock lock (watchLock);
        return ! wake.wait_for (lock, std::chrono::milliseconds (ms), [this] { return ended; });
    });

    if (gaveUp)
        endWithoutWaiting();
}

void ProgramExit::endWithoutWaiting()
{
    // The clean-up has a thread of its own, in case it meets the same stalled folder that
    // holds the collector: it is waited for while it moves, as the collector was.
    auto done = std::make_shared<juce::WaitableEvent>();

    std::thread ([this, done]
                 {
                     removeLeftovers();
                     done->signal();
                 }).detach();

    waitWhileMoving (graceMilliseconds, [&done] (int ms) { return ! done->wait (ms); });
    ProcessExit::endNow (forcedEndStatus);
}

void ProgramExit::removeLeftovers()
{
    {
        const std::scoped_lock lock (workersLock);

        for (auto* w : workers)
        {
            w->askToStop();
            w->removeUnlistedLeftovers();
        }
    }

    // Outside workersLock, so that a stalled disk here does not hold up join and leave.
    temporary.removeAll ([this] { noteProgress(); });
}

bool ProgramExit::finish (int patienceMilliseconds)
{
    bool allEnded = true;

    {
        const std::scoped_lock lock (workersLock);

        for (auto* w : workers)
            w->askToStop();

        // The wait stands left of && so that it runs for each worker, even after an earlier one
        // was given up.
        for (auto* w : workers)
            allEnded = waitWhileMoving (patienceMilliseconds, [w] (int ms) { return ! w->waitUntilStopped (ms); }) && allEnded;
    }

    // Called after the block has released workersLock, which removeLeftovers takes itself: a
    // std::mutex must not be locked twice by one thread.
    if (! allEnded)
        removeLeftovers();

    return allEnded;
}

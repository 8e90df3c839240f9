#pragma once

#include "TemporaryFiles.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

/** The one owner of the program's way out, and of what a run has put on the machine that
    must go when the program ends.

    The application owns it and hands it to the logging page's collector, which lists its
    temporary items here and joins as a worker. Everything in it may be used from any
    thread: the message thread, the collector thread and the exit's own watchdog thread
    all do. The list takes its own lock; progress is a counter; the workers are reached
    under this object's lock and only through their Worker calls, which they make safe to
    call from another thread.

    Every way of ending the program begins the exit. Once begun, the watchdog watches
    the clean-up: while something is removed it waits, however long that takes (a root
    log folder of 400,000 files); when nothing has moved for the grace time, because a
    step is stuck in a read that never returns, it removes the leftovers itself and ends
    the process with forcedEndStatus. The collector thread is never killed before then.
*/
class ProgramExit final
{
public:
    /** How long the exit waits while nothing moves before it gives the step up. */
    static constexpr int graceMilliseconds = 3000;

    /** The process status of an end forced by the watchdog, so that a parent process can
        tell it from a normal quit (0). */
    static constexpr int forcedEndStatus = 3;

    /** Something with a thread of its own that the exit must stop. */
    class Worker
    {
    public:
        virtual ~Worker() = default;

        /** Asks the thread to end; returns at once. Any thread. */
        virtual void askToStop() = 0;

        /** Waits up to the given time for the thread to have ended; true when it has. Any thread. */
        virtual bool waitUntilStopped (int milliseconds) = 0;

        /** Removes what the worker leaves that is not on the list (a file it names at random
            as it makes it), without the worker's thread, which may still be stuck. Any thread. */
        virtual void removeUnlistedLeftovers() = 0;
    };

    ProgramExit();

    /** Stops the watchdog, if the exit began and the process got this far. */
    ~ProgramExit();

    /** What the runs have put on the machine, listed before it was made. */
    TemporaryFiles& temporaryFiles() noexcept          { return temporary; }

    /** A clean-up step was done: the watchdog goes on waiting. Any thread. */
    void noteProgress() noexcept                       { progress.fetch_add (1); }

    /** A worker joins before its thread starts and leaves after its thread has ended. */
    void join (Worker& worker);
    void leave (Worker& worker);

    /** The program is ending: starts the watchdog (once; later calls do nothing). Any thread. */
    void begin();

    /** Stops every worker and waits while their clean-up makes progress; a worker that
        makes none for the given time is given up, and what is left is removed without it.
        True when every worker ended by itself. For the end of the user's session, after
        which the system may end the process at any moment. Any thread but a worker's own.
    */
    bool finish (int patienceMilliseconds = graceMilliseconds);

    /** Removes what the runs left without any worker's thread: the listed items and each
        worker's unlisted leftovers. Any thread. */
    void removeLeftovers();

    /** A number that changes whenever the clean-up moves: items taken off the list, and
        entries removed inside a folder. */
    uint64_t progressMark() const noexcept;

    /** Calls stillGoing (with a time to wait) until it returns false, or until the
        progress mark has stood still for patience; false in that case. */
    bool waitWhileMoving (int patienceMilliseconds, const std::function<bool (int)>& stillGoing) const;

private:
    void watch();
    [[noreturn]] void endWithoutWaiting();

    TemporaryFiles temporary;
    std::atomic<uint64_t> progress { 0 };

    std::mutex workersLock;
    std::vector<Worker*> workers;

    std::mutex watchLock;
    std::condition_variable wake;
    bool ended = false;
    std::thread watchdog;

    JUCE_DECLARE_NON_COPYABLE (ProgramExit)
};

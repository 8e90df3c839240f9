#pragma once

#include "TemporaryFiles.h"
#include "zip/ZipBuilder.h"

#include <juce_core/juce_core.h>
#include <any>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

class LogCollector;
class LoggingPage;

//==============================================================================
/*  The workflow's states. Each one's enter runs on the collector thread when the state
    is entered; the three that run a work step also have a leave. Data that belongs to a
    state lives only in it.
*/
namespace state
{
    struct ShowInfo        { void enter (LogCollector&) const; };
    struct BeforeEnableLog { void enter (LogCollector&) const; };
    struct EnableLog       { void enter (LogCollector&) const; void leave (LogCollector&) const; };
    struct RunZavo         { void enter (LogCollector&) const; };
    struct CollectInfo     { void enter (LogCollector&) const; void leave (LogCollector&) const; };
    struct Export          { void enter (LogCollector&) const; void leave (LogCollector&) const; };
    struct Finish          { juce::File zipFile;  void enter (LogCollector&) const; };
    struct Fail            { void enter (LogCollector&) const; };
}

using State = std::variant<state::ShowInfo,
                           state::BeforeEnableLog,
                           state::EnableLog,
                           state::RunZavo,
                           state::CollectInfo,
                           state::Export,
                           state::Finish,
                           state::Fail>;

/*  What moves the workflow on: the page's two buttons, and the end of a work step. */
namespace event
{
    struct Action {};
    struct Close {};

    /** A work step has ended. After a successful export, value holds the zip as a juce::File. */
    struct Done
    {
        bool ok = false;
        std::any value;
    };
}

using Event = std::variant<event::Action, event::Close, event::Done>;

/** A change to the logging page, built on the collector thread and run on the message thread. */
using PageUpdate = std::function<void (LoggingPage&)>;

//==============================================================================
/** What the workflow does to the world outside its state machine.

    The standard set runs the real work steps; tests put steps in their place that
    succeed or fail on demand, and record quitting and revealing.
*/
struct WorkflowActions
{
    /** The work of the EnableLog, CollectInfo and Export states, after their busy screen.
        Each ends by posting exactly one event::Done. */
    std::function<void (LogCollector&)> enableLogging;
    std::function<void (LogCollector&)> collectInformation;
    std::function<void (LogCollector&)> exportZip;

    /** Removes the product's crash-dump settings; its result is not looked at. */
    std::function<void()> deleteCrashDumpKey;

    /** Ends the application. */
    std::function<void()> quit;

    /** Shows a file in the system's file manager. */
    std::function<void (const juce::File&)> reveal;

    static WorkflowActions standard();
};

//==============================================================================
/** The worker thread "LogCollector": it runs the guided log-collection workflow.

    The page's buttons post events to its queue; it takes them in order, moves the
    state machine on, runs each state's enter and leave, and posts page updates to
    the message thread. All slow work happens here, never on the message thread.
*/
class LogCollector final : public juce::Thread
{
public:
    explicit LogCollector (LoggingPage& page, WorkflowActions actions = WorkflowActions::standard());

    /** Asks the thread to end and waits until it has. The work steps notice the request,
        so this takes about a second at most; the thread is never killed. A step stuck in
        a read that never returns would hold this for ever: the application's exit
        watchdog then ends the process (see stopAllWithin). */
    ~LogCollector() override;

    /** Removes what the workflow has put on the machine without the collector thread's
        help: the temporary files and a zip that is still being written. For when the
        thread is stuck in a read that does not return (a stalled network share, a cloud
        file whose download hangs) and the process is about to end without it. Any
        thread, also while the collector thread still runs.

        The crash-dump key stays, as it does whenever the program quits before a run
        has finished.
    */
    void removeLeftoversWithoutThread();

    /** Asks the thread of every collector that exists to end and waits up to the given
        time for all of them. For each one still running after that, its leftovers are
        removed by removeLeftoversWithoutThread. True when every thread has ended. Any
        thread but a collector's own.
    */
    static bool stopAllWithin (int milliseconds);

    /** Queues an event and wakes the thread; any thread, returns at once. */
    void postEvent (Event event);

    /** Posts a page update to the message thread; updates run in posting order. */
    void updateUi (PageUpdate update) const;

    /** Posts one status line to the page's log. */
    void postStatusLine (const juce::String& line) const;

    /** Deletes every temporary file and folder, then the folders the run made if they are
        empty; those that cannot be deleted stay listed and are reported. */
    void removeTempFiles();

    /** Writes the registered entries into a new zip next to the product's documents folder. */
    std::optional<juce::File> exportZipFile();

    /** Waits for the given time unless the thread is asked to end; false if it was. */
    bool pause (int milliseconds) const;

    /** The next state for an event, or nothing when the event leaves the state as it is.
        Quitting and revealing the zip, its two effects on the outside, go to actions. */
    static std::optional<State> transition (const State& current, const Event& event, const WorkflowActions& actions);

    //==============================================================================
    // Touched only by the collector thread while it runs.
    State currentState { state::ShowInfo{} };

    std::mutex queueMutex;
    std::deque<Event> eventQueue;

    ZipBuilder zipBuilder;
    TemporaryFiles tempFiles;

    /** Folders that the run made (folderIfEmpty), removed after tempFiles: the system
        report, listed later, may sit in one of them until then. */
    TemporaryFiles createdFolders;

    const WorkflowActions actions;

private:
    void run() override;
    std::optional<Event> takeEvent();

    LoggingPage& page;

    // Page updates still queued when the page goes are dropped rather than run on it.
    std::shared_ptr<std::atomic<bool>> pageAlive = std::make_shared<std::atomic<bool>> (true);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LogCollector)
};

#pragma once

#include "LoggingEnablement.h"
#include "lifetime/TemporaryFiles.h"
#include "lifetime/ProgramExit.h"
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

    /** Removes the product's crash-dump settings, as the run's own note of LocalDumps
        allows; its result is not looked at. */
    std::function<void (LogCollector&)> deleteCrashDumpKey;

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
class LogCollector final : public juce::Thread,
                           private ProgramExit::Worker
{
public:
    /** Joins the program's exit, which keeps the run's temporary items, and starts the thread. */
    LogCollector (LoggingPage& page, ProgramExit& exit, WorkflowActions actions = WorkflowActions::standard());

    /** Asks the thread to end and waits until it has. The work steps notice the request,
        so this takes about a second at most; the thread is never killed. A step stuck in
        a read that never returns would hold this for ever: the exit's watchdog then ends
        the process (see ProgramExit). */
    ~LogCollector() override;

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
    ZipBuilder zipBuilder;
    HeldFolders heldFolders;   // by their identities, from ENABLE LOGGING on; later steps use these only
    LocalDumpsNote localDumpsNote = LocalDumpsNote::notLooked;   // this run's first look, until the key goes

    // Used by both threads: the queue under its lock, and the run's temporary items, which
    // the program's exit owns and may remove from its own thread while this one is stuck.
    std::mutex queueMutex;
    std::deque<Event> eventQueue;
    ProgramExit& programExit;
    TemporaryFiles& tempFiles;

    const WorkflowActions actions;

private:
    void run() override;
    std::optional<Event> takeEvent();

    // What the exit asks of the collector, from any thread.
    void askToStop() override;
    bool waitUntilStopped (int milliseconds) override;
    void removeUnlistedLeftovers() override;

    LoggingPage& page;

    // Page updates still queued when the page goes are dropped rather than run on it.
    std::shared_ptr<std::atomic<bool>> pageAlive = std::make_shared<std::atomic<bool>> (true);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LogCollector)
};

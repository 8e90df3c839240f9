/*
 * Runs a guided workflow as a state machine on its own thread. Events posted from any thread go
 * into a locked queue; the run loop takes them in order, asks a side-effect-light transition
 * function for the next state, then calls the old state's leave and the new state's enter. Work
 * steps run inside enter and block the thread, and their end comes back through the same queue as
 * an event. Page changes travel the other way, as closures posted to the message thread and
 * dropped once the collector is being destroyed.
 */
#include "LogCollector.h"

#include "LoggingEnablement.h"
#include "LoggingPage.h"
#include "WorkflowScreens.h"
#include "WorkflowSteps.h"
#include "platform/FileReveal.h"
#include "platform/Registry.h"
#include "product/ProductLocations.h"
#include "zip/StagedFile.h"

#include <juce_events/juce_events.h>
#include <algorithm>

namespace
{
    // Merges several lambdas into one callable for std::visit; the using declaration brings every
    // operator() into one overload set.
    template <typename... Ts> struct Overloaded : Ts... { using Ts::operator()...; };
    template <typename... Ts> Overloaded (Ts...) -> Overloaded<Ts...>;

    // A state given a leave method must also be listed here, or its leave is silently never
    // called. Listing a state that has none fails to compile in leaveState.
    template <typename S>
    constexpr bool hasLeave = std::is_same_v<S, state::EnableLog>
                           || std::is_same_v<S, state::CollectInfo>
                           || std::is_same_v<S, state::Export>;

    void enterState (const State& s, LogCollector& c)
    {
        std::visit ([&c] (const auto& st) { st.enter (c); }, s);
    }

    void leaveState (const State& s, LogCollector& c)
    {
        std::visit ([&c] (const auto& st)
                    {
                        if constexpr (hasLeave<std::decay_t<decltype (st)>>)
                            st.leave (c);
                    }, s);
    }

    /** The zip's staged file, which a stuck or killed export leaves beside the final name. */
    void removeStagedZips()
    {
        zipengine::StagedFile::removeLeftovers (makerDocumentsFolder(), "ZAVO_LOG_*.zip");
    }
}

//==============================================================================
WorkflowActions WorkflowActions::standard()
{
    WorkflowActions a;
    a.enableLogging      = runEnableLoggingStep;
    a.collectInformation = runCollectInformationStep;
    a.exportZip          = runExportStep;
    a.deleteCrashDumpKey = [] (LogCollector& c) { disableCrashDumps (c.localDumpsNote); };
    // Without a JUCE application object this does nothing.
    a.quit               = [] { if (juce::JUCEApplicationBase::getInstance() != nullptr) juce::JUCEApplicationBase::quit(); };
    a.reveal             = [] (const juce::File& f) { FileReveal::revealFile (f); };
    return a;
}

//==============================================================================
LogCollector::LogCollector (LoggingPage& p, ProgramExit& e, WorkflowActions a)
    : juce::Thread ("LogCollector"),
      programExit (e),
      tempFiles (e.temporaryFiles()),
      actions (std::move (a)),
      page (p)
{
    // Joining comes before the start, so the exit already knows this worker when run() begins.
    programExit.join (*this);
    startThread();
}

LogCollector::~LogCollector()
{
    // Page updates share this flag, so those still queued, and those run() posts while it winds
    // down, find false and leave the page alone.
    pageAlive->store (false);

    // Killing the thread could leave a lock held or a file half-written, so this waits
    // for run() to return; the steps notice the request and end within about a second.
    signalThreadShouldExit();
    // The exit flag alone does not wake a thread that sleeps without a timeout in run(); the
    // notify does.
    notify();
    waitForThreadToExit (-1);

    // Only after the thread has ended, because run() still uses programExit while it removes the
    // temporary files.
    programExit.leave (*this);
}

void LogCollector::askToStop()
{
    signalThreadShouldExit();
    notify();
}

bool LogCollector::waitUntilStopped (int milliseconds)
{
    return waitForThreadToExit (milliseconds);
}

void LogCollector::removeUnlistedLeftovers()
{
    // Safe beside a running thread: it only unlinks the file that a stuck export may still
    // hold open, by its name pattern.
    removeStagedZips();
}

void LogCollector::postEvent (Event e)
{
    {
        const std::scoped_lock lock (queueMutex);
        eventQueue.push_back (std::move (e));
    }

    // Sent after the lock is released, so the woken thread need not wait for the mutex. If the
    // collector is between finding the queue empty and going to sleep, the signal is kept and its
    // wait returns at once.
    notify();
}

std::optional<Event> LogCollector::takeEvent()
{
    const std::scoped_lock lock (queueMutex);

    if (eventQueue.empty())
        return std::nullopt;

    auto e = std::move (eventQueue.front());
    eventQueue.pop_front();
    return e;
}

void LogCollector::updateUi (PageUpdate update) const
{
    // The closure holds its own share of the flag and does not capture the collector, so it can
    // still check the flag after the collector is gone.
    juce::MessageManager::callAsync ([&target = page, alive = pageAlive, update = std::move (update)]
                                     {
                                         if (alive->load())
                                             update (target);
                                     });
}

void LogCollector::postStatusLine (const juce::String& line) const
{
    updateUi (screens::statusLine (line));
}

bool LogCollector::pause (int milliseconds) const
{
    // The wake-up event also fires for every posted event, so keep waiting until the
    // time is up; the run loop looks at the queue again before it sleeps.
    const auto end = juce::Time::getMillisecondCounterHiRes() + milliseconds;

    while (! threadShouldExit())
    {
        const auto left = end - juce::Time::getMillisecondCounterHiRes();

        if (left <= 0)
            return true;

        // Rounded up so that a remainder such as 0.4 ms waits 1 ms; cut down to 0 it would spin
        // through the loop until the time was up.
        wait (juce::jmax (1, (int) std::ceil (left)));
    }

    return false;
}

void LogCollector::run()
{
    enterState (currentState, *this);

    while (! threadShouldExit())
    {
        // A step started by enterState posts its event::Done to this same queue, so the result is
        // picked up by the next turn of this loop and states never nest inside one another.
        while (auto e = takeEvent())
        {
            if (auto next = transition (currentState, *e, actions))
            {
                // Leave runs while currentState still holds the old state's data. When transition
                // gives nothing, neither leave nor enter runs, so a repeated Action in Finish
                // reveals the zip again without repeating the clean-up.
                leaveState (currentState, *this);
                currentState = std::move (*next);
                enterState (currentState, *this);
            }
        }

        if (! threadShouldExit())
            wait (-1);
    }

    // Runs on the collector thread whatever state the workflow stopped in. After Finish it is a
    // second pass, which tries again the items that could not be deleted then.
    removeTempFiles();
    leaveState (currentState, *this);
}

std::optional<State> LogCollector::transition (const State& current, const Event& e, const WorkflowActions& a)
{
    using Next = std::optional<State>;

    // Gives no next state: the workflow stays where it is and the loop goes on until the thread is
    // asked to end.
    const auto quit = [&a]() -> Next
    {
        if (a.quit)
            a.quit();

        return std::nullopt;
    };

    // For example, in EnableLog a Done with ok true leads to RunZavo, and one with ok false leads
    // to Fail.
    const auto afterStep = [] (const event::Done& done, State onSuccess) -> Next
    {
        return done.ok ? std::move (onSuccess) : State { state::Fail{} };
    };

    // The named pairs win over the generic last lambda because a non-template overload is
    // preferred when both match equally well. ShowInfo with Done, say, matches only the last one.
    // Each lambda spells out its return type since std::visit needs the same one from all of them.
    return std::visit (Overloaded {
        [&] (const state::ShowInfo&,        const event::Action&) -> Next { return state::BeforeEnableLog{}; },
        [&] (const state::BeforeEnableLog&, const event::Action&) -> Next { return state::EnableLog{}; },
        [&] (const state::RunZavo&,         const event::Action&) -> Next { return state::CollectInfo{}; },
        [&] (const state::Fail&,            const event::Action&) -> Next { return state::ShowInfo{}; },
        [&] (const state::Finish& finish,   const event::Action&) -> Next
        {
            if (a.reveal)
                a.reveal (finish.zipFile);

            return std::nullopt;
        },

        [&] (const state::ShowInfo&,        const event::Close&) -> Next { return quit(); },
        [&] (const state::BeforeEnableLog&, const event::Close&) -> Next { return quit(); },
        [&] (const state::RunZavo&,         const event::Close&) -> Next { return quit(); },
        [&] (const state::Finish&,          const event::Close&) -> Next { return quit(); },
        [&] (const state::Fail&,            const event::Close&) -> Next { return quit(); },

        [&] (const state::EnableLog&,   const event::Done& d) -> Next { return afterStep (d, state::RunZavo{}); },
        [&] (const state::CollectInfo&, const event::Done& d) -> Next { return afterStep (d, state::Export{}); },
        [&] (const state::Export&,      const event::Done& d) -> Next
        {
            // A successful export always carries its zip; one without is no success.
            if (const auto* zip = std::any_cast<juce::File> (&d.value); d.ok && zip != nullptr)
                return state::Finish { *zip };

            return state::Fail{};
        },

        // Anything else, such as a button pressed while a step runs, changes nothing.
        [] (const auto&, const auto&) -> Next { return std::nullopt; }
    }, current, e);
}

void LogCollector::removeTempFiles()
{
    // The callback tells the exit of progress as the removal goes on.
    const auto failed = tempFiles.removeAll ([this] { programExit.noteProgress(); });

    if (failed.empty())
    {
        postStatusLine ("Temporary files removed");
        return;
    }

    for (const auto& item : failed)
        postStatusLine ("Cannot remove a temporary file: " + item.file.getFileName());
}

//==============================================================================
void state::ShowInfo::enter (LogCollector& c) const         { c.updateUi (screens::showInfo()); }
void state::BeforeEnableLog::enter (LogCollector& c) const  { c.updateUi (screens::beforeEnableLog()); }
void state::RunZavo::enter (LogCollector& c) const          { c.updateUi (screens::runZavo()); }
void state::Fail::enter (LogCollector& c) const             { c.updateUi (screens::fail()); }

void state::EnableLog::enter (LogCollector& c) const
{
    // Posted before the step starts, since the step holds this thread until it ends; the message
    // thread can show the busy screen meanwhile.
    c.updateUi (screens::enableLog());
    c.actions.enableLogging (c);
}

void state::CollectInfo::enter (LogCollector& c) const
{
    c.updateUi (screens::collectInfo());

    // Every collection starts afresh: entries left by a run that failed would
    // otherwise go into the zip a second time under the same names.
    c.zipBuilder.clear();
    c.actions.collectInformation (c);
}

void state::Export::enter (LogCollector& c) const
{
    c.updateUi (screens::exportZip());
    c.actions.exportZip (c);
}

// Updates run in posting order, so the spinner is hidden before the next state's screen is
// applied.
void state::EnableLog::leave (LogCollector& c) const    { c.updateUi (screens::hideSpinner()); }
void state::CollectInfo::leave (LogCollector& c) const  { c.updateUi (screens::hideSpinner()); }
void state::Export::leave (LogCollector& c) const       { c.updateUi (screens::hideSpinner()); }

// The screen is posted first, so the status lines from the removal reach the page after it. The
// crash-dump action may be empty and is then skipped.
void state::Finish::enter (LogCollector& c) const
{
    c.updateUi (screens::finish());
    c.removeTempFiles();

    if (c.actions.deleteCrashDumpKey)
        c.actions.deleteCrashDumpKey (c);
}

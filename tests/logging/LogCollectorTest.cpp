#include "PageProbe.h"
#include "common/Sandbox.h"
#include "logging/LogCollector.h"

#include "ui/OnTheDesktop.h"

#include <gtest/gtest.h>
#include <atomic>

//==============================================================================
namespace
{
    // Builds a state from its position in the table's enum. Only index 6 uses the zip, so
    // makeState (6, zip) gives a Finish that holds it; 7 and anything above become Fail.
    State makeState (size_t index, const juce::File& zip = {})
    {
        switch (index)
        {
            case 0: return state::ShowInfo{};
            case 1: return state::BeforeEnableLog{};
            case 2: return state::EnableLog{};
            case 3: return state::RunZavo{};
            case 4: return state::CollectInfo{};
            case 5: return state::Export{};
            case 6: return state::Finish { zip };
            default: return state::Fail{};
        }
    }

    // Done is split in two here because its outcome decides the next state: from Export, doneOk
    // leads to Finish and doneFailed to Fail.
    enum class Ev { action, close, doneOk, doneFailed };

    Event makeEvent (Ev e, const juce::File& zip)
    {
        switch (e)
        {
            case Ev::action:     return event::Action{};
            case Ev::close:      return event::Close{};
            case Ev::doneOk:     return event::Done { true, zip };
            case Ev::doneFailed: break;
        }

        // doneFailed breaks out of the switch to reach this line, so a value is returned on every
        // path. A failed Done carries no payload.
        return event::Done { false, {} };
    }

    // Stands for "no transition". A variant holding a state has an index of 0 or more, so -1
    // cannot collide with a real target.
    constexpr int none = -1;
}

TEST (LogCollectorTransition, EveryStateAgainstEveryEvent)
{
    // The order must match both the cases in makeState and the alternatives of the State variant,
    // because the numbers are used to build the start state and are compared with next->index().
    // Inserting a state in one place only would shift the rows after it.
    enum { ShowInfo, BeforeEnableLog, EnableLog, RunZavo, CollectInfo, Export, Finish, Fail };

    // One row of the table: to is the expected state index, or none when the transition must
    // return no state. quits and reveals say whether the matching action must run exactly once or
    // not at all.
    struct Case { int from; Ev event; int to; bool quits; bool reveals; };

    // Eight states times four events give 32 rows. EnableLog, CollectInfo and Export react only to
    // Done; the other five ignore Done and quit on Close without changing state. A new state needs
    // its own four rows, an enum entry and a case in makeState.
    const Case cases[] = {
        { ShowInfo,        Ev::action,     BeforeEnableLog, false, false },
        { ShowInfo,        Ev::close,      none,            true,  false },
        { ShowInfo,        Ev::doneOk,     none,            false, false },
        { ShowInfo,        Ev::doneFailed, none,            false, false },

        { BeforeEnableLog, Ev::action,     EnableLog,       false, false },
        { BeforeEnableLog, Ev::close,      none,            true,  false },
        { BeforeEnableLog, Ev::doneOk,     none,            false, false },
        { BeforeEnableLog, Ev::doneFailed, none,            false, false },

        { EnableLog,       Ev::action,     none,            false, false },
        { EnableLog,       Ev::close,      none,            false, false },
        { EnableLog,       Ev::doneOk,     RunZavo,         false, false },
        { EnableLog,       Ev::doneFailed, Fail,            false, false },

        { RunZavo,         Ev::action,     CollectInfo,     false, false },
        { RunZavo,         Ev::close,      none,            true,  false },
        { RunZavo,         Ev::doneOk,     none,            false, false },
        { RunZavo,         Ev::doneFailed, none,            false, false },

        { CollectInfo,     Ev::action,     none,            false, false },
        { CollectInfo,     Ev::close,      none,            false, false },
        { CollectInfo,     Ev::doneOk,     Export,          false, false },
        { CollectInfo,     Ev::doneFailed, Fail,            false, false },

        { Export,          Ev::action,     none,            false, false },
        { Export,          Ev::close,      none,            false, false },
        { Export,          Ev::doneOk,     Finish,          false, false },
        { Export,          Ev::doneFailed, Fail,            false, false },

        { Finish,          Ev::action,     none,            false, true  },
        { Finish,          Ev::close,      none,            true,  false },
        { Finish,          Ev::doneOk,     none,            false, false },
        { Finish,          Ev::doneFailed, none,            false, false },

        { Fail,            Ev::action,     ShowInfo,        false, false },
        { Fail,            Ev::close,      none,            true,  false },
        { Fail,            Ev::doneOk,     none,            false, false },
        { Fail,            Ev::doneFailed, none,            false, false },
    };

    const juce::File zip ("/some/folder/ZAVO_LOG_20250307090503.zip");

    for (const auto& c : cases)
    {
        // The counters are created anew for each row, so an action run by one row cannot count
        // towards the next.
        int quits = 0;
        juce::Array<juce::File> revealed;

        // Only quit and reveal are supplied. The step actions stay unset, since choosing the next
        // state must not start any work.
        WorkflowActions actions;
        actions.quit = [&] { ++quits; };
        actions.reveal = [&] (const juce::File& f) { revealed.add (f); };

        const auto next = LogCollector::transition (makeState ((size_t) c.from, zip), makeEvent (c.event, zip), actions);
        // Names the failing row by its numbers: "from state 5 on event 2" is Export receiving
        // doneOk.
        const auto where = "from state " + std::to_string (c.from) + " on event " + std::to_string ((int) c.event);

        EXPECT_EQ (next.has_value() ? (int) next->index() : none, c.to) << where;
        EXPECT_EQ (quits, c.quits ? 1 : 0) << where;
        EXPECT_EQ (revealed.size(), c.reveals ? 1 : 0) << where;

        if (c.reveals && ! revealed.isEmpty())
        {
            EXPECT_EQ (revealed[0], zip);
        }

        // EXPECT_EQ lets the loop carry on after a mismatch, so next has to be tested again before
        // it is dereferenced.
        if (next && c.to == Finish)
        {
            EXPECT_EQ (std::get<state::Finish> (*next).zipFile, zip) << "the zip is carried from Export into Finish";
        }
    }
}

// The table covers Export with a zip in its Done. Here the flag says success but the payload is
// empty, and the flag alone must not lead to Finish, which would then have no file to reveal.
TEST (LogCollectorTransition, SuccessfulExportWithoutItsZipIsAFailure)
{
    const auto next = LogCollector::transition (state::Export{}, event::Done { true, {} }, {});
    ASSERT_TRUE (next.has_value());
    EXPECT_TRUE (std::holds_alternative<state::Fail> (*next));
}

//==============================================================================
/*  A logging page whose work steps are stand-ins: each succeeds or fails as the test
    says, and may hold until the test releases it, so the state machine can be watched
    with the real thread, queue and page.
*/
class Workflow : public OpenLoggingPage
{
protected:
    // A scripted work step. The test sets it up from its own thread and the collector thread runs
    // it, hence the atomics and events. work is a plain std::function, so it must be assigned
    // before the press that starts the step.
    struct Step
    {
        std::atomic<bool> ok { true };
        std::atomic<bool> hold { false };
        // Counts starts, not completions. It goes up before started is signalled, so a test that
        // has waited on started already sees the run counted.
        std::atomic<int> runs { 0 };
        std::function<void (LogCollector&)> work;   // runs on the collector thread before Done
        // Both events reset themselves once a wait succeeds. A release signalled before the step
        // begins to wait is kept rather than lost, and it lets through one run only.
        juce::WaitableEvent started, release;

        void operator() (LogCollector& c)
        {
            ++runs;
            started.signal();

            if (work)
                work (c);

            // Waits in slices of 5 ms so that a request to stop the thread is noticed soon even if
            // the test never releases the step. Without that check, closing the page during a held
            // step would block on it.
            while (hold && ! c.threadShouldExit() && ! release.wait (5)) {}

            // Posting Done is the last act of the step, as real work would do it; the state only
            // changes when the collector takes this event from its queue. A failed step sends an
            // empty payload.
            c.postEvent (event::Done { ok.load(), ok ? std::any (zip) : std::any() });
        }

        // Filled in for exportStep only. The other two steps send an empty file, which the
        // transitions out of EnableLog and CollectInfo do not need.
        juce::File zip;
    };

    Step enable, collect, exportStep;
    std::atomic<int> quits { 0 }, keyDeletions { 0 };
    juce::Array<juce::File> revealed;

    void SetUp() override
    {
        exportStep.zip = sandbox::home().getChildFile ("the.zip");

        WorkflowActions a;
        a.enableLogging      = [this] (LogCollector& c) { enable (c); };
        a.collectInformation = [this] (LogCollector& c) { collect (c); };
        a.exportZip          = [this] (LogCollector& c) { exportStep (c); };
        a.deleteCrashDumpKey = [this] (LogCollector&) { ++keyDeletions; };
        a.quit               = [this] { ++quits; };
        a.reveal             = [this] (const juce::File& f) { juce::MessageManager::callAsync ([this, f] { revealed.add (f); }); };

        open (a);
    }

    static void press (juce::Button& b)
    {
        EXPECT_TRUE (clickAndWaitForIt (b));
    }

    /** Clicks through to the RunZavo screen with a successful enablement. */
    void reachRunZavo()
    {
        // The first press leaves ShowInfo and the second starts the enabling step, whose
        // successful Done moves on to RunZavo by itself. ASSERT_TRUE returns from this helper
        // only, so the calling test continues after a failure here.
        press (view->actionButton());
        ASSERT_TRUE (waitForCaption ("ENABLE LOGGING"));
        press (view->actionButton());
        ASSERT_TRUE (waitForCaption ("COLLECT (15 sec)"));
    }
};

TEST_F (Workflow, StartsOnTheInfoScreenWithItsLineFirst)
{
    EXPECT_EQ (view->logLines(), juce::StringArray ({ "ZAVO Kelvane initialized" }));
    EXPECT_TRUE (view->instruction().startsWith ("Please CLOSE all ZAVO applications & plugins\n\n"));
    EXPECT_TRUE (view->actionEnabled());
    EXPECT_EQ (view->closeCaption(), "CLOSE");
    EXPECT_TRUE (view->closeEnabled());
    EXPECT_FALSE (view->spinnerVisible());
}

TEST_F (Workflow, SuccessfulEnablementMovesOnWithoutAPress)
{
    reachRunZavo();
    EXPECT_EQ (enable.runs, 1);
    EXPECT_TRUE (view->instruction().startsWith ("Run the ZAVO app / plugins"));
    EXPECT_FALSE (view->spinnerVisible());
    EXPECT_EQ (collect.runs, 0);
}

TEST_F (Workflow, PressesDuringAStepHaveNoEffectEvenWhenHandledAfterIt)
{
    enable.hold = true;
    press (view->actionButton());
    ASSERT_TRUE (waitForCaption ("ENABLE LOGGING"));
    press (view->actionButton());
    ASSERT_TRUE (enable.started.wait (5000));

    // The busy screen: both buttons disabled, the spinner turning.
    ASSERT_TRUE (waitForCaption ("ENABLING ..."));
    EXPECT_FALSE (view->actionEnabled());
    EXPECT_FALSE (view->closeEnabled());
    EXPECT_TRUE (view->spinnerVisible());

    // Queued while the step runs, so they are taken after it, but before its Done.
    view->collector().postEvent (event::Action{});
    view->collector().postEvent (event::Close{});
    view->collector().postEvent (event::Action{});
    enable.release.signal();

    ASSERT_TRUE (waitForCaption ("COLLECT (15 sec)"));

    // A Close now quits; once it has, every event before it has been handled, and the
    // earlier Close did nothing.
    view->collector().postEvent (event::Close{});
    ASSERT_TRUE (sandbox::pumpUntil ([&] { return quits > 0; }, 30000));
    EXPECT_EQ (quits, 1);
    EXPECT_EQ (collect.runs, 0);
    EXPECT_EQ (enable.runs, 1);
}

TEST_F (Workflow, BurstOfEventsIsHandledInOrderAgainstTheCurrentState)
{
    // From ShowInfo: Action -> BeforeEnableLog, Action -> EnableLog, whose step posts
    // its Done behind the two Closes (ignored while busy); then RunZavo, then the last
    // Close quits once.
    enable.hold = true;
    auto& c = view->collector();
    c.postEvent (event::Action{});
    c.postEvent (event::Action{});
    c.postEvent (event::Close{});
    c.postEvent (event::Close{});
    // Blocks without pumping messages, which works because the posted events are handled on the
    // collector thread and do not need the message loop.
    ASSERT_TRUE (enable.started.wait (5000));
    enable.release.signal();

    ASSERT_TRUE (waitForCaption ("COLLECT (15 sec)"));
    EXPECT_EQ (quits, 0);

    c.postEvent (event::Close{});
    ASSERT_TRUE (sandbox::pumpUntil ([&] { return quits == 1; }));
}

TEST_F (Workflow, FailedStepShowsTheFailScreenAndRetryStartsAgain)
{
    // Each round lets one step fail and the others succeed, so the Fail screen is reached from
    // EnableLog, then CollectInfo, then Export. Every round ends back on the info screen, where
    // the next one begins.
    for (auto* failing : { &enable, &collect, &exportStep })
    {
        enable.ok = (failing != &enable);
        collect.ok = (failing != &collect);
        exportStep.ok = (failing != &exportStep);

        const auto linesBefore = view->logLines().size();
        press (view->actionButton());
        ASSERT_TRUE (waitForCaption ("ENABLE LOGGING"));
        press (view->actionButton());

        // When enabling itself fails, the run never gets to RunZavo, so there is no collection to
        // start.
        if (failing != &enable)
        {
            ASSERT_TRUE (waitForCaption ("COLLECT (15 sec)"));
            view->collector().postEvent (event::Action{});
        }

        ASSERT_TRUE (waitForCaption ("RETRY"));
        EXPECT_EQ (view->instruction(), "Something failed\n\nPress `RETRY` to start again\n\n");
        EXPECT_FALSE (view->spinnerVisible());
        EXPECT_TRUE (view->closeEnabled());
        EXPECT_EQ (view->logLines()[view->logLines().size() - 1], "Failure encountered");

        press (view->actionButton());
        ASSERT_TRUE (waitForCaption ("NEXT"));
        EXPECT_EQ (view->logLines()[view->logLines().size() - 1], "ZAVO Kelvane initialized");
        EXPECT_GT (view->logLines().size(), linesBefore) << "nothing clears the log";
    }

    // An index of 0 means the very first line is still at the front after three failed runs, so
    // retrying appends to the log and does not replace it.
    EXPECT_EQ (view->logLines().joinIntoString ("|").indexOf ("ZAVO Kelvane initialized|"), 0);
    EXPECT_EQ (keyDeletions, 0) << "only a finished run deletes the crash-dump key";
}

TEST_F (Workflow, CloseButtonIsDisabledInExactlyTheBusyScreens)
{
    enable.hold = collect.hold = exportStep.hold = true;

    // step is the held step that must be released to leave the screen, or null where the screen
    // waits for the user.
    struct Screen { juce::String caption; bool busy; Step* step; };
    const Screen screens[] = {
        { "ENABLE LOGGING", false, nullptr },
        { "ENABLING ...",   true,  &enable },
        { "COLLECT (15 sec)", false, nullptr },
        { "COLLECTING ...", true,  &collect },
        { "EXPORTING ...",  true,  &exportStep },
        { "SEE ZIP FILE",   false, nullptr },
    };

    EXPECT_TRUE (view->closeEnabled());

    for (const auto& s : screens)
    {
        // Only these three screens are entered by an Action. "COLLECT (15 sec)", "EXPORTING ..."
        // and "SEE ZIP FILE" follow from the Done of the step released in the previous round, and
        // an extra Action there could skip a screen.
        if (s.caption == "ENABLE LOGGING" || s.caption == "ENABLING ..." || s.caption == "COLLECTING ...")
            view->collector().postEvent (event::Action{});

        ASSERT_TRUE (waitForCaption (s.caption)) << s.caption;
        EXPECT_EQ (view->closeEnabled(), ! s.busy) << s.caption;
        EXPECT_EQ (view->spinnerVisible(), s.busy) << s.caption;

        // The caption may appear before the step reaches its wait. That is harmless, as the signal
        // stays set until the step consumes it.
        if (s.step != nullptr)
            s.step->release.signal();
    }

    // Finish: the action reveals the zip each time and the screen stays.
    press (view->actionButton());
    press (view->actionButton());
    ASSERT_TRUE (sandbox::pumpUntil ([&] { return revealed.size() == 2; }));
    EXPECT_EQ (revealed[0], exportStep.zip);
    EXPECT_EQ (view->actionCaption(), "SEE ZIP FILE");
    EXPECT_EQ (keyDeletions, 1);

    press (view->closeButton());
    ASSERT_TRUE (sandbox::pumpUntil ([&] { return quits == 1; }));
}

TEST_F (Workflow, BusyScreensLeaveTheInstructionAlone)
{
    enable.hold = true;
    press (view->actionButton());
    ASSERT_TRUE (waitForCaption ("ENABLE LOGGING"));
    const auto before = view->instruction();
    press (view->actionButton());
    ASSERT_TRUE (waitForCaption ("ENABLING ..."));
    EXPECT_EQ (view->instruction(), before);
    enable.release.signal();
}

TEST_F (Workflow, EachCollectionStartsWithAnEmptyEntryList)
{
    const auto file = sandbox::home().getChildFile ("entry.txt");
    sandbox::writeBytes (file, "x");

    // Written by the step on the collector thread and read at the end, when the last caption has
    // shown that both runs are over.
    std::vector<size_t> entriesSeen;
    collect.work = [&] (LogCollector& c)
    {
        // The size is recorded before the file is added. If the list survived from one run to the
        // next, the second run would record 1 and the result would be { 0, 1 }.
        entriesSeen.push_back (c.zipBuilder.getEntries().size());
        c.zipBuilder.addFile (file, 1, "entry.txt");
    };
    // A failing export leads to RETRY and back to the start, which makes a second collection
    // possible in the same page; Finish offers no way back.
    exportStep.ok = false;

    for (int run = 0; run < 2; ++run)
    {
        reachRunZavo();
        view->collector().postEvent (event::Action{});
        ASSERT_TRUE (waitForCaption ("RETRY"));
        press (view->actionButton());
        ASSERT_TRUE (waitForCaption ("NEXT"));
    }

    EXPECT_EQ (entriesSeen, (std::vector<size_t> { 0, 0 }));
}

//==============================================================================
TEST_F (Workflow, QuittingWhileIdleRemovesTheTemporaryFilesAndLeavesTheKey)
{
    const auto tempFile = sandbox::home().getChildFile ("switch.json");
    const auto tempFolder = sandbox::home().getChildFile ("logs");
    sandbox::writeBytes (tempFile, "{}");
    sandbox::writeBytes (tempFolder.getChildFile ("inner/debug.log"), "log");

    // The entries are registered by a step that succeeds, so they are still pending when the
    // workflow sits idle in RunZavo.
    enable.work = [&] (LogCollector& c)
    {
        c.tempFiles.add (tempFile, TemporaryFiles::Removal::file);
        c.tempFiles.add (tempFolder, TemporaryFiles::Removal::folderWithContent);
    };
    reachRunZavo();

    // Destroying the page ends the collector, and the clean-up has to be complete when this
    // returns, since the files are checked right after it. view must not be used from here on.
    page.reset();

    EXPECT_FALSE (tempFile.exists());
    EXPECT_FALSE (tempFolder.exists());
    EXPECT_EQ (keyDeletions, 0);
}

TEST_F (Workflow, QuittingDuringAStepEndsPromptlyWithoutKillingTheThread)
{
    std::atomic<bool> stepReturned { false }, pauseCutShort { false };
    enable.work = [&] (LogCollector& c)
    {
        // pause returns false when it is cut short. started is signalled before work is called, so
        // the request to stop may arrive before the pause or during it, and both must end it
        // early.
        pauseCutShort = ! c.pause (60 * 1000);
        // Set after the pause, so it becomes true only if the thread was allowed to continue past
        // it.
        stepReturned = true;
    };

    press (view->actionButton());
    ASSERT_TRUE (waitForCaption ("ENABLE LOGGING"));
    press (view->actionButton());
    ASSERT_TRUE (enable.started.wait (5000));

    page.reset();

    EXPECT_TRUE (stepReturned) << "the step ran to its end: the thread was not killed";
    EXPECT_TRUE (pauseCutShort) << "the pause ran its full minute instead of ending at the quit";
}

//==============================================================================
class TempFiles : public Workflow
{
protected:
    /** Runs removeTempFiles on the collector thread, inside a step, and returns the lines it posted. */
    juce::StringArray removeOnCollector (std::vector<TemporaryFiles::Item> entries, std::vector<TemporaryFiles::Item>* left = nullptr)
    {
        // Remembers where the log stood, because earlier lines are never cleared and must not be
        // part of the result.
        const auto before = view->logLines().size();

        enable.work = [&] (LogCollector& c)
        {
            // Drops whatever was registered before, so the removal works on the given entries
            // alone.
            c.tempFiles.clear();

            for (const auto& item : entries)
                c.tempFiles.add (item);

            c.removeTempFiles();

            // entries is the helper's own copy, so a caller may pass the same vector as input and
            // as left.
            if (left != nullptr)
                *left = c.tempFiles.getItems();

            // Forgets entries that could not be removed. Closing the page removes registered files
            // too, and would otherwise try them again.
            c.tempFiles.clear();
        };
        // The step is made to fail on purpose: Fail leads through RETRY back to the info screen,
        // so the helper can be called several times in one test.
        enable.ok = false;

        press (view->actionButton());
        // The ASSERT macros need a function returning void, so the waits are unchecked here; a
        // missed caption shows up as wrong lines in the caller's comparison.
        waitForCaption ("ENABLE LOGGING");
        press (view->actionButton());
        waitForCaption ("RETRY");
        press (view->actionButton());
        waitForCaption ("NEXT");

        auto lines = view->logLines();
        lines.removeRange (0, before);
        // Takes out the two lines that the failed run and the restart add themselves, leaving just
        // what removeTempFiles posted.
        lines.removeString ("Failure encountered");
        lines.removeString ("ZAVO Kelvane initialized");
        return lines;
    }
};

TEST_F (TempFiles, AllDeletableLeavesOneLine)
{
    const auto home = sandbox::home();
    const auto switchFile = home.getChildFile ("Documents/Corvantis/ZAVO_FX2/debug.json");
    const auto logFolder = home.getChildFile ("cvlog");
    const auto report = home.getChildFile ("Documents/Corvantis/system_info.txt");
    sandbox::writeBytes (switchFile, "{}");
    sandbox::writeBytes (logFolder.getChildFile ("debug.log"), "log");
    sandbox::writeBytes (logFolder.getChildFile ("sub/more.log"), "log");
    sandbox::writeBytes (report, "report");
    // Never created: an entry whose file is already missing counts as removed and must not be
    // reported.
    const auto alreadyGone = home.getChildFile ("gone.txt");

    using Removal = TemporaryFiles::Removal;
    // Starts with a dummy entry, so that finding it empty afterwards proves the step really wrote
    // the remaining items back.
    std::vector<TemporaryFiles::Item> left { { juce::File ("/placeholder"), Removal::file } };
    EXPECT_EQ (removeOnCollector ({ { switchFile, Removal::file }, { logFolder, Removal::folderWithContent },
                                    { report, Removal::file }, { alreadyGone, Removal::file } }, &left),
               juce::StringArray ({ "Temporary files removed" }));
    EXPECT_TRUE (left.empty());

    for (const auto& f : { switchFile, logFolder, report })
        EXPECT_FALSE (f.exists()) << f.getFullPathName();

    EXPECT_EQ (removeOnCollector ({}), juce::StringArray ({ "Temporary files removed" })) << "also with nothing to remove";
}

TEST_F (TempFiles, UndeletableEntryIsReportedAndAloneStays)
{
    const auto home = sandbox::home();
    const auto lockedFolder = home.getChildFile ("locked");
    const auto stuck = lockedFolder.getChildFile ("stuck.txt");
    const auto free1 = home.getChildFile ("free1.txt");
    const auto free2 = home.getChildFile ("free2");
    sandbox::writeBytes (stuck, "held");
    sandbox::writeBytes (free1, "x");
    sandbox::writeBytes (free2.getChildFile ("y"), "y");

    using Removal = TemporaryFiles::Removal;
    std::vector<TemporaryFiles::Item> left;

    {
        // Where folder permissions govern deletion, a file cannot be removed from a folder that is
        // not writable, which makes stuck.txt undeletable. The guard covers this block only; the
        // folder must be writable again for the last call.
        sandbox::ReadOnlyFolder readOnly (lockedFolder);

        // Some accounts, such as root on Unix systems, are not bound by these permissions, and
        // then nothing would be stuck.
        if (! readOnly.isValid())
            GTEST_SKIP() << "this machine cannot make a folder read-only for this user";

        // The stuck file stands between two deletable entries, which shows that a failure does not
        // stop the rest from being removed. The closing "Temporary files removed" line must be
        // absent while an entry remains.
        EXPECT_EQ (removeOnCollector ({ { free1, Removal::file }, { stuck, Removal::file }, { free2, Removal::folderWithContent } }, &left),
                   juce::StringArray ({ "Cannot remove a temporary file: stuck.txt" }));
        EXPECT_EQ (left, (std::vector<TemporaryFiles::Item> { { stuck, Removal::file } }));
        EXPECT_FALSE (free1.exists());
        EXPECT_FALSE (free2.exists());
        EXPECT_TRUE (stuck.exists());

        // A second call tries it again.
        EXPECT_EQ (removeOnCollector (left, &left),
                   juce::StringArray ({ "Cannot remove a temporary file: stuck.txt" }));
    }

    // The entry kept from the failed attempts is enough to finish the job once the folder is
    // writable, and it brings back the success line.
    EXPECT_EQ (removeOnCollector (left, &left), juce::StringArray ({ "Temporary files removed" }));
    EXPECT_FALSE (stuck.exists());
}

#include "lifetime/ProgramExit.h"
#include "common/Sandbox.h"
#include "platform/LinkSafeFiles.h"
#include "platform/ProcessExit.h"

#include <gtest/gtest.h>
#include <thread>

/*  The exit's watchdog, in a process of its own each time (a death test): it must wait for
    a clean-up however long it takes while it moves, and end the process with
    forcedEndStatus, after removing the leftovers itself, when nothing moves any more.
*/
namespace
{
    /** A worker whose thread never ends: stuck in a read that does not return. */
    struct StuckWorker final : ProgramExit::Worker
    {
        void askToStop() override {}
        bool waitUntilStopped (int milliseconds) override   { std::this_thread::sleep_for (std::chrono::milliseconds (milliseconds)); return false; }
        void removeUnlistedLeftovers() override             {}
    };

    /** A folder of subfolders of files; removing each subfolder takes a while (see slowRemoval). */
    juce::File makeLogFolder (int subfolders)
    {
        const auto folder = sandbox::home().getChildFile ("cvlog");

        for (int i = 0; i < subfolders; ++i)
            for (int k = 0; k < 5; ++k)
                sandbox::writeBytes (folder.getChildFile ("run" + juce::String (i)).getChildFile ("part" + juce::String (k) + ".log"), "log");

        return folder;
    }

    /** Every folder that the removal empties takes 100 ms more: a slow disk. */
    void slowRemoval (TemporaryFiles& list)
    {
        list.setRemovalTestAction ([] (LinkSafe::Moment m, const juce::File&)
                                 {
                                     if (m == LinkSafe::Moment::beforeRemove)
                                         std::this_thread::sleep_for (std::chrono::milliseconds (100));
                                 });
    }
}

#if GTEST_HAS_DEATH_TEST
class ExitWatchdog : public testing::Test
{
protected:
    void SetUp() override
    {
        GTEST_FLAG_SET (death_test_style, "threadsafe");
    }
};

TEST_F (ExitWatchdog, AStuckStepIsGivenUpAndTheProcessEndsWithTheForcedStatusAndNothingLeft)
{
    const auto switchFile = sandbox::home().getChildFile ("debug.json");
    const auto logFolder = makeLogFolder (3);
    sandbox::writeBytes (switchFile, "{}");

    EXPECT_EXIT ({
        ProgramExit exit;
        StuckWorker worker;
        exit.join (worker);
        exit.temporaryFiles().add (switchFile, TemporaryFiles::Removal::file);
        exit.temporaryFiles().add (logFolder, TemporaryFiles::Removal::folderWithContent);
        exit.begin();

        // The message thread, waiting for the stuck collector for ever.
        std::this_thread::sleep_for (std::chrono::seconds (120));
        ProcessExit::endNow (0);
    }, testing::ExitedWithCode (ProgramExit::forcedEndStatus), "");

    EXPECT_FALSE (switchFile.exists());
    EXPECT_FALSE (logFolder.exists());
}

TEST_F (ExitWatchdog, ACleanUpThatMovesIsNotCutOffHoweverLongItTakes)
{
    // 60 folders of 100 ms each: twice the grace time, with something removed all along.
    const auto logFolder = makeLogFolder (60);

    EXPECT_EXIT ({
        ProgramExit exit;
        exit.temporaryFiles().add (logFolder, TemporaryFiles::Removal::folderWithContent);
        slowRemoval (exit.temporaryFiles());
        exit.begin();

        const auto failed = exit.temporaryFiles().removeAll ([&exit] { exit.noteProgress(); });
        ProcessExit::endNow (failed.empty() ? 0 : 1);
    }, testing::ExitedWithCode (0), "");

    EXPECT_FALSE (logFolder.exists()) << "the removal was cut off";
}
#endif

TEST (ProgramExitFinish, WaitsForAWorkerThatEndsAndGivesUpOneThatMakesNoProgress)
{
    const auto item = sandbox::home().getChildFile ("report.txt");
    sandbox::writeBytes (item, "report");

    ProgramExit exit;
    StuckWorker worker;
    exit.join (worker);
    exit.temporaryFiles().add (item, TemporaryFiles::Removal::file);

    EXPECT_FALSE (exit.finish (300)) << "the worker never ended";
    EXPECT_FALSE (item.exists()) << "what it left is removed without it";
    EXPECT_TRUE (exit.temporaryFiles().isEmpty());
    exit.leave (worker);

    // Without workers there is nothing to wait for.
    EXPECT_TRUE (exit.finish (300));
}

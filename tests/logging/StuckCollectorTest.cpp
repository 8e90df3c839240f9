#include "PageProbe.h"
#include "common/Sandbox.h"
#include "logging/LogCollector.h"
#include "product/ProductLocations.h"

#include <gtest/gtest.h>
#include <atomic>

/*  A step that is stuck in a read that does not return (a stalled network share) cannot
    notice the exit request. The exit path then removes the run's leftovers itself while
    the thread still runs, and never kills the thread.
*/
class StuckCollector : public OpenLoggingPage
{
protected:
    juce::WaitableEvent entered, release;
    std::atomic<bool> stepReturned { false };
    bool honoursExitRequest = false;

    juce::File switchFile, logFolder, madeFolder, stagedZip, finishedZip;

    void SetUp() override
    {
        switchFile  = sandbox::home().getChildFile ("switch.json");
        logFolder   = sandbox::home().getChildFile ("logs");
        madeFolder  = sandbox::home().getChildFile ("made-by-the-run");
        stagedZip   = makerDocumentsFolder().getChildFile (".ZAVO_LOG_20250307090503.zip.part-1a2b3c4d");
        finishedZip = makerDocumentsFolder().getChildFile ("ZAVO_LOG_20200101000000.zip");

        sandbox::writeBytes (switchFile, "{}");
        sandbox::writeBytes (logFolder.getChildFile ("inner/debug.log"), "log");
        ASSERT_TRUE (madeFolder.createDirectory().wasOk());
        sandbox::writeBytes (stagedZip, "half an archive");
        sandbox::writeBytes (finishedZip, "an earlier export");

        auto a = WorkflowActions::standard();
        a.quit = [] {};
        a.enableLogging = [this] (LogCollector& c)
        {
            c.tempFiles.add (switchFile, TemporaryFiles::Removal::file);
            c.tempFiles.add (logFolder, TemporaryFiles::Removal::folderWithContent);
            c.tempFiles.add (madeFolder, TemporaryFiles::Removal::folderIfEmpty);
            entered.signal();

            // A read that never returns, or one that gives up when asked to.
            while (! release.wait (10))
                if (honoursExitRequest && c.threadShouldExit())
                    break;

            stepReturned = true;
            c.postEvent (event::Done { false, {} });
        };

        open (a);
        view->actionButton().triggerClick();
        ASSERT_TRUE (waitForCaption ("ENABLE LOGGING"));
        view->actionButton().triggerClick();
        ASSERT_TRUE (sandbox::pumpUntil ([this] { return entered.wait (0); }));
    }

    void TearDown() override
    {
        release.signal();
        OpenLoggingPage::TearDown();
    }

    void expectLeftoversGone()
    {
        EXPECT_FALSE (switchFile.exists());
        EXPECT_FALSE (logFolder.exists());
        EXPECT_FALSE (madeFolder.exists());
        EXPECT_FALSE (stagedZip.exists());
        EXPECT_EQ (sandbox::readBytes (finishedZip), "an earlier export") << "only our temporary files go";
    }
};

TEST_F (StuckCollector, LeftoversGoWhileTheThreadIsStillStuckAndItIsNotKilled)
{
    EXPECT_FALSE (exit.finish (300));

    EXPECT_TRUE (view->collector().isThreadRunning()) << "the thread was killed";
    EXPECT_FALSE (stepReturned);
    expectLeftoversGone();

    // Once the read returns, the thread ends by itself and the page closes as always.
    release.signal();
    page.reset();
    EXPECT_TRUE (stepReturned);
}

TEST_F (StuckCollector, AThreadThatEndsInTimeRemovesItsOwnFiles)
{
    honoursExitRequest = true;

    EXPECT_TRUE (exit.finish (5000));

    EXPECT_FALSE (view->collector().isThreadRunning());
    EXPECT_TRUE (stepReturned);
    EXPECT_FALSE (switchFile.exists());
    EXPECT_FALSE (logFolder.exists());
    EXPECT_FALSE (madeFolder.exists());
    EXPECT_TRUE (stagedZip.exists()) << "a thread that ends cleans up after itself; nothing is taken from under it";
}

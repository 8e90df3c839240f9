#include "WorkflowRun.h"
#include "logging/InformationCollection.h"
#include "product/ProductLocations.h"

#include <atomic>

/*  Every item of a run is listed before it is made. The exit may come at any moment,
    also right after an item was made and before its listing was confirmed: the step is
    held there (the seam), the exit gives the stuck collector up and removes what is
    listed itself, and nothing of the run may stay.
*/
namespace
{
    struct HeldItem
    {
        const char* name;       // the item at whose confirmation the step is held
        bool inCollection;      // made by the collection step, after logging is on
    };

    void PrintTo (const HeldItem& c, std::ostream* os)  { *os << c.name; }

    const HeldItem heldItems[] = {
        { "ZAVO_FX2",        false },   // the product's documents folder, made for the switch file
        { "debug.json",      false },
        { "cvlog",           false },
        { "system_info.txt", true },
    };
}

class ExitRightAfterAnItemWasMade : public RealWorkflow,
                                    public testing::WithParamInterface<HeldItem>
{
protected:
    juce::WaitableEvent reached, release;
    std::atomic<bool> held { false };

    void TearDown() override
    {
        release.signal();
        RealWorkflow::TearDown();
    }
};

TEST_P (ExitRightAfterAnItemWasMade, LeavesNothingBehind)
{
    const auto& c = GetParam();
    // The user's documents folder exists on every real machine, but not in a fresh sandbox.
    const auto documentsFolder = makerDocumentsFolder().getParentDirectory();
    const auto documentsExisted = documentsFolder.isDirectory();

    exit.temporaryFiles().setActionBeforeConfirming ([this, name = juce::String (c.name)] (const TemporaryFiles::Item& item)
    {
        if (item.file.getFileName() == name && ! held.exchange (true))
        {
            reached.signal();
            release.wait (60000);
        }
    });

    start();
    view->actionButton().triggerClick();
    ASSERT_TRUE (waitForCaption ("ENABLE LOGGING"));
    view->actionButton().triggerClick();

    if (c.inCollection)
    {
        ASSERT_TRUE (waitForCaption ("COLLECT (15 sec)"));
        view->collector().postEvent (event::Action{});
    }

    ASSERT_TRUE (sandbox::pumpUntil ([this] { return reached.wait (0); }, 60000));

    const auto report = makerDocumentsFolder().getChildFile (systemReportFileName);
    const auto switchFile = productDocumentsFolder.getChildFile ("debug.json");
    EXPECT_TRUE ((c.inCollection ? report : juce::String (c.name) == "cvlog" ? rootLogFolder : switchFile).exists())
        << "the item was made before the step was held";

    // The collector stays held, as in a read that never returns: the exit gives it up.
    EXPECT_FALSE (exit.finish (300));

    EXPECT_FALSE (switchFile.exists());
    EXPECT_FALSE (rootLogFolder.exists());
    EXPECT_FALSE (report.exists());
    EXPECT_FALSE (productDocumentsFolder.exists());
    EXPECT_FALSE (makerDocumentsFolder().exists());
    EXPECT_EQ (documentsFolder.exists(), documentsExisted);
}

INSTANTIATE_TEST_SUITE_P (Items, ExitRightAfterAnItemWasMade, testing::ValuesIn (heldItems),
                          [] (const testing::TestParamInfo<HeldItem>& p)
                          {
                              return juce::String (p.param.name).replace (".", "_").toStdString();
                          });

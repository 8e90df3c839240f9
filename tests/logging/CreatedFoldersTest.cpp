#include "WorkflowRun.h"
#include "product/ProductLocations.h"

/*  When the product was never installed, ENABLE LOGGING makes the product's documents
    folder (and the folders above it that are missing) to hold the switch file. What the
    run made goes again at the end when nothing else is in it; what was there before stays.
*/
namespace
{
    struct FolderCase
    {
        const char* name;
        std::function<void()> before;        // what the machine holds when the run starts
        std::function<void()> duringRun;     // what appears while the user runs the product
        bool failedCollection;               // the run ends at RETRY (the report is left), then quits
        bool productFolderStays, makerFolderStays;
        std::vector<const char*> staying;    // files that must still be there, below the maker folder
    };

    void PrintTo (const FolderCase& c, std::ostream* os)  { *os << c.name; }

    const FolderCase folderCases[] = {
        { "NothingOfTheProduct", [] {}, [] {}, false, false, false, {} },

        { "MakerFolderOfAnotherProduct",
          [] { sandbox::writeBytes (makerDocumentsFolder().getChildFile ("OTHER/settings.txt"), "other"); },
          [] {}, false, false, true, { "OTHER/settings.txt" } },

        { "EmptyProductFolderFromBefore",
          [] { productDocumentsFolder.createDirectory(); },
          [] {}, false, true, true, {} },

        { "ProductWroteIntoTheNewFolder",
          [] {},
          [] { sandbox::writeBytes (productDocumentsFolder.getChildFile ("first-start.xml"), "<state/>"); },
          false, true, true, { "ZAVO_FX2/first-start.xml" } },

        // The report lies in the maker folder, listed after the folders: they must still go.
        { "FailedCollectionLeftTheReport", [] {}, [] {}, true, false, false, {} },
    };
}

class CreatedFolders : public RealWorkflow,
                       public testing::WithParamInterface<FolderCase>
{
};

TEST_P (CreatedFolders, GoAgainWhenEmptyAndWhatWasThereStays)
{
    const auto& c = GetParam();
    c.before();

    // The user's documents folder exists on every real machine, but not in a fresh sandbox.
    const auto documentsFolder = makerDocumentsFolder().getParentDirectory();
    const auto documentsExisted = documentsFolder.isDirectory();

    start();
    ASSERT_TRUE (enableLogging());
    ASSERT_EQ (view->actionCaption(), "COLLECT (15 sec)");
    ASSERT_TRUE (productDocumentsFolder.getChildFile ("debug.json").existsAsFile());
    c.duringRun();

    if (c.failedCollection)
    {
        // Nothing of the product is installed, so the collection fails after the report.
        view->collector().postEvent (event::Action{});
        ASSERT_TRUE (waitForCaption ("RETRY", 60000));
        ASSERT_TRUE (makerDocumentsFolder().getChildFile ("system_info.txt").existsAsFile());
    }

    // Quitting: the collector removes what the run left as its thread ends.
    page.reset();

    EXPECT_FALSE (productDocumentsFolder.getChildFile ("debug.json").exists());
    EXPECT_FALSE (makerDocumentsFolder().getChildFile ("system_info.txt").exists());

    EXPECT_EQ (productDocumentsFolder.isDirectory(), c.productFolderStays);
    EXPECT_EQ (makerDocumentsFolder().isDirectory(), c.makerFolderStays);
    EXPECT_EQ (documentsFolder.isDirectory(), documentsExisted || c.makerFolderStays);

    for (const auto* path : c.staying)
        EXPECT_TRUE (makerDocumentsFolder().getChildFile (path).existsAsFile()) << path;
}

INSTANTIATE_TEST_SUITE_P (Machines, CreatedFolders, testing::ValuesIn (folderCases),
                          [] (const testing::TestParamInfo<FolderCase>& p) { return std::string (p.param.name); });

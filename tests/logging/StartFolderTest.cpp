#include "WorkflowRun.h"
#include "product/ProductLocations.h"

/*  Users start the program by a double-click from wherever the browser saved it, so its
    current folder is their Downloads folder, which may hold anything, a folder named like
    the drive-root log folder included. Whatever the run ends with, the drive-root log
    folder goes and the folder of the same name in the current folder stays whole.
*/
namespace
{
    enum class Ending { completeRun, closeDuringCountdown, failedRunThenClose };

    struct StartFolderCase
    {
        const char* name;
        Ending ending;
    };

    void PrintTo (const StartFolderCase& c, std::ostream* os)  { *os << c.name; }

    const StartFolderCase startFolderCases[] = {
        { "CompleteRun",          Ending::completeRun },
        { "CloseDuringCountdown", Ending::closeDuringCountdown },
        { "FailedRunThenClose",   Ending::failedRunThenClose },
    };

    /** Every file below folder with its content, by relative path. */
    std::map<juce::String, std::string> contentOf (const juce::File& folder)
    {
        std::map<juce::String, std::string> content;

        for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, true, "*"))
            content[f.getRelativePathFrom (folder)] = f.isDirectory() ? "<folder>" : sandbox::readBytes (f);

        return content;
    }
}

class StartFolder : public RealWorkflow,
                    public testing::WithParamInterface<StartFolderCase>
{
protected:
    juce::File startFolder, decoy;
    juce::File formerCurrentFolder;

    void SetUp() override
    {
        RealWorkflow::SetUp();

        // The decoy has the drive-root log folder's name and holds what the product's log
        // folder holds, so that a clean-up looking in the wrong place would take it.
        startFolder = userProfileFolder().getChildFile ("Downloads");
        decoy = startFolder.getChildFile (rootLogFolder.getFileName());
        sandbox::writeBytes (decoy.getChildFile ("debug.log"), "the user's own file");
        sandbox::writeBytes (decoy.getChildFile ("older/notes.txt"), "the user's notes");
        startFolder.getChildFile ("ZAVO Kelvane.exe").replaceWithText ("stands for the program");

        formerCurrentFolder = juce::File::getCurrentWorkingDirectory();
        ASSERT_TRUE (startFolder.setAsCurrentWorkingDirectory());
        ASSERT_EQ (juce::File::getCurrentWorkingDirectory(), startFolder);
        ASSERT_NE (rootLogFolder.getParentDirectory(), startFolder);
    }

    void TearDown() override
    {
        RealWorkflow::TearDown();
        formerCurrentFolder.setAsCurrentWorkingDirectory();
    }
};

TEST_P (StartFolder, TheRootLogFolderGoesAndTheOneInTheCurrentFolderStays)
{
    const auto& c = GetParam();
    const auto decoyBefore = contentOf (decoy);
    ASSERT_EQ (decoyBefore.size(), 3u);

    if (c.ending != Ending::failedRunThenClose)
    {
        sandbox::writeBytes (productAppDataFolder().getChildFile ("state.xml"), "<state/>");
        sandbox::writeBytes (productSettingsFile, "settings");
    }

    start();
    ASSERT_TRUE (enableLogging());
    ASSERT_EQ (view->actionCaption(), "COLLECT (15 sec)");
    ASSERT_TRUE (rootLogFolder.isDirectory());

    // The product writes its log while the user reproduces the problem.
    sandbox::writeBytes (rootLogFolder.getChildFile ("debug.log"), "product log");

    switch (c.ending)
    {
        case Ending::completeRun:
        {
            view->collector().postEvent (event::Action{});
            ASSERT_TRUE (waitForCaption ("SEE ZIP FILE", 60000));
            ASSERT_TRUE (sandbox::pumpUntil ([&] { return view->logLines().contains ("Temporary files removed")
                                                       || view->log().contains ("Cannot remove"); }, 30000));

            const auto lines = view->logLines();
            EXPECT_EQ (lines[lines.size() - 1], "Temporary files removed");
            EXPECT_FALSE (view->log().contains ("Cannot remove")) << view->log();

            // The zip holds the product's log, not the file of the same name in the current folder.
            const auto zips = makerDocumentsFolder().findChildFiles (juce::File::findFiles, false, "ZAVO_LOG_*.zip");
            ASSERT_EQ (zips.size(), 1);
            juce::ZipFile zip (zips[0]);
            juce::StringArray logs;

            for (int i = 0; i < zip.getNumEntries(); ++i)
            {
                const auto* entry = zip.getEntry (i);

                if (entry->filename.endsWith ("debug.log"))
                {
                    std::unique_ptr<juce::InputStream> in (zip.createStreamForEntry (i));
                    logs.add (in != nullptr ? in->readEntireStreamAsString() : "cannot read " + entry->filename);
                }
            }

            EXPECT_EQ (logs, juce::StringArray ({ "product log" }));
            break;
        }

        case Ending::closeDuringCountdown:
            ASSERT_TRUE (view->countdownRunning());
            page.reset();
            break;

        case Ending::failedRunThenClose:
            // Nothing of the product is installed, so the collection fails after the report.
            view->collector().postEvent (event::Action{});
            ASSERT_TRUE (waitForCaption ("RETRY", 60000));
            page.reset();
            break;
    }

    EXPECT_FALSE (rootLogFolder.exists()) << "the drive-root log folder stays";
    EXPECT_FALSE (productDocumentsFolder.getChildFile ("debug.json").exists());
    EXPECT_EQ (contentOf (decoy), decoyBefore) << "the folder of the same name in the current folder was touched";
    EXPECT_TRUE (startFolder.getChildFile ("ZAVO Kelvane.exe").existsAsFile());
}

INSTANTIATE_TEST_SUITE_P (Endings, StartFolder, testing::ValuesIn (startFolderCases),
                          [] (const testing::TestParamInfo<StartFolderCase>& p) { return std::string (p.param.name); });

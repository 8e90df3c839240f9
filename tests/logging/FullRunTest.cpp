#include "WorkflowRun.h"
#include "common/HostPrograms.h"
#include "product/ProductLocations.h"
#include "logging/WorkflowSteps.h"
#include "platform/Registry.h"

namespace
{
    // Both data folders, roaming and documents, must exist or the collection fails before any
    // export; these files create them on the way.
    void makeProductInstallation()
    {
        sandbox::writeBytes (productAppDataFolder().getChildFile ("Presets/x.preset"), "preset");
        sandbox::writeBytes (productAppDataFolder().getChildFile ("state.xml"), "<state/>");
        sandbox::writeBytes (productSettingsFile, "settings");
        sandbox::writeBytes (productDocumentsFolder.getChildFile ("notes.txt"), "notes");
    }

    /** The entries of a zip as a real reader lists them, in order; empty when it cannot be read. */
    juce::StringArray zipEntryNames (const juce::File& zip)
    {
        const auto listing = sandbox::runOnHost ({ "python3", "-c",
            "import sys, zipfile\n"
            "z = zipfile.ZipFile(sys.argv[1])\n"
            "assert z.testzip() is None\n"
            "print('\\n'.join(i.filename for i in z.infolist()))\n", sandbox::hostPath (zip) });

        EXPECT_EQ (listing.exitCode, 0) << listing.output;
        return listing.exitCode == 0 ? juce::StringArray::fromLines (juce::String (listing.output).trim()) : juce::StringArray();
    }
}

using FullRun = RealWorkflow;

TEST_F (FullRun, SuccessfulRunLeavesTheZipAndUndoesEverythingElse)
{
    makeProductInstallation();

    // Left from earlier: a switch file with other content and a key with an extra value.
    sandbox::writeBytes (productDocumentsFolder.getChildFile ("debug.json"), "{ \"old\": 1, \"long\": \"content that must go\" }");
    {
        auto key = Registry::Key::createOrOpen (localDumpsKeyPath);
        ASSERT_TRUE (key.has_value());
        ASSERT_TRUE (key->setDword ("CustomDumpFlags", 7));
        ASSERT_TRUE (key->close());
    }

    // A zip of an earlier run stays as it is beside the new one.
    const auto earlierZip = makerDocumentsFolder().getChildFile ("ZAVO_LOG_20200101000000.zip");
    sandbox::writeBytes (earlierZip, "an earlier export");

    start();
    ASSERT_TRUE (enableLogging());
    ASSERT_EQ (view->actionCaption(), "COLLECT (15 sec)");
    EXPECT_EQ (sandbox::readBytes (productDocumentsFolder.getChildFile ("debug.json")).size(), 38u);
    EXPECT_EQ (crashDumpValues().count ("CustomDumpFlags"), 1u) << "an extra value stays while logging is on";
    EXPECT_EQ (crashDumpValues().size(), 4u);

    // The product writes its log while the user reproduces the problem.
    sandbox::writeBytes (rootLogFolder.getChildFile ("debug.log"), "product log");

    view->collector().postEvent (event::Action{});
    ASSERT_TRUE (waitForCaption ("SEE ZIP FILE", 60000));
    ASSERT_TRUE (closeAndWaitForIt());

    EXPECT_EQ (sandbox::readBytes (earlierZip), "an earlier export");
    earlierZip.deleteFile();

    const auto zips = makerDocumentsFolder().findChildFiles (juce::File::findFiles, false, "ZAVO_LOG_*.zip");
    ASSERT_EQ (zips.size(), 1);
    const auto zipName = zips[0].getFileName();
    EXPECT_EQ (zipName.length(), juce::String ("ZAVO_LOG_20250307090503.zip").length());
    EXPECT_TRUE (zipName.substring (9, 23).containsOnly ("0123456789"));

    const juce::StringArray expectedLines {
        "ZAVO Kelvane initialized",
        "Enabling logging", "Logging enabled", "Enabling crash reports", "Crash reports enabled",
        "", "Please run ZAVO until issues occur",
        "Collecting system info", "Collecting logs", "All information collected",
        "Exporting collected information",
        "Generating zip file: " + zipName,
        "File exported - " + zipName,
        "Temporary files removed" };

    EXPECT_EQ (view->logLines(), expectedLines);
    EXPECT_EQ (view->instruction(), "Please send the zip file to Corvantis\n\n");
    EXPECT_TRUE (view->closeEnabled());
    EXPECT_FALSE (view->spinnerVisible());

    // What it switched on is gone; the product's own files stay.
    EXPECT_FALSE (productDocumentsFolder.getChildFile ("debug.json").exists());
    EXPECT_FALSE (rootLogFolder.exists());
    EXPECT_FALSE (makerDocumentsFolder().getChildFile ("system_info.txt").exists());
    EXPECT_FALSE (Registry::readValues (localDumpsKeyPath).has_value()) << "the key is gone with its extra value";
    EXPECT_FALSE (Registry::readValues (localDumpsKeyPath.substr (0, localDumpsKeyPath.rfind ('\\'))).has_value())
        << "LocalDumps held nothing but the product's key, as an earlier run that quit leaves it: it goes too";
    EXPECT_TRUE (productDocumentsFolder.getChildFile ("notes.txt").existsAsFile());

    // The archive, read by a real reader: the report first, then the product's files.
    const auto names = zipEntryNames (zips[0]);
    ASSERT_FALSE (names.isEmpty());
    EXPECT_EQ (names[0], "system_info.txt");
   #if JUCE_WINDOWS
    EXPECT_TRUE (names.contains ("AppData-Roaming-Corvantis-ZAVO_FX2/Presets/x.preset")) << names.joinIntoString (", ");
   #else
    EXPECT_TRUE (names.contains (".config-Corvantis-ZAVO_FX2/Presets/x.preset")) << names.joinIntoString (", ");
   #endif
    EXPECT_TRUE (names.contains ("Documents-Corvantis-ZAVO_FX2/debug.json"));
    EXPECT_TRUE (names.contains ("ZAVO_FX2.settings"));
    EXPECT_TRUE (names.contains ("debug.log"));
}

TEST_F (FullRun, ARootLogFolderThatWasThereBeforeStaysWholeAndItsLogIsCollected)
{
    makeProductInstallation();
    sandbox::writeBytes (rootLogFolder.getChildFile ("debug.log"), "log of an earlier session");
    sandbox::writeBytes (rootLogFolder.getChildFile ("notes/mine.txt"), "the user's own");

    start();
    ASSERT_TRUE (enableLogging());
    ASSERT_EQ (view->actionCaption(), "COLLECT (15 sec)");
    view->collector().postEvent (event::Action{});
    ASSERT_TRUE (waitForCaption ("SEE ZIP FILE", 60000));
    ASSERT_TRUE (closeAndWaitForIt());

    EXPECT_EQ (view->logLines()[view->logLines().size() - 1], "Temporary files removed");
    EXPECT_EQ (sandbox::readBytes (rootLogFolder.getChildFile ("debug.log")), "log of an earlier session");
    EXPECT_EQ (sandbox::readBytes (rootLogFolder.getChildFile ("notes/mine.txt")), "the user's own");
    EXPECT_FALSE (productDocumentsFolder.getChildFile ("debug.json").exists());

    const auto zips = makerDocumentsFolder().findChildFiles (juce::File::findFiles, false, "ZAVO_LOG_*.zip");
    ASSERT_EQ (zips.size(), 1);
    const auto names = zipEntryNames (zips[0]);
    EXPECT_TRUE (names.contains ("debug.log")) << names.joinIntoString (", ");
    EXPECT_FALSE (names.contains ("mine.txt"));
}

TEST_F (FullRun, OnAMachineWithoutLocalDumpsTheRunLeavesNoneBehind)
{
    makeProductInstallation();
    const auto localDumps = localDumpsKeyPath.substr (0, localDumpsKeyPath.rfind ('\\'));
    ASSERT_FALSE (Registry::readValues (localDumps).has_value());

    start();
    ASSERT_TRUE (enableLogging());
    EXPECT_TRUE (Registry::readValues (localDumps).has_value());

    view->collector().postEvent (event::Action{});
    ASSERT_TRUE (waitForCaption ("SEE ZIP FILE", 60000));
    ASSERT_TRUE (closeAndWaitForIt());

    // An empty LocalDumps would switch local dumps on for every program on the machine.
    EXPECT_FALSE (Registry::readValues (localDumpsKeyPath).has_value());
    EXPECT_FALSE (Registry::readValues (localDumps).has_value());
}

TEST_F (FullRun, EachRunJudgesLocalDumpsByItsOwnFirstLook)
{
    // Two runs in one process, as two pages would have them: the first is closed while
    // logging is on, which leaves the product's key; the second runs to its end. What the
    // second may do with LocalDumps depends on what it held at the second's first look.
    makeProductInstallation();
    const auto localDumps = localDumpsKeyPath.substr (0, localDumpsKeyPath.rfind ('\\'));
    const auto otherProgram = localDumps + "\\Other.exe";

    const auto makeOther = [&] { return Registry::Key::createOrOpen (otherProgram).has_value(); };
    const auto removeOther = [&] { return Registry::deleteKey (otherProgram); };
    const auto nothing = [] { return true; };

    struct Case
    {
        const char* name;
        std::function<bool()> beforeTheFirst, betweenTheRuns, duringTheSecond;
        bool localDumpsStays;
    };

    const Case cases[] = {
        // Another program's key at the first run's look, gone before the second: the second
        // finds only the product's key, as the first left it, and takes LocalDumps with it.
        { "another's key, gone before the second run", makeOther, removeOther, nothing, false },
        // LocalDumps missing at the first run's look; at the second's it holds another
        // program's key, which goes while the second runs: a LocalDumps that held someone
        // else's key then is not the second run's to delete.
        { "missing at first, another's key at the second's look", nothing, makeOther, removeOther, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (c.beforeTheFirst());

        start();
        ASSERT_TRUE (enableLogging());
        ASSERT_EQ (view->actionCaption(), "COLLECT (15 sec)");
        view.reset();
        page.reset();
        ASSERT_TRUE (Registry::readValues (localDumpsKeyPath).has_value()) << "the first run leaves the product's key";

        ASSERT_TRUE (c.betweenTheRuns());
        start();
        ASSERT_TRUE (enableLogging());
        ASSERT_TRUE (c.duringTheSecond());
        view->collector().postEvent (event::Action{});
        ASSERT_TRUE (waitForCaption ("SEE ZIP FILE", 60000));
        ASSERT_TRUE (closeAndWaitForIt());

        EXPECT_FALSE (Registry::readValues (localDumpsKeyPath).has_value());
        EXPECT_EQ (Registry::readValues (localDumps).has_value(), c.localDumpsStays);

        // The next case starts from a machine without LocalDumps and without a zip.
        Registry::deleteKey (localDumps);
        ASSERT_FALSE (Registry::readValues (localDumps).has_value());

        for (const auto& zip : makerDocumentsFolder().findChildFiles (juce::File::findFiles, false, "ZAVO_LOG_*.zip"))
            ASSERT_TRUE (zip.deleteFile());
    }
}

TEST_F (FullRun, ExportFailsAtAFileThatCannotBeReadAndLeavesNoZip)
{
    makeProductInstallation();

    // Collect as usual, then register a file that is gone by the time the export reads it.
    auto a = actions();
    // Only the collecting step is exchanged. The real step still runs, so the report and the other
    // entries are there as usual, and the file is deleted last, after it was registered by hand.
    // The export then meets an entry with no file behind it.
    a.collectInformation = [] (LogCollector& c)
    {
        const auto doomed = productDocumentsFolder.getChildFile ("deleted-before-export.txt");
        sandbox::writeBytes (doomed, "gone soon");
        runCollectInformationStep (c);
        c.zipBuilder.addFile (doomed, 1, "deleted-before-export.txt");
        doomed.deleteFile();
    };

    open (a);
    ASSERT_TRUE (enableLogging());
    view->collector().postEvent (event::Action{});
    ASSERT_TRUE (waitForCaption ("RETRY", 60000));

    const auto lines = view->logLines();
    // The lines are read from the end, so at least three must exist or the index would go below
    // zero.
    ASSERT_GE (lines.size(), 3);
    EXPECT_EQ (lines[lines.size() - 3], "Exporting collected information");
    EXPECT_TRUE (lines[lines.size() - 2].startsWith ("Generating zip file: ZAVO_LOG_")) << lines[lines.size() - 2];
    EXPECT_EQ (lines[lines.size() - 1], "Failure encountered");

    // Nothing of the archive is left, not even a temporary file.
    EXPECT_TRUE (makerDocumentsFolder().findChildFiles (juce::File::findFiles, false, "*.zip*").isEmpty());
    // The search is not recursive and counts files only, so the product's folder and the notes
    // inside it do not add to the one.
    EXPECT_EQ (makerDocumentsFolder().findChildFiles (juce::File::findFiles, false, "*").size(), 1)
        << "only the report, which the end of the thread removes";
}

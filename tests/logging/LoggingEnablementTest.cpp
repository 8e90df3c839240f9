/*
 * Runs the enabling of logging against a sandboxed machine and checks what it leaves in the
 * documents folder, the root log folder and the registry, both on success and when a step fails.
 * The first tests drive a page through its buttons, compare the status lines and files, then
 * destroy the page to see what the clean-up removes. The order they pin down is documents folder
 * and switch file first, crash dump values after. The last test leaves the page out and calls
 * enableCrashDumps and disableCrashDumps directly, with one note carried between them, over a
 * table of registry states.
 */
#include "WorkflowRun.h"
#include "product/ProductLocations.h"
#include "logging/LoggingEnablement.h"
#include "platform/Registry.h"

// A key that is missing and a key without values both come back as an empty map, so an empty
// result proves that no values were written, not that the key is absent.
std::map<juce::String, Registry::Value> RealWorkflow::crashDumpValues()
{
    std::map<juce::String, Registry::Value> byName;

    if (auto values = Registry::readValues (localDumpsKeyPath))
        for (auto& v : *values)
            byName[v.name] = v;

    return byName;
}

namespace
{
    // The order matters: the switch file's pair of lines comes before the crash reports' pair, and
    // the failure tests expect a cut-off run of the same sequence.
    const juce::StringArray allEnablementLines { "Enabling logging", "Logging enabled",
                                                 "Enabling crash reports", "Crash reports enabled" };

    const std::string debugJsonBytes = "\r\n{\r\n    \"DEBUG_LOG_ENABLE\": true\r\n}\r\n";
}

using Enablement = RealWorkflow;

// The alias gives these tests the suite name Enablement while the fixture stays RealWorkflow, as
// TEST_F uses its first argument for both.
TEST_F (Enablement, OnANeverRunMachineSwitchesBothSourcesOn)
{
    // Without this, folders left by an earlier run would satisfy the checks below.
    ASSERT_FALSE (makerDocumentsFolder().exists());
    start();
    ASSERT_TRUE (enableLogging());

    EXPECT_EQ (view->actionCaption(), "COLLECT (15 sec)");
    EXPECT_TRUE (makerDocumentsFolder().isDirectory());
    EXPECT_TRUE (productDocumentsFolder.isDirectory());
    EXPECT_EQ (sandbox::readBytes (productDocumentsFolder.getChildFile ("debug.json")), debugJsonBytes);
    // The empty first line takes 2 bytes, the brace and its line end 3, the setting 4 + 18 + 6 =
    // 28, its line end 2, the closing brace and its line end 3: 38 in all.
    EXPECT_EQ (debugJsonBytes.size(), 38u);
    EXPECT_TRUE (rootLogFolder.isDirectory());

    const auto values = crashDumpValues();
    // Stops the test on a wrong count, before the at() calls below, which throw for a name that is
    // missing.
    ASSERT_EQ (values.size(), 3u);

    const auto& folder = values.at ("DumpFolder");
    EXPECT_EQ (folder.type, (juce::uint32) Registry::ValueType::expandString);
   #if JUCE_WINDOWS
    // The registry holds the path as UTF-16LE.
    const auto path = crashDumpFolder.getFullPathName();
    // A path of 20 plain characters takes (20 + 1) * 2 = 42 bytes.
    EXPECT_EQ (folder.data.getSize(), (size_t) (path.toUTF16().length() + 1) * 2) << "the stored size counts the terminating zero";
    EXPECT_EQ (folder.asString(), std::optional<juce::String> (path));
   #else
    const auto path = crashDumpFolder.getFullPathName().toStdString();
    // Here the path is held as single bytes: 20 of them are stored as 21.
    EXPECT_EQ (folder.data.getSize(), path.size() + 1) << "the stored size counts the terminating zero";
    EXPECT_EQ (folder.data.toString().toStdString(), path);
   #endif
    EXPECT_EQ (values.at ("DumpCount").type, (juce::uint32) Registry::ValueType::dword);
    EXPECT_EQ (values.at ("DumpCount").asDword(), 10u);
    EXPECT_EQ (values.at ("DumpType").asDword(), 2u);

    auto lines = linesAfterStart();
    // Drops whatever follows the fourth line, such as what the next screen logs. With fewer than
    // four lines nothing is dropped and the comparison fails.
    lines.removeRange (4, 100);
    EXPECT_EQ (lines, allEnablementLines);
}

TEST_F (Enablement, RegistryThatCannotBeWrittenFailsAfterTheSwitchFile)
{
   #if JUCE_WINDOWS
    GTEST_SKIP() << "Wine's registry grants every process the right to write the key, so the failure cannot be made";
   #else
    // Off Windows the registry is kept in a file, so a folder that refuses writes makes the
    // registry step fail while the documents folder stays writable.
    const auto storage = Registry::storageFile().getParentDirectory();
    sandbox::ReadOnlyFolder readOnly (storage);

    // Root, for one, is not held back by folder permissions, and the write would then succeed.
    if (! readOnly.isValid())
        GTEST_SKIP() << "this machine cannot make a folder read-only for this user";

    start();
    // True does not mean that enabling succeeded: the failure shows only in the caption and the
    // status lines.
    ASSERT_TRUE (enableLogging());
    ASSERT_TRUE (waitForCaption ("RETRY"));

    EXPECT_EQ (linesAfterStart(), juce::StringArray ({ "Enabling logging", "Logging enabled",
                                                       "Enabling crash reports", "Failure encountered" }));
    const auto switchFile = productDocumentsFolder.getChildFile ("debug.json");
    EXPECT_TRUE (switchFile.existsAsFile());
    // The failure leaves no partial set of values behind.
    EXPECT_TRUE (crashDumpValues().empty());

    // It was listed: the thread's end removes it.
    page.reset();
    EXPECT_FALSE (switchFile.exists());
    EXPECT_FALSE (rootLogFolder.exists());
   #endif
}

TEST_F (Enablement, FileInPlaceOfTheDocumentsFolderFailsAtOnce)
{
    sandbox::writeBytes (productDocumentsFolder, "not a folder");
    start();
    ASSERT_TRUE (enableLogging());

    // "Logging enabled" never comes and the crash report step is not begun: a failed first step
    // ends the run.
    EXPECT_EQ (linesAfterStart(), juce::StringArray ({ "Enabling logging", "Failure encountered" }));
    EXPECT_EQ (sandbox::readBytes (productDocumentsFolder), "not a folder");
    EXPECT_FALSE (rootLogFolder.exists());
    EXPECT_TRUE (crashDumpValues().empty());

    page.reset();
    EXPECT_EQ (sandbox::readBytes (productDocumentsFolder), "not a folder") << "nothing was listed for removal";
}

TEST_F (Enablement, RootLogFolderThatCannotBeMadeIsNoFailure)
{
    // A file of the folder's name: the folder cannot be made there, and the file is
    // not the product's log folder, so it is not listed for removal either.
    sandbox::writeBytes (rootLogFolder, "someone's file");
    start();
    ASSERT_TRUE (enableLogging());

    EXPECT_EQ (view->actionCaption(), "COLLECT (15 sec)");
    // The crash report step still ran in full after the log folder could not be made.
    EXPECT_EQ (crashDumpValues().size(), 3u);

    page.reset();
    EXPECT_FALSE (productDocumentsFolder.getChildFile ("debug.json").exists());
    EXPECT_EQ (sandbox::readBytes (rootLogFolder), "someone's file");
}

TEST_F (Enablement, QuittingDuringThePauseEndsPromptlyAndWritesNothing)
{
    start();
    view->actionButton().triggerClick();
    ASSERT_TRUE (waitForCaption ("ENABLE LOGGING"));
    view->actionButton().triggerClick();
    // The quit must come once the step is under way; destroying the page earlier would leave the
    // folder missing without testing the pause.
    ASSERT_TRUE (sandbox::pumpUntil ([&] { return view->logLines().contains ("Enabling logging"); }));

    // The step writes the switch file as soon as its pause runs out, and the page waits
    // for the thread to end: nothing written shows that the quit cut the pause short.
    page.reset();

    EXPECT_FALSE (productDocumentsFolder.exists());
    EXPECT_TRUE (crashDumpValues().empty());
}

//==============================================================================
namespace
{
    // The product key's parent; computed when asked, as the key path is another file's global.
    std::string localDumpsPath()   { return localDumpsKeyPath.substr (0, localDumpsKeyPath.rfind ('\\')); }

    // A key without values still counts as existing, since only a missing result means no key. The
    // test below needs that difference to tell an empty LocalDumps from a removed one.
    bool exists (const std::string& key)   { return Registry::readValues (key).has_value(); }
}

// LocalDumps is to go only if it was missing before the run, or held nothing but the product's
// key, and if nothing else is in it at the end. One that was there and empty stays.
TEST (CrashDumpSettings, LocalDumpsGoesWithTheKeyOnlyWhereItHeldNothingElseAndIsLeftEmpty)
{
    const auto localDumps = localDumpsPath();
    const auto otherProgram = localDumps + "\\Other.exe";

    struct Case
    {
        const char* name;
        std::function<bool()> before;   // the machine before the run
        std::function<bool()> during;   // what another program does while logging is on
        bool localDumpsStays;
        // Counts the values of LocalDumps itself, not its subkeys, so a case that keeps another
        // program's key expects 0. Read only where LocalDumps stays.
        int valuesKept;
    };

    // Any failing step, closing included, makes it false, so a case whose setup did not work stops
    // the test instead of passing by accident.
    const auto setValue = [] (const std::string& key) { auto k = Registry::Key::createOrOpen (key); return k && k->setDword ("DumpCount", 3) && k->close(); };
    const auto nothing = [] { return true; };
    // Declared ahead of the table because the retry case captures it by reference: its second
    // enabling gets the note the first one left.
    auto note = LocalDumpsNote::notLooked;   // the run's, one run a case

    const Case cases[]
    {
        { "missing before",                      nothing,                                     nothing,                               false, 0 },
        { "there before, empty",                 [&] { return Registry::Key::createOrOpen (localDumps).has_value(); }, nothing,    true,  0 },
        // An earlier run that quit before its end left the product's key: a complete run now
        // must not leave LocalDumps behind empty.
        { "there before, only the product's key", [&] { return setValue (localDumpsKeyPath); },  nothing,                               false, 0 },
        { "only the product's key, and a value",  [&] { return setValue (localDumpsKeyPath) && setValue (localDumps); }, nothing,      true,  1 },
        { "only the product's key, another's made meanwhile", [&] { return setValue (localDumpsKeyPath); },
                                                  [&] { return Registry::Key::createOrOpen (otherProgram).has_value(); },         true,  0 },
        { "there before, with a value",          [&] { return setValue (localDumps); },       nothing,                               true,  1 },
        { "there before, another program's key", [&] { return Registry::Key::createOrOpen (otherProgram).has_value(); }, nothing, true, 0 },
        { "missing, a value set meanwhile",      nothing,                                     [&] { return setValue (localDumps); }, true,  1 },
        { "missing, a key made meanwhile",       nothing,                                     [&] { return Registry::Key::createOrOpen (otherProgram).has_value(); }, true, 0 },
        { "missing, enabled twice (a retry)",    nothing,                                     [&] { return enableCrashDumps (note); }, false, 0 },
    };

    for (const auto& c : cases)
    {
        // A leftover from the case before would change what this one starts from, so the whole
        // test stops here.
        ASSERT_FALSE (exists (localDumps)) << c.name;
        ASSERT_TRUE (c.before()) << c.name;

        note = LocalDumpsNote::notLooked;
        // Has to follow the case's setup, as the state found when enabling decides whether
        // LocalDumps may be removed later.
        ASSERT_TRUE (enableCrashDumps (note)) << c.name;
        ASSERT_TRUE (c.during()) << c.name;
        ASSERT_TRUE (disableCrashDumps (note)) << c.name;
        EXPECT_EQ (note, LocalDumpsNote::notLooked) << c.name << ": a later run looks again";

        // The product's key goes in every case, even where it was there before the run.
        EXPECT_FALSE (exists (localDumpsKeyPath)) << c.name;
        EXPECT_EQ (exists (localDumps), c.localDumpsStays) << c.name;

        if (c.localDumpsStays)
            EXPECT_EQ (Registry::readValues (localDumps)->size(), (size_t) c.valuesKept) << c.name;

        // The subkey goes before its parent, as a plain Windows registry delete refuses a key that
        // still has subkeys.
        if (exists (otherProgram))
            EXPECT_TRUE (Registry::deleteKey (otherProgram)) << c.name;

        // The result is ignored: where the run already removed LocalDumps, this delete fails as
        // expected.
        Registry::deleteKey (localDumps);
    }

    // Deleting a key that is not there fails and touches nothing.
    ASSERT_TRUE (Registry::Key::createOrOpen (localDumps).has_value());
    // LocalDumps exists here without the product's key, and the last case left the note at
    // notLooked. The failed call must not take the empty parent for one that its own run created.
    EXPECT_FALSE (disableCrashDumps (note));
    EXPECT_TRUE (exists (localDumps));
}

/*
 * Runs backupAndResetSettings() against real folders in the sandbox. A successful call renames the
 * product's documents folder to a sibling called ZAVO_FX2_BACKUP_ plus fourteen digits of local
 * time; a refused one returns an empty result and must leave the disk as it was. The tests build a
 * folder tree, take a snapshot, make the call and compare snapshots again. What the cases of a
 * loop share is the disk, so each case first deletes the documents root and builds its own tree.
 */
#include "ProductFolderFixture.h"
#include "common/Sandbox.h"
#include "product/ProductLocations.h"
#include "reset/BackupAndReset.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#if JUCE_WINDOWS
 #include <windows.h>
#else
 #include <unistd.h>
#endif

using namespace resetfixture;

using BackupAndReset = FreshProductFolders;

namespace
{
    // The parent of the maker folder. Deleting it takes the product folder, its backups and their
    // siblings away in one step.
    juce::File documentsRoot()  { return makerDocumentsFolder().getParentDirectory(); }

    // What an entry at the backup name may be; each is lost or merged by a rename that replaces.
    // Wine 8 answers CreateSymbolicLinkW with success and makes nothing, so the Windows
    // build has no link to try.
    enum class Blocker { file, emptyFolder, folderWithContent, danglingLink };

    // A failed ASSERT in here returns from this function only, not from the test that called it.
    // The caller therefore checks for itself that the entry exists, by asking for a snapshot that
    // is not empty.
    void makeBlocker (const juce::File& at, Blocker kind)
    {
        switch (kind)
        {
            case Blocker::file:              sandbox::writeBytes (at, "someone else's file"); break;
            case Blocker::emptyFolder:       ASSERT_TRUE (at.createDirectory().wasOk()); break;
            case Blocker::folderWithContent: sandbox::writeBytes (at.getChildFile ("keep.txt"), "keep"); break;
           #if JUCE_WINDOWS
            case Blocker::danglingLink:      FAIL() << "no links on Windows"; break;
           #else
            // symlink() does not need its target to exist. A test for existence that follows links
            // would call this name free, although an entry stands there.
            case Blocker::danglingLink:      ASSERT_EQ (::symlink ("nowhere/at/all", at.getFullPathName().toRawUTF8()), 0); break;
           #endif
        }
    }
}

//==============================================================================
TEST_F (BackupAndReset, WithoutTheFolderFailsAndTouchesNothing)
{
    // With makeSiblings false there is no documents root at all; with it true the maker folder
    // holds an archive and an older backup, but no product folder.
    struct Case { const char* name; bool makeSiblings; };
    const Case cases[] = { { "no documents folder at all", false },
                           { "maker folder with other entries", true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        documentsRoot().deleteRecursively();

        if (c.makeSiblings)
        {
            sandbox::writeBytes (makerDocumentsFolder().getChildFile ("ZAVO_LOG_20240101120000.zip"), "PK");
            makeProductFolder (makerDocumentsFolder().getChildFile ("ZAVO_FX2_BACKUP_20240101120000"));
        }

        const auto before = snapshot (documentsRoot());

        EXPECT_FALSE (backupAndResetSettings().has_value());
        EXPECT_EQ (snapshot (documentsRoot()), before);
        // The archive has a time stamp in its name too but is not counted as a backup; only the
        // older backup folder is, hence 1.
        EXPECT_EQ (c.makeSiblings ? 1 : 0, backupsIn (makerDocumentsFolder()).size());
    }
}

TEST_F (BackupAndReset, MovesTheWholeFolderToItsTimeStampedName)
{
    makeProductFolder (productDocumentsFolder);
    // These settings lie outside the documents folder. The comparison at the end shows that the
    // reset leaves them alone.
    const auto roaming = makeRoamingFolder (productSettingsFile, productAppDataFolder());

    const auto content = snapshot (productDocumentsFolder);
    const auto roamingBefore = snapshot (roaming);
    // Guards the comparison below: two snapshots with next to nothing in them would be equal
    // without proving much.
    ASSERT_GT (content.size(), 5u);

    const auto first = currentTimestamp();
    const auto backup = backupAndResetSettings();
    const auto last = currentTimestamp();

    ASSERT_TRUE (backup.has_value());
    EXPECT_FALSE (productDocumentsFolder.exists());
    EXPECT_EQ (backup->getParentDirectory(), makerDocumentsFolder());

    // The digits are the local time of the call, year first.
    const auto name = backup->getFileName();
    ASSERT_TRUE (isBackupName (name)) << name;
    const auto digits = name.getLastCharacters (14);
    // Stamps have a fixed width and run from year to second, so comparing them as text compares
    // times: 20250307090503 sorts before 20250307090504.
    EXPECT_TRUE (digits >= first && digits <= last) << digits << " not within " << first << ".." << last;

    // A rename, not a copy: names, sizes, bytes and times all as they were.
    EXPECT_EQ (snapshot (*backup), content);
    // The backup is the one entry left, so neither the old folder nor anything temporary remains
    // beside it.
    EXPECT_EQ (makerDocumentsFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);

    EXPECT_EQ (snapshot (roaming), roamingBefore);
}

TEST_F (BackupAndReset, NeverReplacesAnEntryAtTheBackupName)
{
    struct Case { const char* name; Blocker kind; };
    const Case cases[] = { { "a file, which a replacing move deletes", Blocker::file },
                           { "an empty folder, which rename(2) replaces", Blocker::emptyFolder },
                           { "a folder with content", Blocker::folderWithContent },
                          #if ! JUCE_WINDOWS
                           { "a link to nowhere", Blocker::danglingLink },
                          #endif
                         };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        documentsRoot().deleteRecursively();
        makeProductFolder (productDocumentsFolder);

        // Every name the call could take in the next seconds is taken.
        std::vector<std::pair<juce::File, std::vector<std::string>>> blockers;

        // The call picks its name from the clock while it runs. It has to fall within these
        // stamps, or it would find a free name and succeed.
        for (const auto& stamp : nextTimestamps())
        {
            const auto at = makerDocumentsFolder().getChildFile ("ZAVO_FX2_BACKUP_" + stamp);
            makeBlocker (at, c.kind);
            blockers.emplace_back (at, snapshot (at));
            // An empty snapshot would mean that no blocker was made, and the later comparison
            // would then hold for nothing.
            ASSERT_FALSE (blockers.back().second.empty());
        }

        const auto content = snapshot (productDocumentsFolder);

        EXPECT_FALSE (backupAndResetSettings().has_value());
        EXPECT_EQ (snapshot (productDocumentsFolder), content);

        for (const auto& [at, before] : blockers)
            EXPECT_EQ (snapshot (at), before) << at.getFileName();

        // As many backup names as blockers: the call did not sidestep to another backup name.
        EXPECT_EQ (backupsIn (makerDocumentsFolder()).size(), (int) blockers.size());
    }
}

TEST_F (BackupAndReset, ARefusedRenameLeavesTheFolderWhole)
{
    makeProductFolder (productDocumentsFolder);
    // Covers the maker folder, not only the product's, so that a half-made backup beside it would
    // show as well.
    const auto before = snapshot (makerDocumentsFolder());

    // Even root cannot rename inside a read-only mount.
    sandbox::ReadOnlyFolder readOnly (makerDocumentsFolder());

    if (! readOnly.isValid())
        GTEST_SKIP() << "this machine cannot mount a folder read-only over itself";

    EXPECT_FALSE (backupAndResetSettings().has_value());
    EXPECT_EQ (snapshot (makerDocumentsFolder()), before);
}

TEST_F (BackupAndReset, TwoBackupsInDifferentSecondsStandSideBySide)
{
    makeProductFolder (productDocumentsFolder, "first");
    const auto firstContent = snapshot (productDocumentsFolder);
    const auto first = backupAndResetSettings();
    ASSERT_TRUE (first.has_value());

    // The product creates its folder again, in a later second.
    const auto firstStamp = first->getFileName().getLastCharacters (14);
    // Names differ only by the second. Without this wait the second call could want the name of
    // the first backup and be refused; three seconds are ample for the clock to move on by one.
    ASSERT_TRUE (sandbox::pumpUntil ([&] { return currentTimestamp() != firstStamp; }, 3000));

    makeProductFolder (productDocumentsFolder, "second");
    const auto secondContent = snapshot (productDocumentsFolder);
    const auto second = backupAndResetSettings();
    ASSERT_TRUE (second.has_value());

    EXPECT_FALSE (productDocumentsFolder.exists());
    EXPECT_EQ (second->getParentDirectory(), first->getParentDirectory());
    EXPECT_NE (*second, *first);
    // Without the fourteen digits both names must be the same prefix.
    EXPECT_EQ (first->getFileName().dropLastCharacters (14), second->getFileName().dropLastCharacters (14));
    EXPECT_EQ (backupsIn (makerDocumentsFolder()).size(), 2);

    EXPECT_EQ (snapshot (*first), firstContent);
    EXPECT_EQ (snapshot (*second), secondContent);
    // The two contents have to differ, or the comparisons above could not tell one backup from the
    // other.
    EXPECT_NE (firstContent, secondContent);
}

TEST_F (BackupAndReset, OnlyARealFolderIsRenamedNeverALinkOrFileInItsPlace)
{
    // The user can put anything at the folder's name; what a link points to, or a file of
    // that name, is not the product's configuration, and nothing is renamed.
    const auto elsewhere = sandbox::home().getChildFile ("elsewhere");

    // make returns a bool because gtest's ASSERT macros need a function returning void; the loop
    // asserts the result instead.
    struct Case { const char* name; std::function<bool()> make; };
    const Case cases[] =
    {
        { "a file",                  [] { sandbox::writeBytes (productDocumentsFolder, "a file"); return true; } },
       #if ! JUCE_WINDOWS
        { "a link to another folder", [&] { return ::symlink (elsewhere.getFullPathName().toRawUTF8(),
                                                              productDocumentsFolder.getFullPathName().toRawUTF8()) == 0; } },
       #endif
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        documentsRoot().deleteRecursively();
        elsewhere.deleteRecursively();
        // The link leads to a complete product folder, so its content gives no reason to refuse:
        // only its being a link does.
        makeProductFolder (elsewhere);
        // The root was just deleted, and symlink() does not create missing parent folders.
        makerDocumentsFolder().createDirectory();
        ASSERT_TRUE (c.make());

        const auto before = snapshot (documentsRoot());
        // Both sides are recorded: renaming the link itself would change the documents root,
        // renaming what it points to would change this folder.
        const auto elsewhereBefore = snapshot (elsewhere);

        EXPECT_FALSE (backupAndResetSettings().has_value());
        EXPECT_EQ (snapshot (documentsRoot()), before);
        EXPECT_EQ (snapshot (elsewhere), elsewhereBefore);
        EXPECT_EQ (backupsIn (makerDocumentsFolder()).size(), 0);
    }
}

#if JUCE_WINDOWS
TEST_F (BackupAndReset, TheRenameWaitsForAMomentWhileAnotherProgramHoldsTheFolder)
{
    makeProductFolder (productDocumentsFolder);
    const auto content = snapshot (productDocumentsFolder);

    // Like a sync client: a handle on the folder that does not share delete keeps it from
    // being renamed until it is closed.
    const auto holder = CreateFileW (productDocumentsFolder.getFullPathName().toWideCharPointer(), FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    // CreateFileW opens a folder only with FILE_FLAG_BACKUP_SEMANTICS. Without a valid handle
    // nothing would block the rename, and the test would pass without any waiting.
    ASSERT_NE (holder, INVALID_HANDLE_VALUE);

    // The handle closes after about 700 ms while the call below is under way, so the call succeeds
    // only if it goes on trying that long.
    std::thread release ([holder] { std::this_thread::sleep_for (std::chrono::milliseconds (700)); CloseHandle (holder); });
    const auto backup = backupAndResetSettings();
    // Joined before the first ASSERT, which may return early: destroying a thread that is still
    // joinable ends the whole process.
    release.join();

    ASSERT_TRUE (backup.has_value());
    EXPECT_FALSE (productDocumentsFolder.exists());
    EXPECT_EQ (snapshot (*backup), content);
}
#endif

#include "common/HostPrograms.h"
#include "common/Sandbox.h"
#include "logging/InformationCollection.h"
#include "logging/LoggingEnablement.h"
#include "product/ProductLocations.h"
#include "lifetime/TemporaryFiles.h"
#include "platform/LinkSafeFiles.h"
#include "reset/BackupAndReset.h"
#include "zip/ZipBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#if JUCE_WINDOWS
 #include <windows.h>
#else
 #include <sys/socket.h>
 #include <sys/stat.h>
 #include <sys/sysmacros.h>
 #include <sys/un.h>
 #include <unistd.h>
#endif

/*  The clean-up and the collection work in folders that the user can change while this
    program runs with administrator rights. The clean-up cases swap a folder for a link
    once its entries have been listed (LinkSafe's test action runs there) and check that
    the folder the link points to keeps every file. The collection cases put into the
    product's folders what is no file a user made (FIFO, socket, device) and names that
    are not UTF-8.
*/

namespace
{
    const std::string secretBytes = "SECRET-only-for-the-administrator";

    /** A link of the kind this system lets every user make: a junction on Windows. */
    bool makeFolderLink (const juce::File& link, const juce::File& target)
    {
       #if JUCE_WINDOWS
        return sandbox::makeJunction (link, target);
       #else
        return sandbox::makeLink (link, target);
       #endif
    }

    /** A link to a folder as a user without administrator rights makes it: on Linux not
        root's (no link is followed, whoever made it, but the user's is the likely one).
    */
    bool makeUsersFolderLink (const juce::File& link, const juce::File& target)
    {
        link.getParentDirectory().createDirectory();

        if (! makeFolderLink (link, target))
            return false;

       #if ! JUCE_WINDOWS
        if (::geteuid() == 0 && ::lchown (link.getFullPathName().toRawUTF8(), 65534, 65534) != 0)
            return false;
       #endif

        return true;
    }

    /** Every file below folder with its bytes, sorted. */
    std::vector<std::pair<std::string, std::string>> contentOf (const juce::File& folder)
    {
        std::vector<std::pair<std::string, std::string>> files;

        for (const auto& f : folder.findChildFiles (juce::File::findFiles, true, "*"))
            files.emplace_back (f.getRelativePathFrom (folder).toStdString(), sandbox::readBytes (f));

        std::sort (files.begin(), files.end());
        return files;
    }

    class LinkSafety : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            home = sandbox::home();

            for (auto folder : { makerDocumentsFolder(), productAppDataFolder().getParentDirectory(), crashDumpFolder, rootLogFolder })
                folder.deleteRecursively (false);

            secretFolder = home.getChildFile ("private");
            secretFolder.deleteRecursively (false);
            sandbox::writeBytes (secretFolder.getChildFile ("keys.txt"), secretBytes);
            sandbox::writeBytes (secretFolder.getChildFile ("deeper/more.txt"), secretBytes);
            secretBefore = contentOf (secretFolder);
        }

        juce::File home, secretFolder;
        std::vector<std::pair<std::string, std::string>> secretBefore;
    };
}

//==============================================================================
TEST_F (LinkSafety, NothingIsReadWrittenOrRenamedBehindALinkOnTheWayWhoeverMadeIt)
{
    // Each case puts a user's link to the private folder on the way to a folder the
    // program works in, and runs the step that works there: it fails (or, for the
    // collection, stores the link as a link), and the private folder stays as it was.
    struct Case
    {
        const char* name;
        juce::File link;
        std::function<bool()> step;   // true when the step did its work
    };

    const auto collectsTheLinkOnly = [this]
    {
        std::vector<juce::String> stored;
        // (It reports the product's documents folder missing here, which is not the point.)
        collectProductLogs ([&] (const juce::File&, const juce::String& name) { stored.push_back (name); });
        const std::vector<juce::String> expected { folderPrefix (productAppDataFolder(), userProfileFolder()).dropLastCharacters (1) };
        EXPECT_EQ (stored, expected);

        ZipBuilder builder;
        collectProductLogs ([&] (const ProductEntry& e) { builder.addFound (e.root, e.found, 1, e.storedName); });
        home.getChildFile ("out.zip").deleteFile();
        EXPECT_TRUE (builder.writeToFile (home.getChildFile ("out.zip")));
        EXPECT_EQ (sandbox::readBytes (home.getChildFile ("out.zip")).find (secretBytes), std::string::npos);
        return false;
    };

    const Case cases[] =
    {
        { "the maker's roaming folder, above a collection root",
          productAppDataFolder().getParentDirectory(), collectsTheLinkOnly },

        { "the maker's documents folder, where the switch file goes",
          makerDocumentsFolder(), [] { return writeDebugJson().has_value(); } },

        { "the maker's documents folder, where the report goes",
          makerDocumentsFolder(), [] { return writeTextFile ("report", systemReportFileName).has_value(); } },

        { "the maker's documents folder, where the backup is made",
          makerDocumentsFolder(), [] { return backupAndResetSettings().has_value(); } },

        { "the product documents folder, where the clean-up removes the switch file",
          productDocumentsFolder, []
          {
              TemporaryFiles temporary;
              temporary.add (productDocumentsFolder.getChildFile ("keys.txt"), TemporaryFiles::Removal::file);
              temporary.add (productDocumentsFolder.getChildFile ("deeper"), TemporaryFiles::Removal::folderWithContent);
              return temporary.removeAll().empty();
          } },

        { "the root log folder, which the clean-up empties",
          rootLogFolder, [] { TemporaryFiles temporary; return enableDebugLogging (temporary) || productDocumentsFolder.getChildFile ("debug.json").exists(); } },
    };

    // Whoever made the link: a user, or an administrator (root on Linux; the tests on
    // Windows do not run elevated).
    for (const auto byAnAdministrator : { false, true })
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.name + juce::String (byAnAdministrator ? ", an administrator's link" : ", a user's link"));
            SetUp();
            productDocumentsFolder.deleteRecursively (false);
            secretFolder.getChildFile ("ZAVO_FX2").createDirectory();
            sandbox::writeBytes (secretFolder.getChildFile ("ZAVO_FX2/debug.json"), secretBytes);
            secretBefore = contentOf (secretFolder);

           #if JUCE_WINDOWS
            const auto linked = ! byAnAdministrator && makeUsersFolderLink (c.link, secretFolder);
           #else
            const auto linked = byAnAdministrator ? (c.link.getParentDirectory().createDirectory().wasOk() && makeFolderLink (c.link, secretFolder))
                                                  : makeUsersFolderLink (c.link, secretFolder);
           #endif

            if (! linked)
            {
                std::cout << "left out: this system makes no such links to folders" << std::endl;
                continue;
            }

            EXPECT_FALSE (c.step());
            EXPECT_EQ (contentOf (secretFolder), secretBefore);
            EXPECT_EQ (secretFolder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 3);
            c.link.deleteFile();
        }
    }
}

TEST_F (LinkSafety, ASecondNameOfAnotherFileAtTheSwitchFilesOrTheReportsNameKeepsThatFilesBytes)
{
    struct Case
    {
        const char* name;
        juce::File at;
        std::function<bool()> step;
    };

    const Case cases[] =
    {
        { "the switch file", productDocumentsFolder.getChildFile ("debug.json"), [] { return writeDebugJson().has_value(); } },
        { "the report", makerDocumentsFolder().getChildFile (systemReportFileName),
          [] { return writeTextFile ("report\n", systemReportFileName).has_value(); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SetUp();
        ASSERT_TRUE (c.at.getParentDirectory().createDirectory().wasOk());

       #if JUCE_WINDOWS
        const auto linked = CreateHardLinkW (c.at.getFullPathName().toWideCharPointer(),
                                             secretFolder.getChildFile ("keys.txt").getFullPathName().toWideCharPointer(), nullptr) != 0;
       #else
        const auto linked = ::link (secretFolder.getChildFile ("keys.txt").getFullPathName().toRawUTF8(), c.at.getFullPathName().toRawUTF8()) == 0;
       #endif

        if (! linked)
            GTEST_SKIP() << "this system makes no hard links";

        EXPECT_TRUE (c.step());
        EXPECT_NE (sandbox::readBytes (c.at), secretBytes);
        EXPECT_EQ (contentOf (secretFolder), secretBefore);
    }
}

TEST_F (LinkSafety, TheCleanUpNeverDeletesThroughAFolderSwappedForALink)
{
    struct Case { const char* name; juce::String swappedFolder; };
    const Case cases[] =
    {
        { "the root log folder, once it has been listed",      "" },
        { "a folder inside it, once it has been listed",       "sub" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SetUp();
        rootLogFolder.deleteRecursively (false);
        home.getChildFile ("moved-away").deleteRecursively (false);

        // The same names as in the secret folder, as an attacker would choose them.
        for (const auto& folder : { rootLogFolder, rootLogFolder.getChildFile ("sub") })
        {
            sandbox::writeBytes (folder.getChildFile ("keys.txt"), "log");
            sandbox::writeBytes (folder.getChildFile ("deeper/more.txt"), "log");
        }

        const auto swapped = c.swappedFolder.isEmpty() ? rootLogFolder : rootLogFolder.getChildFile (c.swappedFolder);
        bool didSwap = false;

        const LinkSafe::TestAction swapOnce = [&] (LinkSafe::Moment moment, const juce::File& folder)
        {
            if (moment != LinkSafe::Moment::beforeRemove || folder != swapped || didSwap)
                return;

            didSwap = true;

            // Where the system lets nobody rename a folder that is being deleted, the swap
            // fails, which is as safe.
            if (swapped.moveFileTo (home.getChildFile ("moved-away")))
                EXPECT_TRUE (makeFolderLink (swapped, secretFolder));
        };

        LinkSafe::removeFolderWithContent (LinkSafe::rootOf (rootLogFolder.getParentDirectory()), rootLogFolder, swapOnce);

        EXPECT_TRUE (didSwap);
        EXPECT_EQ (contentOf (secretFolder), secretBefore);
    }
}

TEST_F (LinkSafety, AnItemIsRemovedOnlyFromTheFolderThatHeldItWhenItWasListed)
{
    using Removal = TemporaryFiles::Removal;
    enum class Swap { none, noneInAFolderReachedThroughALink, linkToAnotherFolder, anotherRealFolder, nothingInItsPlace };

    struct Case { const char* name; Removal kind; const char* itemName; Swap swap; };
    const Case cases[] =
    {
        { "a file, folder unchanged",                        Removal::file,              "keys.txt", Swap::none },
        { "a folder with content, folder unchanged",         Removal::folderWithContent, "deeper",   Swap::none },
        { "an empty folder, folder unchanged",               Removal::folderIfEmpty,     "empty",    Swap::none },
        { "a file, the folder's path a link all along",      Removal::file,              "keys.txt", Swap::noneInAFolderReachedThroughALink },
        { "an empty folder, the folder's path a link all along", Removal::folderIfEmpty, "empty",    Swap::noneInAFolderReachedThroughALink },
        { "a folder with content, the folder's path a link all along", Removal::folderWithContent, "deeper", Swap::noneInAFolderReachedThroughALink },
        { "a file, folder swapped for a link",               Removal::file,              "keys.txt", Swap::linkToAnotherFolder },
        { "a folder with content, folder swapped for a link", Removal::folderWithContent, "deeper",  Swap::linkToAnotherFolder },
        { "an empty folder, folder swapped for a link",      Removal::folderIfEmpty,     "empty",    Swap::linkToAnotherFolder },
        { "a file, folder replaced by another",              Removal::file,              "keys.txt", Swap::anotherRealFolder },
        { "a folder with content, folder replaced by another", Removal::folderWithContent, "deeper", Swap::anotherRealFolder },
        { "an empty folder, folder replaced by another",     Removal::folderIfEmpty,     "empty",    Swap::anotherRealFolder },

        // The item may well be where its folder went: it is not counted as removed.
        { "a file, folder moved away",                       Removal::file,              "keys.txt", Swap::nothingInItsPlace },
        { "a folder with content, folder moved away",        Removal::folderWithContent, "deeper",   Swap::nothingInItsPlace },
        { "an empty folder, folder moved away",              Removal::folderIfEmpty,     "empty",    Swap::nothingInItsPlace },
    };

    // The holding folder stands for the product documents folder, the items for the switch
    // file and what the run made there; the other folder holds the same names.
    const auto holder = home.getChildFile ("holder");
    const auto movedAway = home.getChildFile ("holder-moved-away");
    const auto linkedTo = home.getChildFile ("holder-linked-to");

    const auto fill = [] (const juce::File& folder, const std::string& text)
    {
        sandbox::writeBytes (folder.getChildFile ("keys.txt"), text);
        sandbox::writeBytes (folder.getChildFile ("deeper/more.txt"), text);
        folder.getChildFile ("empty").createDirectory();
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SetUp();
        secretFolder.getChildFile ("empty").createDirectory();

        for (const auto& f : { holder, movedAway, linkedTo })
        {
            f.deleteFile();
            f.deleteRecursively (false);
        }

        if (c.swap == Swap::noneInAFolderReachedThroughALink)
        {
            linkedTo.createDirectory();

            if (! makeFolderLink (holder, linkedTo))
            {
                std::cout << "left out: this system makes no links to folders" << std::endl;
                continue;
            }
        }

        fill (holder, "ours");
        const auto item = holder.getChildFile (c.itemName);

        TemporaryFiles temporary;
        temporary.add (item, c.kind);

        auto other = secretFolder;

        const auto swapped = c.swap == Swap::linkToAnotherFolder || c.swap == Swap::anotherRealFolder
                              || c.swap == Swap::nothingInItsPlace;

        if (swapped)
        {
            ASSERT_TRUE (holder.moveFileTo (movedAway));

            if (c.swap == Swap::linkToAnotherFolder)
            {
                if (! makeFolderLink (holder, secretFolder))
                {
                    std::cout << "left out: this system makes no links to folders" << std::endl;
                    continue;
                }
            }
            else if (c.swap == Swap::anotherRealFolder)
            {
                fill (holder, "someone else's");
                other = holder;
            }
        }

        const auto before = contentOf (other);
        const auto failed = temporary.removeAll();

        // A folder reached through a link is one nothing is removed from, whoever made the
        // link: the item fails, and everything behind the link stays.
        if (c.swap == Swap::noneInAFolderReachedThroughALink)
        {
            EXPECT_EQ (failed.size(), 1u);
            EXPECT_TRUE (item.exists());
            EXPECT_EQ (contentOf (linkedTo).size(), 2u);
            continue;
        }

        if (! swapped)
        {
            EXPECT_TRUE (failed.empty());
            EXPECT_FALSE (item.exists());
            EXPECT_TRUE (holder.getChildFile ("keys.txt").existsAsFile() || c.kind == Removal::file);
            continue;
        }

        // The item fails and stays listed, as one that cannot be removed; the other folder
        // keeps everything, its empty folder included.
        const std::vector<TemporaryFiles::Item> expected { { item, c.kind } };
        EXPECT_EQ (failed, expected);
        EXPECT_EQ (temporary.getItems(), expected);
        EXPECT_EQ (contentOf (other), before);
        EXPECT_TRUE (other.getChildFile ("empty").isDirectory());
        EXPECT_TRUE (movedAway.getChildFile (c.itemName).exists()) << "the original item was not looked for elsewhere";
    }

    holder.deleteFile();
}

//==============================================================================
namespace
{
    /** Swaps two folders' places, as a user's loop of renames would. */
    void swapFolders (const juce::File& a, const juce::File& b)
    {
        const auto aside = a.getSiblingFile (a.getFileName() + "-aside");
        ASSERT_TRUE (a.moveFileTo (aside));
        ASSERT_TRUE (b.moveFileTo (a));
        ASSERT_TRUE (aside.moveFileTo (b));
    }

    /** The stored names that a collection gives. */
    std::vector<juce::String> collectedNames (const LinkSafe::Root* logFolder)
    {
        std::vector<juce::String> names;
        collectProductLogs ([&] (const ProductEntry& e) { names.push_back (e.storedName.isEmpty() ? e.file.getFileName() : e.storedName); },
                            {}, logFolder);
        return names;
    }
}

TEST_F (LinkSafety, AFolderRenamedIntoThePlaceOfTheRootLogFolderIsNeitherReadNorRemoved)
{
    productAppDataFolder().createDirectory();

    TemporaryFiles temporary;
    HeldFolders held;
    ASSERT_TRUE (enableDebugLogging (temporary, &held));
    ASSERT_TRUE (rootLogFolder.isDirectory());
    sandbox::writeBytes (rootLogFolder.getChildFile ("debug.log"), "the product's log");

    const auto names = collectedNames (&held.rootLog);
    EXPECT_NE (std::find (names.begin(), names.end(), "debug.log"), names.end());

    // The folder the run made renamed aside, and a private one renamed into its place.
    const auto aside = home.getChildFile ("cvlog-aside");
    ASSERT_TRUE (rootLogFolder.moveFileTo (aside));
    sandbox::writeBytes (secretFolder.getChildFile ("debug.log"), secretBytes);
    ASSERT_TRUE (secretFolder.moveFileTo (rootLogFolder));
    const auto privateBefore = contentOf (rootLogFolder);

    const auto namesNow = collectedNames (&held.rootLog);
    EXPECT_EQ (std::find (namesNow.begin(), namesNow.end(), "debug.log"), namesNow.end());

    // The clean-up removes the switch file and reports the log folder; the private
    // folder keeps everything.
    const auto failed = temporary.removeAll();
    ASSERT_EQ (failed.size(), 1u);
    EXPECT_EQ (failed[0].file, rootLogFolder);
    EXPECT_EQ (contentOf (rootLogFolder), privateBefore);
    EXPECT_FALSE (productDocumentsFolder.getChildFile ("debug.json").exists());

    // Back in its place, the folder the run made goes.
    ASSERT_TRUE (rootLogFolder.moveFileTo (secretFolder));
    ASSERT_TRUE (aside.moveFileTo (rootLogFolder));
    EXPECT_TRUE (temporary.removeAll().empty());
    EXPECT_FALSE (rootLogFolder.exists());
}

TEST_F (LinkSafety, TheProductFolderSwappedWithASiblingDuringTheRunTouchesNothingOutsideIt)
{
    // The swap comes at each moment the run used to look the folder up by its path
    // again: as the switch file's listing is confirmed, and at the clean-up.
    const auto sibling = productDocumentsFolder.getSiblingFile (productDocumentsFolder.getFileName() + "-sibling");
    sandbox::writeBytes (sibling.getChildFile ("debug.json"), "the sibling's own");
    sandbox::writeBytes (sibling.getChildFile ("notes.txt"), "notes");
    ASSERT_TRUE (productDocumentsFolder.createDirectory().wasOk());
    const auto siblingBefore = contentOf (sibling);

    TemporaryFiles temporary;
    temporary.setActionBeforeConfirming ([&] (const TemporaryFiles::Item& item)
    {
        if (item.file.getFileName() == "debug.json")
            swapFolders (productDocumentsFolder, sibling);
    });

    HeldFolders held;
    ASSERT_TRUE (writeDebugJson (&temporary, &held).has_value());
    temporary.setActionBeforeConfirming ({});
    productAppDataFolder().createDirectory();

    const auto collectedFromTheProductFolder = [&]
    {
        std::vector<juce::String> names;
        const auto collected = collectProductLogs ([&] (const ProductEntry& e) { names.push_back (e.storedName); },
                                                   {}, nullptr, &held.productDocuments);
        const auto prefix = folderPrefix (productDocumentsFolder, userProfileFolder());
        const auto fromIt = std::count_if (names.begin(), names.end(), [&] (const juce::String& n) { return n.startsWith (prefix); });
        return std::make_pair (collected, fromIt);
    };

    // The sibling now stands at the product folder's path: nothing in it is collected or removed.
    EXPECT_EQ (contentOf (productDocumentsFolder), siblingBefore);
    EXPECT_EQ (collectedFromTheProductFolder(), std::make_pair (false, (std::ptrdiff_t) 0));
    EXPECT_EQ (temporary.removeAll().size(), 1u);
    EXPECT_EQ (contentOf (productDocumentsFolder), siblingBefore);

    // Swapped back, its own switch file is collected, and then it goes, and only that.
    swapFolders (productDocumentsFolder, sibling);
    EXPECT_EQ (collectedFromTheProductFolder(), std::make_pair (true, (std::ptrdiff_t) 1));
    EXPECT_TRUE (temporary.removeAll().empty());
    EXPECT_FALSE (productDocumentsFolder.getChildFile ("debug.json").exists());
    EXPECT_EQ (contentOf (sibling), siblingBefore);
}

TEST_F (LinkSafety, AnEntryThatCannotBeRemovedDoesNotStopTheRestOfTheCleanUp)
{
   #if JUCE_WINDOWS
    GTEST_SKIP() << "a Windows process mounts no folder here; a volume mounted in a folder is a junction, removed as a link";
   #else
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can mount a folder";

    TemporaryFiles temporary;
    ASSERT_TRUE (enableDebugLogging (temporary));

    for (int i = 0; i < 300; ++i)
        sandbox::writeBytes (rootLogFolder.getChildFile ("file" + juce::String (i) + ".log"), "x");

    // A folder of another mount inside: it cannot be removed, and what is mounted there
    // is not the log folder's to empty.
    const auto mounted = home.getChildFile ("mounted-elsewhere");
    sandbox::writeBytes (mounted.getChildFile ("kept.txt"), "kept");
    const auto mountPoint = rootLogFolder.getChildFile ("mnt");
    ASSERT_TRUE (mountPoint.createDirectory().wasOk());

    if (sandbox::run ({ "mount", "--bind", mounted.getFullPathName(), mountPoint.getFullPathName() }).exitCode != 0)
        GTEST_SKIP() << "this machine cannot mount a folder";

    const auto failed = temporary.removeAll();
    const auto left = rootLogFolder.findChildFiles (juce::File::findFilesAndDirectories, false, "*");
    sandbox::run ({ "umount", mountPoint.getFullPathName() });

    ASSERT_EQ (failed.size(), 1u);
    EXPECT_EQ (failed[0].file, rootLogFolder);
    ASSERT_EQ (left.size(), 1);
    EXPECT_EQ (left[0], mountPoint);
    EXPECT_EQ (sandbox::readBytes (mounted.getChildFile ("kept.txt")), "kept");
   #endif
}

TEST_F (LinkSafety, FoldersMadeInTheHomeBelongToItsOwner)
{
   #if JUCE_WINDOWS
    GTEST_SKIP() << "on Windows a folder made in the profile inherits the user's rights";
   #else
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root makes folders that another user owns";

    // The program runs as root for a user whose home it is.
    makerDocumentsFolder().getParentDirectory().deleteRecursively (false);
    ASSERT_EQ (::chown (home.getFullPathName().toRawUTF8(), 65534, 65534), 0);

    TemporaryFiles temporary;
    const auto enabled = enableDebugLogging (temporary);
    ::chown (home.getFullPathName().toRawUTF8(), 0, 0);
    ASSERT_TRUE (enabled);

    for (const auto& folder : { makerDocumentsFolder().getParentDirectory(), makerDocumentsFolder(), productDocumentsFolder, rootLogFolder })
    {
        struct stat st {};
        ASSERT_EQ (::stat (folder.getFullPathName().toRawUTF8(), &st), 0) << folder.getFullPathName();
        EXPECT_EQ (st.st_uid, 65534u) << folder.getFullPathName();
        EXPECT_EQ (st.st_gid, 65534u) << folder.getFullPathName();
    }

    EXPECT_TRUE (temporary.removeAll().empty());
   #endif
}

TEST_F (LinkSafety, AFileTheUserCouldNotReadIsNotZipped)
{
   #if JUCE_WINDOWS
    GTEST_SKIP() << "the layer's own cases show it on Windows (LinkSafeFiles.OnlyAFileTheSignedInUserCouldReadIsRead)";
   #else
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root makes files that the signed-in user cannot read";

    // The program runs as root for the home folder's owner, nobody here. Into the product
    // folder go a file of the user's, a root-only file moved in from elsewhere, and a
    // second name of a root-only file.
    sandbox::writeBytes (productAppDataFolder().getChildFile ("state.xml"), "<state/>");
    sandbox::writeBytes (productDocumentsFolder.getChildFile ("mine.txt"), "the user's");
    const auto path = [] (const juce::File& f) { return f.getFullPathName().toRawUTF8(); };
    ASSERT_EQ (::chown (path (productDocumentsFolder.getChildFile ("mine.txt")), 65534, 65534), 0);
    ASSERT_EQ (::chmod (path (productDocumentsFolder.getChildFile ("mine.txt")), 0600), 0);

    for (const auto* name : { "keys.txt", "deeper/more.txt" })
        ASSERT_EQ (::chmod (path (secretFolder.getChildFile (name)), 0600), 0);

    ASSERT_TRUE (secretFolder.getChildFile ("keys.txt").moveFileTo (productDocumentsFolder.getChildFile ("moved-in.txt")));
    ASSERT_EQ (::link (path (secretFolder.getChildFile ("deeper/more.txt")), path (productDocumentsFolder.getChildFile ("second-name.txt"))), 0);
    ASSERT_EQ (::chown (path (home), 65534, 65534), 0);

    ZipBuilder builder;
    const auto collected = collectProductLogs ([&] (const ProductEntry& e) { builder.addFound (e.root, e.found, 1, e.storedName); });
    const auto zip = home.getChildFile ("out.zip");
    const auto written = builder.writeToFile (zip);
    ::chown (path (home), 0, 0);

    ASSERT_TRUE (collected);
    ASSERT_TRUE (written);
    const auto bytes = sandbox::readBytes (zip);
    EXPECT_NE (bytes.find ("Documents-Corvantis-ZAVO_FX2/mine.txt"), std::string::npos);
    EXPECT_EQ (bytes.find ("moved-in.txt"), std::string::npos);
    EXPECT_EQ (bytes.find ("second-name.txt"), std::string::npos);
    EXPECT_EQ (bytes.find (secretBytes), std::string::npos);
   #endif
}

TEST_F (LinkSafety, ALinkInWhatIsDeletedIsRemovedAsALink)
{
    sandbox::writeBytes (rootLogFolder.getChildFile ("debug.log"), "log");
    const auto linkToFolder = rootLogFolder.getChildFile ("sub/to-private");
    rootLogFolder.getChildFile ("sub").createDirectory();

    if (! makeFolderLink (linkToFolder, secretFolder))
        GTEST_SKIP() << "this system makes no links to folders";

    TemporaryFiles temporary;
    temporary.add (rootLogFolder, TemporaryFiles::Removal::folderWithContent);
    EXPECT_TRUE (temporary.removeAll().empty());
    EXPECT_FALSE (rootLogFolder.exists());
    EXPECT_EQ (contentOf (secretFolder), secretBefore);

    // A link in the item's own place: the link goes, as a file item, a folder item or an
    // empty folder made by the run; what it points to stays.
    using Removal = TemporaryFiles::Removal;

    for (const auto kind : { Removal::file, Removal::folderWithContent, Removal::folderIfEmpty })
    {
        const auto item = home.getChildFile ("item-link");
        item.deleteFile();
        ASSERT_TRUE (makeFolderLink (item, secretFolder));

        TemporaryFiles list;
        list.add (item, kind);
        list.removeAll();

        if (kind != Removal::folderIfEmpty)
            EXPECT_FALSE (item.exists() || item.isSymbolicLink()) << (int) kind;

        EXPECT_EQ (contentOf (secretFolder), secretBefore) << (int) kind;
        item.deleteFile();
    }
}

//==============================================================================
#if ! JUCE_WINDOWS
TEST_F (LinkSafety, FifosSocketsAndDevicesAreNotCollectedAndDoNotBlockTheExport)
{
    const auto folder = productDocumentsFolder.getChildFile ("sub");
    sandbox::writeBytes (productAppDataFolder().getChildFile ("a.txt"), "a");
    sandbox::writeBytes (folder.getChildFile ("preset.xml"), "<preset/>");

    const auto fifo = folder.getChildFile ("pipe");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0666), 0);

    // A socket is bound by its path, which must fit sun_path; a long TMPDIR leaves that row out.
    const auto socketFile = folder.getChildFile ("socket");
    const auto s = ::socket (AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE (s, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;

    if ((size_t) socketFile.getFullPathName().getNumBytesAsUTF8() < sizeof (address.sun_path))
    {
        std::strncpy (address.sun_path, socketFile.getFullPathName().toRawUTF8(), sizeof (address.sun_path) - 1);
        ASSERT_EQ (::bind (s, reinterpret_cast<sockaddr*> (&address), sizeof (address)), 0);
    }
    else
    {
        std::cout << "no socket made (its path is too long for a socket address)" << std::endl;
    }

    // A device node needs the right to make one (root in CI); elsewhere that row is left out.
    const auto device = folder.getChildFile ("null-device");
    const auto haveDevice = ::mknod (device.getFullPathName().toRawUTF8(), S_IFCHR | 0666, makedev (1, 3)) == 0;

    if (! haveDevice)
        std::cout << "no device node made (needs the right to): only the FIFO and the socket are tried" << std::endl;

    juce::StringArray names;
    ZipBuilder builder;

    ASSERT_TRUE (collectProductLogs ([&] (const ProductEntry& e)
    {
        names.add (e.storedName);
        builder.addFound (e.root, e.found, 1, e.storedName);
    }));

    ::close (s);

    names.sort (false);
    EXPECT_EQ (names, juce::StringArray ({ ".config-Corvantis-ZAVO_FX2/a.txt", "Documents-Corvantis-ZAVO_FX2/sub/preset.xml" }));

    const auto target = makerDocumentsFolder().getChildFile ("out.zip");
    EXPECT_TRUE (builder.writeToFile (target)) << builder.getLastError();
}
#endif

TEST_F (LinkSafety, NamesThatAreNotUtf8AreStoredEscapedWithTheRealContent)
{
   #if JUCE_WINDOWS
    GTEST_SKIP() << "Windows names are UTF-16: every one has a UTF-8 form";
   #else
    struct Case { std::string name; std::string stored; };
    const Case cases[] =
    {
        { "caf\xe9.txt",         "caf%E9.txt" },
        { "100%\xff.log",        "100%25%FF.log" },      // '%' is escaped too where a name has bad bytes
        { "50%.txt",             "50%.txt" },            // a valid name stays as it is
        { "d\xe9j\xe0/x.txt",    "d%E9j%E0/x.txt" },     // a folder's name too
        { "\xc3\xa9t\xc3\xa9",   "\xc3\xa9t\xc3\xa9" },  // valid UTF-8
        { "half\xc3.txt",        "half%C3.txt" },        // a sequence cut short
        { "over\xc0\xaf.txt",    "over%C0%AF.txt" },     // an overlong form
    };

    sandbox::writeBytes (productAppDataFolder().getChildFile ("a.txt"), "a");
    const auto documents = productDocumentsFolder.getFullPathName().toStdString();
    productDocumentsFolder.createDirectory();

    for (const auto& c : cases)
    {
        const auto path = documents + "/" + c.name;
        const auto slash = c.name.find ('/');

        if (slash != std::string::npos)
            ASSERT_EQ (::mkdir ((documents + "/" + c.name.substr (0, slash)).c_str(), 0777), 0);

        auto* f = std::fopen (path.c_str(), "wb");
        ASSERT_NE (f, nullptr);
        std::fputs (("content of " + c.stored).c_str(), f);
        std::fclose (f);
    }

    ZipBuilder builder;
    ASSERT_TRUE (collectProductLogs ([&] (const ProductEntry& e) { builder.addFound (e.root, e.found, 1, e.storedName); }));

    const auto target = makerDocumentsFolder().getChildFile ("names.zip");
    ASSERT_TRUE (builder.writeToFile (target)) << builder.getLastError();

    // Python's reader: every name, and the content that was written under the real name.
    const auto script = "import sys, zipfile\n"
                        "z = zipfile.ZipFile(sys.argv[1])\n"
                        "for i in z.infolist():\n"
                        "    sys.stdout.buffer.write(i.filename.encode('utf-8') + b'\\t' + z.read(i) + b'\\n')\n";
    const auto result = sandbox::runOnHost ({ "python3", "-c", script, sandbox::hostPath (target) });
    ASSERT_EQ (result.exitCode, 0) << result.output;

    for (const auto& c : cases)
    {
        const auto line = "Documents-Corvantis-ZAVO_FX2/" + c.stored + "\tcontent of " + c.stored + "\n";
        EXPECT_NE (result.output.find (line), std::string::npos) << c.stored << "\n" << result.output;
    }
   #endif
}

TEST_F (LinkSafety, TheWalkNoticesAStopRequestBetweenEntries)
{
    constexpr int numFiles = 2000;
    sandbox::writeBytes (productAppDataFolder().getChildFile ("a.txt"), "a");

    for (int i = 0; i < numFiles; ++i)
        sandbox::writeBytes (productDocumentsFolder.getChildFile ("d" + juce::String (i / 100)).getChildFile (juce::String (i)), "x");

    int entries = 0, asked = 0;

    const auto stopAt = [&] (int calls)
    {
        entries = 0;
        asked = 0;
        return collectProductLogs ([&] (const juce::File&, const juce::String&) { ++entries; },
                                   [&] { return ++asked > calls; });
    };

    EXPECT_TRUE (stopAt (1 << 30));
    EXPECT_EQ (entries, numFiles + 1);
    EXPECT_GT (asked, numFiles);

    EXPECT_FALSE (stopAt (500));
    EXPECT_LE (entries, 501);
    EXPECT_EQ (asked, 501) << "asked once more, then no more";
}

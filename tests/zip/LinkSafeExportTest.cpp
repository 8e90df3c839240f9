#include "common/HostPrograms.h"
#include "common/Sandbox.h"
#include "platform/LinkSafeFiles.h"
#include "zip/StagedFile.h"
#include "zip/ZipBuilder.h"

#include <gtest/gtest.h>

#include <iostream>
#include <thread>

#if JUCE_WINDOWS
 #include <windows.h>
#else
 #include <sys/socket.h>
 #include <sys/stat.h>
 #include <sys/un.h>
 #include <unistd.h>
#endif

/*  The export runs with administrator rights over folders the user can change. These
    tests swap an entry between its registration and the moment the export opens it
    (LinkSafe's test action runs there) and check that nothing outside the folder the
    entry was found in is read: the "secret" is a file outside that folder, and its bytes
    must not reach an archive. As root everything is readable, so that is what counts,
    not a permission.
*/

namespace
{
    const std::string secretBytes = "SECRET-0123456789-only-for-the-administrator";

    /** An action that runs swap once for the entry at file, just before the export opens it. */
    LinkSafe::TestAction swapBeforeOpen (const juce::File& file, std::function<void()> swap)
    {
        return [file, swap, done = std::make_shared<bool> (false)] (LinkSafe::Moment moment, const juce::File& f)
        {
            if (moment == LinkSafe::Moment::beforeOpen && f == file && ! *done)
            {
                *done = true;
                swap();
            }
        };
    }

    class LinkSafeExport : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            base = sandbox::home().getChildFile ("link-safe");
            base.deleteRecursively();
            in = base.getChildFile ("collected");
            out = base.getChildFile ("out");
            secret = base.getChildFile ("secret.txt");
            secretFolder = base.getChildFile ("private");
            ASSERT_TRUE (out.createDirectory());
            sandbox::writeBytes (secret, secretBytes);
            sandbox::writeBytes (secretFolder.getChildFile ("sub").getChildFile ("log.txt"), secretBytes);
            sandbox::writeBytes (in.getChildFile ("sub").getChildFile ("log.txt"), "the product's own log");
            sandbox::writeBytes (in.getChildFile ("first.txt"), "first entry");
            target = out.getChildFile ("ZAVO_LOG_1.zip");
        }

        /** Nothing at all in the output folder: no archive, no temporary file. */
        void expectNothingWritten()
        {
            EXPECT_EQ (out.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 0);
            EXPECT_EQ (out.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 0);
        }

        juce::File base, in, out, secret, secretFolder, target;
    };
}

//==============================================================================
TEST_F (LinkSafeExport, AnEntrySwappedAfterRegistrationIsNeverReadFromWhatWasPutInItsPlace)
{
    // A swap below the folder the entries were found in fails the export. That folder
    // itself is held for the whole export: swapped, it is still the one read from.
    struct Case
    {
        const char* name;
        std::function<void (const juce::File& entry)> swap;
        enum { nothing, symbolicLinks, junctions } needs = symbolicLinks;   // Wine 8 makes neither
        bool readsTheHeldFolder = false;
    };

    const auto log = in.getChildFile ("sub").getChildFile ("log.txt");

    const std::vector<Case> cases
    {
        { "the file replaced by a link to a file outside",
          [this] (const juce::File& entry) { entry.deleteFile(); ASSERT_TRUE (sandbox::makeLink (entry, secret)); } },

        { "a folder on its way replaced by a link to a folder outside",
          [this] (const juce::File& entry)
          {
              const auto folder = entry.getParentDirectory();
              ASSERT_TRUE (folder.moveFileTo (in.getChildFile ("moved-away")));
              ASSERT_TRUE (sandbox::makeLink (folder, secretFolder.getChildFile ("sub")));
          } },

        { "the folder it was found in replaced by a link to a folder outside",
          [this] (const juce::File&)
          {
              ASSERT_TRUE (in.moveFileTo (base.getChildFile ("moved-away")));
              ASSERT_TRUE (sandbox::makeLink (in, secretFolder));
          }, Case::symbolicLinks, true },

        // Not a link at all, but the folder is no longer the one the entry was found in.
        { "the folder it was found in replaced by another folder",
          [this] (const juce::File&)
          {
              ASSERT_TRUE (in.moveFileTo (base.getChildFile ("moved-away")));
              ASSERT_TRUE (secretFolder.moveFileTo (in));
          }, Case::nothing, true },

       #if ! JUCE_WINDOWS
        // Opening a FIFO for reading waits for a writer; the export must neither wait nor read.
        { "the file replaced by a FIFO",
          [] (const juce::File& entry)
          {
              entry.deleteFile();
              ASSERT_EQ (::mkfifo (entry.getFullPathName().toRawUTF8(), 0666), 0);
          }, Case::nothing },
       #else
        // Junctions, which any Windows user may make, in place of folders.
        { "a folder on its way replaced by a junction to a folder outside",
          [this] (const juce::File& entry)
          {
              const auto folder = entry.getParentDirectory();
              ASSERT_TRUE (folder.moveFileTo (in.getChildFile ("moved-away")));
              ASSERT_TRUE (sandbox::makeJunction (folder, secretFolder.getChildFile ("sub")));
          }, Case::junctions },

        { "the folder it was found in replaced by a junction to a folder outside",
          [this] (const juce::File&)
          {
              ASSERT_TRUE (in.moveFileTo (base.getChildFile ("moved-away")));
              ASSERT_TRUE (sandbox::makeJunction (in, secretFolder));
          }, Case::junctions, true },
       #endif
    };

   #if JUCE_WINDOWS
    const auto linksWork = [this] { const auto probe = base.getChildFile ("probe"); const auto ok = sandbox::makeLink (probe, secret); probe.deleteFile(); return ok; }();
    const auto junctionsWork = [this] { const auto probe = base.getChildFile ("probe"); const auto ok = sandbox::makeJunction (probe, secretFolder); probe.deleteFile(); return ok; }();
   #else
    const auto linksWork = true, junctionsWork = false;
   #endif

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        if ((c.needs == Case::symbolicLinks && ! linksWork) || (c.needs == Case::junctions && ! junctionsWork))
        {
            std::cout << "left out (this system cannot make the link): " << c.name << std::endl;
            continue;
        }

        SetUp();

        ZipBuilder builder;
        builder.addFile (in.getChildFile ("first.txt"), 1, "first.txt", in);
        builder.addFile (log, 1, "sub/log.txt", in);

        builder.setTestAction (swapBeforeOpen (log, [&] { c.swap (log); }));

        if (c.readsTheHeldFolder)
        {
            ASSERT_TRUE (builder.writeToFile (target)) << builder.getLastError();

            juce::ZipFile zip (target);
            const auto* entry = zip.getEntry ("sub/log.txt");
            ASSERT_NE (entry, nullptr);
            const std::unique_ptr<juce::InputStream> stream (zip.createStreamForEntry (*entry));
            ASSERT_NE (stream, nullptr);
            EXPECT_EQ (stream->readEntireStreamAsString(), "the product's own log");
        }
        else
        {
            EXPECT_FALSE (builder.writeToFile (target));
            EXPECT_TRUE (builder.getLastError().isNotEmpty());
            expectNothingWritten();
        }

        // The secret is where it was, whole.
        EXPECT_EQ (sandbox::readBytes (secret), secretBytes);
    }
}

TEST_F (LinkSafeExport, ALinkThatWasThereAtRegistrationIsStoredAsALinkNotFollowed)
{
   #if JUCE_WINDOWS
    const auto link = in.getChildFile ("junction");

    if (! sandbox::makeJunction (link, secretFolder))
        GTEST_SKIP() << "this system makes no junctions";
   #else
    const auto link = in.getChildFile ("to-secret");
    ASSERT_TRUE (sandbox::makeLink (link, secret));
   #endif

    ZipBuilder builder;
    builder.addFile (in.getChildFile ("first.txt"), 1, "first.txt", in);
    builder.addFile (link, 1, "link", in);
    ASSERT_TRUE (builder.writeToFile (target)) << builder.getLastError();

    // A reader sees a link: the Unix link mode, and the target with "/" as its content.
    const auto script = "import sys, zipfile, stat\n"
                        "z = zipfile.ZipFile(sys.argv[1])\n"
                        "i = z.getinfo('link')\n"
                        "print('link' if stat.S_ISLNK(i.external_attr >> 16) else 'not a link')\n"
                        "print(z.read('link').decode())\n";
    const auto result = sandbox::runOnHost ({ "python3", "-c", script, sandbox::hostPath (target) });
    ASSERT_EQ (result.exitCode, 0) << result.output;

    juce::StringArray lines;
    lines.addLines (juce::String (result.output).trim());
    ASSERT_EQ (lines.size(), 2) << result.output;
    EXPECT_EQ (lines[0], "link");
    EXPECT_FALSE (lines[1].containsChar ('\\')) << lines[1];
    EXPECT_TRUE (lines[1].endsWith (secretFolder.getFileName()) || lines[1].endsWith (secret.getFileName())) << lines[1];
    EXPECT_EQ (result.output.find (secretBytes), std::string::npos);
}

//==============================================================================
TEST (DosTimes, AreClampedToWhatTheFormatHolds)
{
    constexpr uint16_t first = (1 << 5) | 1;   // 1980-01-01
    constexpr uint16_t lastDate = (127 << 9) | (12 << 5) | 31, lastTime = (23 << 11) | (59 << 5) | 29;

    struct Case { const char* name; std::time_t time; uint16_t dosTime, dosDate; };
    const Case clamped[] =
    {
        { "1970, the epoch",      0,                       0,        first },
        { "1938, before it",      (std::time_t) -1000000000, 0,      first },
        { "2150",                 (std::time_t) 5680281600LL, lastTime, lastDate },
        { "the year 3000",        (std::time_t) 32503680000LL, lastTime, lastDate },
    };

    for (const auto& c : clamped)
    {
        SCOPED_TRACE (c.name);
        const auto [t, d] = ZipBuilder::dosTimeAndDate (c.time);
        EXPECT_EQ (t, c.dosTime);
        EXPECT_EQ (d, c.dosDate);
    }

    // Inside the range: the local time's fields, seconds in twos.
    for (const auto time : { (std::time_t) 1614834368, (std::time_t) 946684799, (std::time_t) 4102444800LL })
    {
        const auto local = juce::Time ((juce::int64) time * 1000);
        const auto [t, d] = ZipBuilder::dosTimeAndDate (time);
        EXPECT_EQ (d >> 9, local.getYear() - 1980);
        EXPECT_EQ ((d >> 5) & 15, local.getMonth() + 1);
        EXPECT_EQ (d & 31, local.getDayOfMonth());
        EXPECT_EQ (t >> 11, local.getHours());
        EXPECT_EQ ((t >> 5) & 63, local.getMinutes());
        EXPECT_EQ ((t & 31) * 2, local.getSeconds() & ~1);
    }
}

TEST_F (LinkSafeExport, AFileDatedOutsideTheFormatsRangeGetsItsNearestDate)
{
    const auto old = in.getChildFile ("old.txt");
    const auto future = in.getChildFile ("future.txt");
    sandbox::writeBytes (old, "old");
    sandbox::writeBytes (future, "future");
    ASSERT_TRUE (old.setLastModificationTime (juce::Time (1975, 5, 6, 7, 8, 9)));
    ASSERT_TRUE (future.setLastModificationTime (juce::Time (2150, 1, 2, 3, 4, 5)));

    ZipBuilder builder;
    builder.addFile (old, 1, {}, in);
    builder.addFile (future, 1, {}, in);
    ASSERT_TRUE (builder.writeToFile (target)) << builder.getLastError();

    const auto script = "import sys, zipfile\n"
                        "for i in zipfile.ZipFile(sys.argv[1]).infolist(): print(i.filename, *i.date_time)\n";
    const auto result = sandbox::runOnHost ({ "python3", "-c", script, sandbox::hostPath (target) });
    ASSERT_EQ (result.exitCode, 0) << result.output;
    EXPECT_EQ (juce::String (result.output).trim().replace ("\r", ""),
               "old.txt 1980 1 1 0 0 0\nfuture.txt 2107 12 31 23 59 58");
}

//==============================================================================
TEST (LeftoverTemporaryFiles, OnlyOurOwnNamePatternCounts)
{
    struct Case { const char* name; bool ours; };
    const Case cases[] =
    {
        { ".ZAVO_LOG_20240101120000.zip.part-1a2b3c4d", true },
        { ".ZAVO_LOG_20240101120000.zip.part-0",        true },
        { ".zavo_log_x.ZIP.part-ff",                    true },    // names compare without regard to case
        { "ZAVO_LOG_20240101120000.zip",                false },   // a finished archive
        { "ZAVO_LOG_20240101120000.zip.part-1a2b",      false },   // no leading dot
        { ".ZAVO_LOG_1.zip.part-",                      false },   // no random part
        { ".ZAVO_LOG_1.zip.part-1a2b3c4d5",             false },   // longer than ours
        { ".ZAVO_LOG_1.zip.part-xyz",                   false },   // not hex
        { ".ZAVO_LOG_1.zip.part-1A2B",                  false },   // ours are lower case
        { ".other.zip.part-1a2b",                       false },   // another final name
        { ".ZAVO_LOG_1.txt.part-1a2b",                  false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (zipengine::StagedFile::isLeftoverName (c.name, "ZAVO_LOG_*.zip"), c.ours) << c.name;
}

TEST_F (LinkSafeExport, LeftoversAreRemovedAndNothingElse)
{
    const auto ours1 = out.getChildFile (".ZAVO_LOG_20240101120000.zip.part-1a2b3c4d");
    const auto ours2 = out.getChildFile (".ZAVO_LOG_20240202120000.zip.part-9");
    sandbox::writeBytes (ours1, "half an archive");
    sandbox::writeBytes (ours2, "another half");

    const juce::File kept[] =
    {
        out.getChildFile ("ZAVO_LOG_20240101120000.zip"),
        out.getChildFile (".ZAVO_LOG_1.zip.part-xyz"),
        out.getChildFile ("notes.txt"),
    };

    for (const auto& f : kept)
        sandbox::writeBytes (f, "keep");

    // A folder with our pattern is not a temporary file of ours.
    const auto folder = out.getChildFile (".ZAVO_LOG_3.zip.part-77");
    sandbox::writeBytes (folder.getChildFile ("inside.txt"), "keep");

    // Nor is a link of that name; what it points to is never touched.
    const auto link = out.getChildFile (".ZAVO_LOG_4.zip.part-88");
    const auto haveLink = sandbox::makeLink (link, secret);

    EXPECT_EQ (zipengine::StagedFile::removeLeftovers (out, "ZAVO_LOG_*.zip"), 2);
    EXPECT_FALSE (ours1.exists());
    EXPECT_FALSE (ours2.exists());

    for (const auto& f : kept)
        EXPECT_TRUE (f.existsAsFile()) << f.getFileName();

    EXPECT_TRUE (folder.getChildFile ("inside.txt").existsAsFile());
    EXPECT_EQ (sandbox::readBytes (secret), secretBytes);

    if (haveLink)
        EXPECT_TRUE (link.isSymbolicLink());
}

//==============================================================================
TEST_F (LinkSafeExport, TheArchiveIsMadeAndRemovedOnlyInTheFolderThatWasHeld)
{
    // The output folder is swapped after the first look at the final name (which holds
    // the folder) or while the archive is being written: for another folder, or for a
    // link of a user's to a folder of theirs. The temporary file is made, and removed
    // again, in the folder that was held, wherever it is now; nothing is ever made in
    // what is at the path now, and an archive whose path leads elsewhere is not put in place.
    struct Case { const char* name; bool afterBegin; bool withLink; };
    const Case cases[] =
    {
        { "another folder put in its place before writing",   false, false },
        { "another folder put in its place while writing",    true,  false },
        { "a user's link put in its place before writing",    false, true  },
        { "a user's link put in its place while writing",     true,  true  },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SetUp();

        const auto movedAway = base.getChildFile ("moved-away");
        const auto theirs = base.getChildFile ("theirs");
        ASSERT_TRUE (theirs.createDirectory());

        const auto swap = [&]
        {
            if (! out.moveFileTo (movedAway))
                return false;

            if (! c.withLink)
                return theirs.moveFileTo (out);

           #if JUCE_WINDOWS
            return sandbox::makeJunction (out, theirs);
           #else
            // Made as root, the link is given to nobody, as a user's own link would be.
            return ::symlink (theirs.getFullPathName().toRawUTF8(), out.getFullPathName().toRawUTF8()) == 0
                    && (::geteuid() != 0 || ::lchown (out.getFullPathName().toRawUTF8(), 65534, 65534) == 0);
           #endif
        };

        zipengine::StagedFile staged (target);
        ASSERT_FALSE (staged.finalNameTaken());

        if (c.afterBegin)
            ASSERT_TRUE (staged.begin());

        if (! swap())
        {
            std::cout << "left out (this system cannot make the link): " << c.name << std::endl;
            continue;
        }

        const auto whatIsAtThePath = c.withLink ? theirs : out;
        const auto countIn = [] (const juce::File& folder)
        {
            return folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*");
        };

        ASSERT_TRUE (staged.begin());
        ASSERT_TRUE (staged.write ("archive", 7));
        EXPECT_EQ (countIn (whatIsAtThePath), 0);
        EXPECT_EQ (countIn (movedAway), 1);
        EXPECT_TRUE (movedAway.getChildFile (staged.getTemporaryFile().getFileName()).existsAsFile());

        EXPECT_FALSE (staged.commit());
        staged.discard();
        EXPECT_EQ (countIn (whatIsAtThePath), 0);

        // Wine removes a file by the path its folder had when the file was opened, which
        // leads elsewhere once the folder has moved; Windows removes the file itself.
        if (sandbox::runsUnderWine() && ! c.withLink)
            std::cout << "Wine keeps the file in the moved folder: " << countIn (movedAway) << std::endl;
        else
            EXPECT_EQ (countIn (movedAway), 0);
    }
}

//==============================================================================
#if JUCE_WINDOWS
TEST_F (LinkSafeExport, TheFinishedArchiveIsMovedOnceAnotherProgramLetsGoOfIt)
{
    zipengine::StagedFile staged (target);
    ASSERT_TRUE (staged.begin());
    ASSERT_TRUE (staged.write ("archive", 7));

    // Hidden while it is being written.
    const auto attributes = GetFileAttributesW (staged.getTemporaryFile().getFullPathName().toWideCharPointer());
    ASSERT_NE (attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_NE (attributes & FILE_ATTRIBUTE_HIDDEN, 0u);

    // Like a virus scanner: a handle that does not share delete keeps the file from being renamed.
    const auto scanner = CreateFileW (staged.getTemporaryFile().getFullPathName().toWideCharPointer(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE (scanner, INVALID_HANDLE_VALUE);

    std::thread release ([scanner] { std::this_thread::sleep_for (std::chrono::milliseconds (700)); CloseHandle (scanner); });
    const auto committed = staged.commit();
    release.join();

    EXPECT_TRUE (committed) << staged.getErrorNumber();
    EXPECT_EQ (sandbox::readBytes (target), "archive");

    // The finished archive is not hidden.
    EXPECT_EQ (GetFileAttributesW (target.getFullPathName().toWideCharPointer()) & FILE_ATTRIBUTE_HIDDEN, 0u);
}

TEST_F (LinkSafeExport, TheTemporaryFileCanBeDeletedWhileItIsBeingWritten)
{
    zipengine::StagedFile staged (target);
    ASSERT_TRUE (staged.begin());
    ASSERT_TRUE (staged.write ("archive", 7));

    // What the clean-up at exit does from another thread.
    EXPECT_TRUE (LinkSafe::removeFile (staged.getTemporaryFile()));
    EXPECT_FALSE (staged.commit());
    staged.discard();
    expectNothingWritten();
}
#endif

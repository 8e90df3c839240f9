#include "common/HostPrograms.h"
#include "common/Sandbox.h"
#include "zip/ParallelDeflate.h"
#include "zip/ZipBuilder.h"

#include <gtest/gtest.h>

#if ! JUCE_WINDOWS
 #include <fcntl.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

#include <random>

/*  The engine's archives are checked by real readers: Info-ZIP's unzip, 7-Zip, Python's
    zipfile (tests/zip/check_zip.py, which also compares every entry with its source
    byte for byte and reports the ZIP64 records it finds) and JUCE's own reader.

    libzip, which lays out the archive, has its ZIP64 thresholds built in (4 GiB, 65,535
    entries), so the ZIP64 cases are real: a sparse file over 4 GiB deflated, the same
    stored so that the archive really passes 4 GiB and the entries after it start there,
    and 70,000 entries of a few files.

    The Windows build runs under Wine, which has none of these readers: they run as the
    host's programs (see common/HostPrograms.h), on the host's paths of the same files.
    Wine 8 makes no symbolic links, though it says it does, so the cases with links skip
    there.
*/

namespace
{
    constexpr juce::int64 MiB = 1 << 20;
    constexpr juce::int64 GiB = MiB * 1024;

    size_t blockSize()
    {
        return zipengine::DeflateLayout::forWorkers (zipengine::defaultWorkerCount()).blockSize;
    }

    /** Bytes like a memory dump: zero pages, random pages, repeated records and text. */
    std::string dumpLikeBytes (size_t size, uint64_t seed)
    {
        std::string bytes (size, '\0');
        std::mt19937_64 random (seed);
        constexpr size_t page = 4096;

        for (size_t at = 0; at < size; at += page)
        {
            const auto n = std::min (page, size - at);
            auto* p = bytes.data() + at;

            switch (random() % 4)
            {
                case 0:
                    break;

                case 1:
                    for (size_t i = 0; i < n; ++i)
                        p[i] = (char) random();
                    break;

                case 2:
                    for (size_t i = 0; i < n; ++i)
                        p[i] = (char) ((i % 64 < 8) ? (at / page + i / 64) : (i % 7));
                    break;

                default:
                {
                    static const char text[] = "module kelvane.dll loaded at 0x7ffe0000 thread 0x1c4 ";
                    for (size_t i = 0; i < n; ++i)
                        p[i] = text[(i + at) % (sizeof (text) - 1)];
                    break;
                }
            }
        }

        return bytes;
    }

    /** Writes size bytes of random data through a small buffer, for files too large to build in memory. */
    void writeRandomFile (const juce::File& file, juce::int64 size, uint64_t seed)
    {
        juce::FileOutputStream out (file, 1 << 20);
        ASSERT_TRUE (out.openedOk());
        std::mt19937_64 random (seed);
        std::vector<uint64_t> chunk (1 << 17);

        for (juce::int64 written = 0; written < size;)
        {
            for (auto& word : chunk)
                word = random();

            const auto n = (size_t) std::min<juce::int64> ((juce::int64) (chunk.size() * 8), size - written);
            ASSERT_TRUE (out.write (chunk.data(), n));
            written += (juce::int64) n;
        }
    }

    juce::File makeFile (const juce::File& folder, const juce::String& name, const std::string& bytes)
    {
        const auto file = folder.getChildFile (name);

        // JUCE deletes a file that it is asked to fill with nothing.
        if (bytes.empty())
            EXPECT_TRUE (file.create().wasOk());
        else
            sandbox::writeBytes (file, bytes);

        return file;
    }

    juce::File makeLink (const juce::File& folder, const juce::String& name, const juce::String& target)
    {
        const auto link = folder.getChildFile (name);
        link.getParentDirectory().createDirectory();
       #if JUCE_WINDOWS
        EXPECT_TRUE (juce::File::createSymbolicLink (link, target, false));
        EXPECT_TRUE (link.isSymbolicLink()) << link.getFullPathName();
       #else
        EXPECT_EQ (::symlink (target.toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
       #endif
        return link;
    }

    /** True when this system makes a symbolic link that it is asked to make. */
    bool linksCanBeMade()
    {
       #if JUCE_WINDOWS
        const auto probe = sandbox::home().getChildFile ("link-probe");
        const auto made = juce::File::createSymbolicLink (probe, sandbox::home().getFullPathName(), true) && probe.isSymbolicLink();
        probe.deleteFile();
        return made;
       #else
        return true;
       #endif
    }

    juce::StringArray folderListing (const juce::File& folder)
    {
        juce::StringArray names;

        for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, true, "*"))
            names.add (f.getRelativePathFrom (folder));

        names.sort (false);
        return names;
    }

    //==============================================================================
    /** What one entry of an archive must hold. */
    struct Expected
    {
        juce::String name;
        juce::File source;           // compared with the entry unless it is a link
        juce::String linkTarget;     // set for a link
        juce::int64 length = -1;     // compare only this many leading bytes of source
        juce::Time modificationTime;
    };

    /** The entries as registered, each under its stored name with forward slashes. */
    std::vector<Expected> expectedFrom (const ZipBuilder& builder)
    {
        std::vector<Expected> expected;

        for (const auto& e : builder.getEntries())
        {
            Expected x;
            x.name = e.storedName.replaceCharacter ('\\', '/');
            x.source = e.file;
            x.modificationTime = e.modificationTime;

            if (e.file.isSymbolicLink())
                x.linkTarget = e.file.getNativeLinkedTarget();

            expected.push_back (x);
        }

        return expected;
    }

    struct PythonReport
    {
        bool ok = false;
        bool zip64EndRecord = false;
        int zip64ExtraEntries = -1;
        std::string output;
    };

    PythonReport readWithPython (const juce::File& archive, const std::vector<Expected>& expected, int timeoutMs)
    {
        juce::Array<juce::var> entries;

        for (const auto& x : expected)
        {
            auto* entry = new juce::DynamicObject();
            entry->setProperty ("name", x.name);
            entry->setProperty ("mtime", (juce::int64) (x.modificationTime.toMilliseconds() / 1000));

            if (x.linkTarget.isNotEmpty())
            {
                entry->setProperty ("link", x.linkTarget);
            }
            else
            {
                entry->setProperty ("source", sandbox::hostPath (x.source));

                if (x.length >= 0)
                    entry->setProperty ("length", x.length);
            }

            entries.add (juce::var (entry));
        }

        const auto manifest = sandbox::home().getChildFile ("manifest.json");
        manifest.replaceWithText (juce::JSON::toString (juce::var (entries), true));

        PythonReport report;
        // The source folder is the host's path on every build.
        const auto script = juce::String (KELVANE_TEST_SOURCE_DIR) + "/check_zip.py";
        const auto result = sandbox::runOnHost ({ "python3", script, sandbox::hostPath (archive),
                                                  sandbox::hostPath (manifest) }, timeoutMs);
        report.output = result.output;
        report.ok = result.exitCode == 0;

        for (const auto& line : juce::StringArray::fromLines (juce::String (result.output)))
        {
            if (line.startsWith ("zip64_end_record="))
                report.zip64EndRecord = line.getTrailingIntValue() != 0;
            else if (line.startsWith ("zip64_extra_entries="))
                report.zip64ExtraEntries = line.getTrailingIntValue();
        }

        return report;
    }

    void expectJuceReads (const juce::File& archive, const std::vector<Expected>& expected)
    {
        juce::ZipFile zip (archive);
        ASSERT_EQ (zip.getNumEntries(), (int) expected.size());

        for (int i = 0; i < zip.getNumEntries(); ++i)
        {
            const auto& x = expected[(size_t) i];
            const auto* entry = zip.getEntry (i);
            SCOPED_TRACE (x.name.toStdString());
            EXPECT_EQ (entry->filename, x.name);
            EXPECT_NEAR ((double) entry->fileTime.toMilliseconds(), (double) x.modificationTime.toMilliseconds(), 2000.0);
            EXPECT_EQ (entry->isSymbolicLink, x.linkTarget.isNotEmpty());

            std::unique_ptr<juce::InputStream> stream (zip.createStreamForEntry (i));
            ASSERT_NE (stream, nullptr);
            juce::MemoryBlock content;
            stream->readIntoMemoryBlock (content);

            if (x.linkTarget.isNotEmpty())
            {
                EXPECT_EQ (content.toString(), x.linkTarget);
            }
            else
            {
                juce::MemoryBlock original;
                x.source.loadFileAsData (original);
                EXPECT_TRUE (content == original);
            }
        }
    }

    /** Runs every reader over the archive; JUCE's only where the archive needs no ZIP64.
        unzipOnly names the entries that unzip tests where not all (it still finds them
        through the whole central directory): its check of a 4 GiB entry's CRC alone takes
        longer than the other readers together, which read every entry. */
    PythonReport expectValid (const juce::File& archive, const std::vector<Expected>& expected,
                              bool juceToo, int timeoutMs = 120000, const juce::StringArray& unzipOnly = {})
    {
        EXPECT_TRUE (archive.existsAsFile()) << archive.getFullPathName();

        juce::StringArray unzipCommand { "unzip", "-t", "-qq", sandbox::hostPath (archive) };
        unzipCommand.addArray (unzipOnly);
        const auto unzip = sandbox::runOnHost (unzipCommand, timeoutMs);

        // unzip calls an archive without entries a warning (status 1) and says so.
        if (expected.empty())
            EXPECT_TRUE (unzip.exitCode == 0 || (unzip.exitCode == 1 && juce::String (unzip.output).contains ("zipfile is empty")))
                << unzip.output;
        else
            EXPECT_EQ (unzip.exitCode, 0) << unzip.output;

        const auto sevenZip = sandbox::runOnHost ({ "7z", "t", sandbox::hostPath (archive) }, timeoutMs);
        EXPECT_EQ (sevenZip.exitCode, 0) << sevenZip.output;

        const auto python = readWithPython (archive, expected, timeoutMs);
        EXPECT_TRUE (python.ok) << python.output;

        if (juceToo)
            expectJuceReads (archive, expected);

        return python;
    }

    class ZipBuilderTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            for (const auto* tool : { "unzip", "7z", "python3" })
                ASSERT_TRUE (sandbox::haveHostProgram (tool)) << tool << " is needed to read the archives";

            // One home serves the whole test process: every test starts from empty folders.
            in.deleteRecursively();
            out.deleteRecursively();
            in.createDirectory();
            out.createDirectory();
        }

        juce::File in = sandbox::home().getChildFile ("in");
        juce::File out = sandbox::home().getChildFile ("out");
        juce::File target = out.getChildFile ("archive.zip");
    };

    //==============================================================================
    struct ValidityCase
    {
        const char* name;
        std::function<void (ZipBuilder&, const juce::File& folder)> fill;
    };

    const ValidityCase validityCases[] =
    {
        { "NoEntries", [] (ZipBuilder&, const juce::File&) {} },

        { "EmptyFile", [] (ZipBuilder& b, const juce::File& in) { b.addFile (makeFile (in, "empty.log", {}), 1); } },

        { "OneByte", [] (ZipBuilder& b, const juce::File& in) { b.addFile (makeFile (in, "one.bin", "x"), 1); } },

        // The smallest entry that goes through the workers: a full block and a block of one byte.
        { "OneBlockAndOneByteMore", [] (ZipBuilder& b, const juce::File& in)
            {
                b.addFile (makeFile (in, "block.dmp", dumpLikeBytes (blockSize() + 1, 1)), 1);
            } },

        // Many blocks joined into one stream, and one entry per compression level.
        { "ManyBlocksAtEveryLevel", [] (ZipBuilder& b, const juce::File& in)
            {
                const auto file = makeFile (in, "mixed.dmp", dumpLikeBytes (blockSize() * 13 / 2 + 777, 2));

                for (auto level : { 1, 0, 6, 9 })
                    b.addFile (file, level, "level" + juce::String (level) + ".dmp");

                b.addFile (makeFile (in, "after.txt", "the entry after the large ones"), 1);
            } },

        { "ManySmallFiles", [] (ZipBuilder& b, const juce::File& in)
            {
                for (int i = 0; i < 300; ++i)
                {
                    const auto name = "Logs\\day" + juce::String (i % 7) + "\\file" + juce::String (i) + ".log";
                    b.addFile (makeFile (in, "small" + juce::String (i), dumpLikeBytes ((size_t) (i * 37) % 9000, (uint64_t) i)), 1, name);
                }
            } },

        { "NamesWithSpacesAndNonAsciiLetters", [] (ZipBuilder& b, const juce::File& in)
            {
                b.addFile (makeFile (in, juce::CharPointer_UTF8 ("Größe der Übung ñ.txt"), "umlauts"), 1);
                b.addFile (makeFile (in, "plain name.txt", "spaces"), 1, juce::CharPointer_UTF8 ("Crash Reports\\日本語 レポート.txt"));
                b.addFile (makeFile (in, "x.preset", "preset"), 1, "AppData-Roaming-Corvantis-ZAVO_FX2\\Presets\\x.preset");
            } },

        // Links are stored as links: their target path is the content, never the target's bytes.
        { "Links", [] (ZipBuilder& b, const juce::File& in)
            {
                if (! linksCanBeMade())
                    GTEST_SKIP() << "this system makes no symbolic links (Wine 8 only says it does)";

                makeFile (in, "real.txt", "the target's content");
                b.addFile (makeLink (in, "to-file", "real.txt"), 1);
                b.addFile (makeLink (in, "to-folder", "/usr/share"), 1);
                b.addFile (makeLink (in, "dangling", "gone/nowhere.txt"), 1, "links\\dangling");
            } },
    };

    void PrintTo (const ValidityCase& c, std::ostream* os)  { *os << c.name; }

    class ZipBuilderValidity : public ZipBuilderTest,
                               public ::testing::WithParamInterface<ValidityCase> {};
}

TEST_P (ZipBuilderValidity, ReadersAcceptTheArchiveAndItHoldsNoZip64Records)
{
    ZipBuilder builder;
    GetParam().fill (builder, in);

    if (IsSkipped())
        return;

    ASSERT_TRUE (builder.writeToFile (target)) << builder.getLastError();

    const auto python = expectValid (target, expectedFrom (builder), true);
    EXPECT_FALSE (python.zip64EndRecord);
    EXPECT_EQ (python.zip64ExtraEntries, 0);
    EXPECT_EQ (folderListing (out), juce::StringArray ("archive.zip"));
}

INSTANTIATE_TEST_SUITE_P (Cases, ZipBuilderValidity, ::testing::ValuesIn (validityCases),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

//==============================================================================
TEST_F (ZipBuilderTest, RegistrationRecordsNameLevelAndTheLinksOwnTime)
{
    if (! linksCanBeMade())
        GTEST_SKIP() << "this system makes no symbolic links (Wine 8 only says it does)";

    const auto file = makeFile (in, "report.txt", "r");
    const auto link = makeLink (in, "link", "report.txt");
    ASSERT_EQ (sandbox::runOnHost ({ "touch", "-d", "2021-03-04 05:06:08", sandbox::hostPath (file) }).exitCode, 0);
    ASSERT_EQ (sandbox::runOnHost ({ "touch", "-h", "-d", "2022-07-08 09:10:12", sandbox::hostPath (link) }).exitCode, 0);

    ZipBuilder builder;
    builder.addFile (file, 1);
    builder.addFile (link, 1, "Sub\\link");
    builder.addFile (in.getChildFile ("not yet there.txt"), 1);

    const auto& entries = builder.getEntries();
    ASSERT_EQ (entries.size(), 3u);
    EXPECT_EQ (entries[0].storedName, "report.txt");
    EXPECT_EQ (entries[1].storedName, "Sub\\link");
    EXPECT_EQ (entries[2].storedName, "not yet there.txt");
    EXPECT_EQ (entries[0].compressionLevel, 1);
    EXPECT_EQ (entries[0].modificationTime.getYear(), 2021);
    EXPECT_EQ (entries[1].modificationTime.getYear(), 2022);

    builder.clear();
    EXPECT_TRUE (builder.getEntries().empty());
}

TEST_F (ZipBuilderTest, EntriesOfTheSameNameAreKeptUnderNumberedNames)
{
    const auto a = makeFile (in, "a/log.txt", "first");
    const auto b = makeFile (in, "b/log.txt", "second");
    const auto c = makeFile (in, "c/log.txt", "third");

    ZipBuilder builder;
    builder.addFile (a, 1, "Logs\\log.txt");
    builder.addFile (b, 1, "Logs\\log.txt");
    builder.addFile (c, 1, "Logs/log.txt");
    ASSERT_TRUE (builder.writeToFile (target)) << builder.getLastError();

    auto expected = expectedFrom (builder);
    expected[1].name = "Logs/log (2).txt";
    expected[2].name = "Logs/log (3).txt";
    expectValid (target, expected, true);
}

//==============================================================================
namespace
{
    /** A sparse file of the given size with the same 3 MiB of dump-like bytes at its start,
        just below 4 GiB and at its end; the gaps take no room on disk. */
    void makeSparseDump (const juce::File& file, juce::int64 size)
    {
        const auto marks = dumpLikeBytes (3 * MiB, 7);
        const auto markSize = (juce::int64) marks.size();

       #if JUCE_WINDOWS
        // Wine writes at each position through the host's file system, which leaves the
        // gaps as holes there too.
        {
            juce::FileOutputStream stream (file);
            ASSERT_TRUE (stream.openedOk());

            for (const auto at : { (juce::int64) 0, 4 * GiB - MiB, size - markSize })
            {
                ASSERT_TRUE (stream.setPosition (at));
                ASSERT_TRUE (stream.write (marks.data(), marks.size()));
            }

            ASSERT_TRUE (stream.setPosition (size));
            ASSERT_TRUE (stream.truncate().wasOk());
        }
       #else
        const auto fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE (fd, 0);

        for (const auto at : { (juce::int64) 0, 4 * GiB - MiB, size - markSize })
            ASSERT_EQ (::pwrite (fd, marks.data(), marks.size(), (off_t) at), (ssize_t) marks.size());

        ASSERT_EQ (::ftruncate (fd, (off_t) size), 0);
        ::close (fd);
       #endif

        ASSERT_EQ (file.getSize(), size);
    }
}

TEST_F (ZipBuilderTest, SparseFileOver4GiBGetsZip64Sizes)
{
    // The product's case end to end: a crash dump over 4 GiB, deflated by the workers, whose
    // entry takes ZIP64 sizes while the archive stays small. A sparse file of 4.5 GiB takes a
    // few pages on disk, with data on both sides of 4 GiB.
   #if JUCE_WINDOWS
    GTEST_SKIP() << "deflating 4.5 GiB is the same code on every build and takes minutes under Wine; "
                    "StoredEntryOver4GiBGetsZip64SizesAndOffsets reads a source past 4 GiB here";
   #endif

    in.createDirectory();
    const auto big = in.getChildFile ("full.dmp");
    makeSparseDump (big, 4 * GiB + GiB / 2);

    ZipBuilder builder;
    builder.addFile (makeFile (in, "before.txt", "small entry before"), 1);
    builder.addFile (big, 1);
    builder.addFile (makeFile (in, "after.txt", "small entry after"), 1);
    ASSERT_TRUE (builder.writeToFile (target)) << builder.getLastError();
    EXPECT_LT (target.getSize(), 4 * GiB);

    const auto python = expectValid (target, expectedFrom (builder), false, 900000, { "before.txt", "after.txt" });
    EXPECT_EQ (python.zip64ExtraEntries, 1);   // the large entry alone
}

TEST_F (ZipBuilderTest, StoredEntryOver4GiBGetsZip64SizesAndOffsets)
{
    // Stored, so that the archive itself passes 4 GiB without deflating anything, which
    // would prove nothing here: the large entry's sizes pass 4 GiB, the entry after it
    // starts past 4 GiB, and so does the central directory.
    const auto size = 4 * GiB + 64 * MiB;
    const auto needed = size + 512 * MiB;

    if (sandbox::home().getBytesFreeOnVolume() < needed)
        GTEST_SKIP() << "needs " << needed / MiB << " MiB free for an archive over 4 GiB";

    in.createDirectory();
    const auto big = in.getChildFile ("full.dmp");
    makeSparseDump (big, size);

    ZipBuilder builder;
    builder.addFile (makeFile (in, "before.txt", "small entry before"), 0);
    builder.addFile (big, 0);
    builder.addFile (makeFile (in, "last.txt", "an entry that starts past 4 GiB"), 0);
    ASSERT_TRUE (builder.writeToFile (target)) << builder.getLastError();
    EXPECT_GT (target.getSize(), 4 * GiB);

    const auto python = expectValid (target, expectedFrom (builder), false, 900000, { "before.txt", "last.txt" });
    EXPECT_EQ (python.zip64ExtraEntries, 2);   // the large entry's sizes, the last entry's offset
    EXPECT_TRUE (python.zip64EndRecord);       // the central directory starts past 4 GiB too

    target.deleteFile();
}

TEST_F (ZipBuilderTest, SeventyThousandEntriesGetAZip64Count)
{
    // A few real files, each registered under many names: the count is what passes the
    // format's 65,535, and the entries are stored, since deflating them proves nothing here.
   #if JUCE_WINDOWS
    GTEST_SKIP() << "the count is the same code on every build, and Wine's server takes minutes over the "
                    "70,000 opens of the entries' files; the Linux build runs this case";
   #endif

    const std::vector<juce::File> files { makeFile (in, "empty.txt", {}),
                                          makeFile (in, "small.txt", "a small entry"),
                                          makeFile (in, "page.bin", dumpLikeBytes (4096, 3)) };

    ZipBuilder builder;

    for (int i = 0; i < 70000; ++i)
        builder.addFile (files[(size_t) i % files.size()], 0, "d" + juce::String (i / 1000) + "\\e" + juce::String (i) + ".txt");

    ASSERT_TRUE (builder.writeToFile (target)) << builder.getLastError();

    const auto python = expectValid (target, expectedFrom (builder), false, 600000);
    EXPECT_TRUE (python.zip64EndRecord);
    EXPECT_EQ (python.zip64ExtraEntries, 0);
}

//==============================================================================
TEST_F (ZipBuilderTest, SomethingAtTheTargetNameIsRefusedAndLeftAlone)
{
    const auto source = makeFile (in, "a.txt", "content");
    std::vector<std::function<void()>> occupy
    {
        [this] { sandbox::writeBytes (target, "an earlier archive"); },
        [this] { target.createDirectory(); target.getChildFile ("inside").replaceWithText ("kept"); },
    };

    // A link to nowhere, where the system makes links.
   #if JUCE_WINDOWS
    if (linksCanBeMade())
        occupy.push_back ([this] { out.createDirectory(); makeLink (out, target.getFileName(), "nowhere"); });
   #else
    occupy.push_back ([this] { out.createDirectory(); ASSERT_EQ (::symlink ("nowhere", target.getFullPathName().toRawUTF8()), 0); });
   #endif

    for (const auto& makeIt : occupy)
    {
        out.deleteRecursively();
        makeIt();
        const auto before = folderListing (out);
        const auto content = target.existsAsFile() ? sandbox::readBytes (target) : std::string();

        ZipBuilder builder;
        builder.addFile (source, 1);
        EXPECT_FALSE (builder.writeToFile (target));
        EXPECT_EQ (folderListing (out), before);

        if (target.existsAsFile())
        {
            EXPECT_EQ (sandbox::readBytes (target), content);
        }
    }
}

TEST_F (ZipBuilderTest, ATargetThatAppearsWhileWritingIsNotReplaced)
{
    const auto big = makeFile (in, "big.dmp", dumpLikeBytes (blockSize() * 4, 3));
    ZipBuilder builder;
    builder.addFile (big, 1);

    int polls = 0;
    EXPECT_FALSE (builder.writeToFile (target, [&]
    {
        if (++polls == 2)
            sandbox::writeBytes (target, "someone else's file");

        return false;
    }));

    EXPECT_EQ (sandbox::readBytes (target), "someone else's file");
    EXPECT_EQ (folderListing (out), juce::StringArray ("archive.zip"));
}

TEST_F (ZipBuilderTest, ASourceThatCannotBeReadFailsAndLeavesNothing)
{
    struct Case
    {
        const char* what;
        std::function<juce::File()> makeSource;
        std::function<void (const juce::File&)> duringExport;
    };

    const Case cases[] =
    {
        { "deleted before the export", [this] { auto f = makeFile (in, "gone.txt", "x"); f.deleteFile(); return f; }, {} },
        { "a folder in a file's place", [this] { auto f = in.getChildFile ("folder"); f.createDirectory(); return f; }, {} },
        { "deleted while earlier entries are written", [this] { return makeFile (in, "late.txt", "x"); },
          [] (const juce::File& f) { f.deleteFile(); } },
        { "replaced by a folder while earlier entries are written", [this] { return makeFile (in, "late2.txt", "x"); },
          [] (const juce::File& f) { f.deleteFile(); f.createDirectory(); } },
    };

    const auto big = makeFile (in, "big.dmp", dumpLikeBytes (blockSize() * 3, 4));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        out.deleteRecursively();
        out.createDirectory();
        const auto source = c.makeSource();

        ZipBuilder builder;
        builder.addFile (big, 1);
        builder.addFile (source, 1);

        EXPECT_FALSE (builder.writeToFile (target, [&]
        {
            if (c.duringExport != nullptr)
                c.duringExport (source);

            return false;
        }));

        EXPECT_TRUE (builder.getLastError().contains (source.getFileName())) << builder.getLastError();
        EXPECT_TRUE (folderListing (out).isEmpty()) << folderListing (out).joinIntoString (", ");
    }
}

TEST_F (ZipBuilderTest, AReadOnlyOrMissingTargetFolderFailsCleanly)
{
    const auto source = makeFile (in, "a.txt", "content");
    ZipBuilder builder;
    builder.addFile (source, 1);

    EXPECT_FALSE (builder.writeToFile (sandbox::home().getChildFile ("no such folder/archive.zip")));
    EXPECT_FALSE (sandbox::home().getChildFile ("no such folder").exists());

    // A file where the folder should be.
    sandbox::writeBytes (sandbox::home().getChildFile ("plain file"), "x");
    EXPECT_FALSE (builder.writeToFile (sandbox::home().getChildFile ("plain file/archive.zip")));

    const auto folder = sandbox::home().getChildFile ("read-only");
    sandbox::ReadOnlyFolder readOnly (folder);

    if (! readOnly.isValid())
        GTEST_SKIP() << "this machine cannot mount a read-only folder";

    EXPECT_FALSE (builder.writeToFile (folder.getChildFile ("archive.zip")));
    EXPECT_TRUE (folderListing (folder).isEmpty());
}

TEST_F (ZipBuilderTest, TheTargetFolderVanishingDuringTheExportFailsIt)
{
    ZipBuilder builder;
    builder.addFile (makeFile (in, "big.dmp", dumpLikeBytes (blockSize() * 6, 5)), 1);
    out.createDirectory();

   #if JUCE_WINDOWS
    // The archive being written shares delete, so that the clean-up at exit can remove it:
    // the delete always takes it. Where Windows then keeps the folder (a file deleted while
    // open stays in it until closed, as under Wine), the folder stays behind, but the
    // export fails all the same and leaves no archive.
    int polls = 0;
    bool deleted = true;
    const auto written = builder.writeToFile (target, [&]
    {
        if (++polls == 3)
            deleted = out.deleteRecursively();

        return false;
    });

    EXPECT_FALSE (written);
    EXPECT_FALSE (target.exists());

    if (! deleted)
        EXPECT_EQ (out.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    else
        EXPECT_FALSE (out.exists());
   #else
    int polls = 0;
    EXPECT_FALSE (builder.writeToFile (target, [&]
    {
        if (++polls == 3)
            out.deleteRecursively();

        return false;
    }));

    EXPECT_FALSE (out.exists());
   #endif
}

TEST_F (ZipBuilderTest, AFullDiskFailsTheExportAndLeavesNothing)
{
    const auto small = sandbox::home().getChildFile ("small disk");
    // The host mounts it, also under Wine, whose drive then holds the small disk.
    const sandbox::SmallDisk disk (small, "1m");

    if (! disk.isValid())
        GTEST_SKIP() << "this machine cannot mount a small tmpfs to fill";

    const auto random = in.getChildFile ("random.bin");
    in.createDirectory();
    writeRandomFile (random, 4 * MiB, 9);

    ZipBuilder builder;
    builder.addFile (random, 1);
    EXPECT_FALSE (builder.writeToFile (small.getChildFile ("archive.zip")));
    EXPECT_TRUE (folderListing (small).isEmpty()) << folderListing (small).joinIntoString (", ");
}

TEST_F (ZipBuilderTest, AStopRequestStopsTheExportAndLeavesNothing)
{
    const auto big = makeFile (in, "big.dmp", dumpLikeBytes (blockSize() * 8, 6));
    const auto small = makeFile (in, "small.txt", "s");

    // The poll at which the request comes: before anything, in the middle of the large
    // entry, and between the small entries after it.
    for (const int stopAt : { 1, 4, 12 })
    {
        SCOPED_TRACE (stopAt);
        out.deleteRecursively();
        out.createDirectory();

        ZipBuilder builder;
        builder.addFile (big, 1);

        for (int i = 0; i < 5; ++i)
            builder.addFile (small, 1, "small" + juce::String (i) + ".txt");

        int polls = 0;
        EXPECT_FALSE (builder.writeToFile (target, [&] { return ++polls >= stopAt; }));
        EXPECT_EQ (polls, stopAt);
        EXPECT_TRUE (folderListing (out).isEmpty());
    }
}

TEST_F (ZipBuilderTest, AFileThatGrowsOrShrinksWhileReadIsStoredConsistently)
{
    const auto block = (juce::int64) blockSize();
    const auto original = dumpLikeBytes ((size_t) block * 5, 8);

    struct Case
    {
        const char* what;
        std::function<void (const juce::File&)> change;
        juce::int64 expectedLength;
    };

    const Case cases[] =
    {
        // Stored as it was when its entry began: the bytes read, with their CRC.
        { "grows", [] (const juce::File& f) { juce::FileOutputStream s (f); s.write ("more and more", 13); }, block * 5 },

        // The second block is read after the cut: one block and a half are stored.
        { "shrinks", [block] (const juce::File& f)
            {
               #if JUCE_WINDOWS
                juce::FileOutputStream s (f);
                ASSERT_TRUE (s.setPosition (block * 3 / 2));
                ASSERT_TRUE (s.truncate().wasOk());
               #else
                ASSERT_EQ (::truncate (f.getFullPathName().toRawUTF8(), (off_t) (block * 3 / 2)), 0);
               #endif
            },
          block * 3 / 2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        out.deleteRecursively();
        out.createDirectory();
        const auto file = makeFile (in, "live.log", original);

        ZipBuilder builder;
        builder.addFile (file, 1);

        int polls = 0;
        ASSERT_TRUE (builder.writeToFile (target, [&]
        {
            if (++polls == 2)
                c.change (file);

            return false;
        })) << builder.getLastError();

        auto expected = expectedFrom (builder);
        expected[0].length = c.expectedLength;
        const auto python = readWithPython (target, expected, 120000);
        EXPECT_TRUE (python.ok) << python.output;
        EXPECT_EQ (sandbox::runOnHost ({ "unzip", "-t", "-qq", sandbox::hostPath (target) }).exitCode, 0);
        EXPECT_EQ (sandbox::runOnHost ({ "7z", "t", sandbox::hostPath (target) }).exitCode, 0);
    }
}

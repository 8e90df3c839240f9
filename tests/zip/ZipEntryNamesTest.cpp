/*
 * Google Test cases that build real archives with ZipBuilder from files in a sandbox and check the
 * stored names with programs on the host. The fixture gives each test empty in, out and extracted
 * folders; sources go in, the archive is written to target, and namesInArchive or readBack runs
 * Python on it and parses what it prints. Two tests feed the builder through collectProductLogs,
 * the others pass stored names directly to addFile. Source contents are often unique, so an entry
 * can be traced to its file even after its name was escaped or numbered.
 */
#include "common/HostPrograms.h"
#include "common/Sandbox.h"
#include "logging/InformationCollection.h"
#include "product/ProductLocations.h"
#include "platform/LinkSafeFiles.h"
#include "zip/ZipBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>

#if ! JUCE_WINDOWS
 #include <sys/stat.h>
#endif

/*  Support staff extract these archives, often on Windows, with whatever tool they have.
    An entry's name must not be misread by one: no backslash that a reader would take for
    a folder separator, nothing that climbs out of the folder it extracts into, no name cut
    short. The names are read back by Python's zipfile (as the host's program, under Wine
    too), which gives them exactly as the archive holds them.
*/

namespace
{
    // Returns the file it was given, so that a call can stand directly as an argument of addFile.
    juce::File makeFile (const juce::File& file, const std::string& bytes = "x")
    {
        sandbox::writeBytes (file, bytes);
        return file;
    }

    /** The entries' names in the order the archive holds them, as zipfile reads them. */
    juce::StringArray namesInArchive (const juce::File& archive)
    {
        // testzip reads every entry and checks its CRC, so a damaged archive ends the script with
        // a non-zero exit code. The names travel as JSON because json.dumps escapes control and
        // non-ASCII characters: a name holding a line break or an accent still arrives whole,
        // whatever the encoding of the output.
        const auto result = sandbox::runOnHost ({ "python3", "-c",
                                                  "import json, sys, zipfile\n"
                                                  "z = zipfile.ZipFile(sys.argv[1])\n"
                                                  "assert z.testzip() is None\n"
                                                  "print(json.dumps([i.filename for i in z.infolist()]))\n",
                                                  sandbox::hostPath (archive) });
        EXPECT_EQ (result.exitCode, 0) << result.output;

        juce::StringArray names;

        const auto parsed = juce::JSON::parse (juce::String::fromUTF8 (result.output.data(), (int) result.output.size()));

        // If the script failed, its output is no JSON array and the list stays empty; callers then
        // fail on the count or the comparison as well.
        if (const auto* list = parsed.getArray())
            for (const auto& name : *list)
                names.add (name.toString());

        return names;
    }

    /** Makes a file at a path below folder given as the file system's bytes ('/' between
        folders), with the folders on the way; its content is the path itself.
    */
    void makeSource (const juce::File& folder, const std::string& path)
    {
       #if JUCE_WINDOWS
        sandbox::writeBytes (folder.getChildFile (juce::String::fromUTF8 (path.data(), (int) path.size())), path);
       #else
        // The path is joined as a plain std::string and handed to the C functions, because a name
        // such as "caf\xe9" is not valid UTF-8 and would not survive a trip through juce::String.
        auto full = folder.getFullPathName().toStdString();

        // Makes each parent in turn: for "c\d/inner.txt" the only slash follows "c\d", so that one
        // folder is made. The result of mkdir is ignored since the folder may exist already; a
        // real failure shows when fopen returns null.
        for (auto slash = path.find ('/'); slash != std::string::npos; slash = path.find ('/', slash + 1))
            ::mkdir ((full + "/" + path.substr (0, slash)).c_str(), 0777);

        auto* f = std::fopen ((full + "/" + path).c_str(), "wb");
        ASSERT_NE (f, nullptr) << path;
        std::fwrite (path.data(), 1, path.size(), f);
        std::fclose (f);
       #endif
    }

    /** What an archive gives back: each entry's name with every "%XX" read as its byte and
        its content, in the archive's order, as zipfile reads them; and the content of every
        file that unzip makes of it in an empty folder (sorted), which keeps what is there.
    */
    struct ReadBack
    {
        std::vector<std::pair<std::string, std::string>> entries;
        // Contents only, not names: unzip may be unable to give a file the name its source had,
        // but the content still tells which source it came from.
        std::vector<std::string> extracted;
    };

    ReadBack readBack (const juce::File& archive, const juce::File& emptyFolder)
    {
        // The escapes are undone on bytes rather than on text, since "%E9" alone gives a byte that
        // is not valid UTF-8. Everything is printed as hex, so spaces and line breaks in names or
        // contents cannot upset the parsing below. With -n unzip never overwrites, so two entries
        // landing on one path leave one file too few. Its exit code is not looked at; only the
        // files it made count.
        const auto script = "import os, re, subprocess, sys, zipfile\n"
                            "z = zipfile.ZipFile(sys.argv[1])\n"
                            "unescape = lambda n: re.sub(rb'%([0-9A-Fa-f]{2})', lambda m: bytes([int(m.group(1), 16)]), n)\n"
                            "for i in z.infolist():\n"
                            "    print('entry', unescape(i.filename.encode('utf-8')).hex(), z.read(i).hex())\n"
                            "subprocess.run(['unzip', '-qq', '-n', sys.argv[1], '-d', sys.argv[2]], stdin=subprocess.DEVNULL)\n"
                            "for top, folders, files in os.walk(sys.argv[2]):\n"
                            "    for f in files:\n"
                            "        print('file', open(os.path.join(top, f), 'rb').read().hex())\n";
        const auto result = sandbox::runOnHost ({ "python3", "-c", script, sandbox::hostPath (archive), sandbox::hostPath (emptyFolder) });
        EXPECT_EQ (result.exitCode, 0) << result.output;

        // Turns hex back into bytes: "6162" becomes "ab", and an empty block becomes an empty
        // string.
        const auto bytes = [] (const juce::String& hex)
        {
            juce::MemoryBlock block;
            block.loadFromHexString (hex);
            return block.getSize() == 0 ? std::string() : std::string ((const char*) block.getData(), block.getSize());
        };

        ReadBack back;
        juce::StringArray lines;
        lines.addLines (juce::String (result.output));

        for (const auto& line : lines)
        {
            juce::StringArray words;
            words.addTokens (line, " ", {});

            if (words.size() == 3 && words[0] == "entry")
                back.entries.emplace_back (bytes (words[1]), bytes (words[2]));
            else if (words.size() == 2 && words[0] == "file")
                back.extracted.push_back (bytes (words[1]));
        }

        // os.walk promises no particular order of files, so the contents are sorted here and
        // callers sort what they expect in the same way.
        std::sort (back.extracted.begin(), back.extracted.end());
        return back;
    }

    class ZipEntryNames : public ::testing::Test
    {
    protected:
        // Clears before creating, so nothing left by an earlier test is collected, counted or
        // extracted. A failed assertion here keeps the test's body from running.
        void SetUp() override
        {
            ASSERT_TRUE (sandbox::haveHostProgram ("python3"));
            in.deleteRecursively();
            out.deleteRecursively();
            extracted.deleteRecursively();
            ASSERT_TRUE (in.createDirectory());
            ASSERT_TRUE (out.createDirectory());
            ASSERT_TRUE (extracted.createDirectory());
        }

        juce::File in = sandbox::home().getChildFile ("in");
        juce::File out = sandbox::home().getChildFile ("out");
        // Built from out, so it must stay declared after it: members are initialised in the order
        // of their declaration. Only the path is set here; the archive exists once a test writes
        // it.
        juce::File target = out.getChildFile ("ZAVO_LOG_1.zip");
        juce::File extracted = sandbox::home().getChildFile ("extracted");   // empty, for unzip
    };
}

//==============================================================================
TEST_F (ZipEntryNames, AProductFileWithBackslashesInItsNameStaysOneFileInItsFolder)
{
   #if JUCE_WINDOWS
    GTEST_SKIP() << "a Windows name holds no backslash";
   #else
    const auto documents = productDocumentsFolder;
    documents.deleteRecursively();
    ASSERT_TRUE (productAppDataFolder().createDirectory());

    // Outside Windows only '/' separates folders, so "..\..\evil.txt" is one file name and
    // "dir\name/inner.txt" is a file in a folder called "dir\name".
    for (const auto* name : { "..\\..\\evil.txt", "sub\\x.txt", "dir\\name/inner.txt", "50%\\back.txt", "plain.txt" })
        makeFile (documents.getChildFile (name));

    ZipBuilder builder;
    ASSERT_TRUE (collectProductLogs ([&builder] (const ProductEntry& e) { builder.addFound (e.root, e.found, 1, e.storedName); }));
    builder.addFile (makeFile (in.getChildFile ("report\\1.txt")), 1);
    ASSERT_TRUE (builder.writeToFile (target)) << builder.getLastError();

    // Both lists are sorted, case-sensitively, because this test is about the names and not the
    // order in which files are collected.
    auto names = namesInArchive (target);
    names.sort (false);

    const auto prefix = juce::String ("Documents-Corvantis-ZAVO_FX2/");
    // A backslash becomes %5C and a percent sign beside it %25, so "50%\back.txt" is stored as
    // "50%25%5Cback.txt". The real slash in "dir\name/inner.txt" stays a separator.
    juce::StringArray expected { prefix + "..%5C..%5Cevil.txt", prefix + "50%25%5Cback.txt", prefix + "dir%5Cname/inner.txt",
                                 prefix + "plain.txt", prefix + "sub%5Cx.txt", "report%5C1.txt" };
    expected.sort (false);
    EXPECT_EQ (names, expected) << names.joinIntoString ("\n");
   #endif
}

// Stored names given by the caller are treated differently from names found on disk: here a
// backslash counts as a separator. Empty parts are dropped, so "a//b/" becomes "a/b", and parts
// that are exactly "." or ".." have their dots escaped. A colon is escaped only after a single
// drive letter in the first part, which is why "Notes: today/a:b.txt" stays as it is.
TEST_F (ZipEntryNames, NoStoredNameClimbsOutOfTheFolderItIsExtractedInto)
{
    struct Case { const char* storedName; const char* inArchive; };
    const Case cases[] =
    {
        { "Logs\\log.txt",              "Logs/log.txt" },
        { "/etc/passwd",                "etc/passwd" },
        { "\\\\server\\share\\x.txt",   "server/share/x.txt" },
        { "a//b/",                      "a/b" },
        { "../up.txt",                  "%2E%2E/up.txt" },
        { "..\\..\\evil.txt",           "%2E%2E/%2E%2E/evil.txt" },
        { "a/../../b.txt",              "a/%2E%2E/%2E%2E/b.txt" },
        { "a/./c.txt",                  "a/%2E/c.txt" },
        { "./d.txt",                    "%2E/d.txt" },
        { "C:\\Windows\\win.ini",       "C%3A/Windows/win.ini" },
        { "c:relative.txt",             "c%3Arelative.txt" },
        { "/D:/x.txt",                  "D%3A/x.txt" },
        { ".../three dots.txt",         ".../three dots.txt" },
        { "..hidden/.config",           "..hidden/.config" },
        { "Notes: today/a:b.txt",       "Notes: today/a:b.txt" },
    };

    ZipBuilder builder;
    juce::StringArray expected;

    for (size_t i = 0; i < std::size (cases); ++i)
    {
        builder.addFile (makeFile (in.getChildFile ("f" + juce::String ((int) i))), 1, cases[i].storedName);
        expected.add (cases[i].inArchive);
    }

    ASSERT_TRUE (builder.writeToFile (target)) << builder.getLastError();

    const auto names = namesInArchive (target);
    // Must be an assertion that stops the test, since the loop below uses the archive's count to
    // index cases.
    ASSERT_EQ (names.size(), expected.size()) << names.joinIntoString ("\n");

    for (int i = 0; i < names.size(); ++i)
        EXPECT_EQ (names[i], expected[i]) << cases[i].storedName;

    // A second, independent reader tests the whole archive without extracting it.
    const auto unzip = sandbox::runOnHost ({ "unzip", "-t", "-qq", sandbox::hostPath (target) });
    EXPECT_EQ (unzip.exitCode, 0) << unzip.output;
}

// The zip format keeps a name's length in 16 bits, so 65,535 bytes is the most it can hold. The
// test takes both sides of that limit.
TEST_F (ZipEntryNames, ANameLongerThanTheFormatHoldsFailsTheExportAndLeavesNothing)
{
    // A name of exactly so many bytes: folders of 99 bytes and a file name for the rest.
    const auto nameOfBytes = [] (int bytes)
    {
        juce::String name;

        // Each round adds 100 bytes, slash included, and stops while 1 to 100 bytes remain, so the
        // file name is never empty. For 65,535 that makes 655 folders (65,500 bytes) and a file
        // name of 35.
        while (name.getNumBytesAsUTF8() + 100 < (size_t) bytes)
            name << juce::String::repeatedString ("d", 99) << "/";

        return name + juce::String::repeatedString ("f", bytes - (int) name.getNumBytesAsUTF8());
    };

    struct Case { const char* what; juce::String storedName; bool fits; };
    // The last case has fewer characters than the limit but takes 80,000 bytes in UTF-8, so it
    // fails only if bytes are what is counted.
    const Case cases[] =
    {
        { "65,535 bytes",                              nameOfBytes (65535), true },
        { "65,536 bytes",                              nameOfBytes (65536), false },
        { "67,812 bytes, which once wrapped to 2,276",  nameOfBytes (67812), false },
        { "40,000 characters of two bytes each",       juce::String::repeatedString (juce::CharPointer_UTF8 ("\xc3\xa9"), 40000), false },
    };

    const auto small = makeFile (in.getChildFile ("small.txt"), "first entry");
    const auto file = makeFile (in.getChildFile ("long.txt"), "the long one");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        out.deleteRecursively();
        ASSERT_TRUE (out.createDirectory());

        ZipBuilder builder;
        // An entry that fits goes first, so a failure on the second must also leave no part of an
        // archive behind.
        builder.addFile (small, 1);
        builder.addFile (file, 1, c.storedName);

        if (c.fits)
        {
            ASSERT_TRUE (builder.writeToFile (target)) << builder.getLastError();
            EXPECT_EQ (namesInArchive (target), juce::StringArray ("small.txt", c.storedName));
        }
        else
        {
            EXPECT_FALSE (builder.writeToFile (target));
            // The error has to name the source file on disk, which the user can find, and not just
            // the overlong stored name.
            EXPECT_TRUE (builder.getLastError().contains (file.getFullPathName())) << builder.getLastError();
            EXPECT_EQ (out.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 0);
        }
    }
}

// Each source's content is its own path, so an entry proves itself: its unescaped name must equal
// the prefix plus its content. Several sources are chosen to collide if a literal percent sign
// were stored unescaped: "50%25.txt" would then read back as "50%.txt", which is a source too.
TEST_F (ZipEntryNames, EveryNameReadsBackToItsSourceAndExtractsAsAFileOfItsOwn)
{
    // Paths below the product documents folder, as the file system's bytes.
    std::vector<std::string> sources
    {
        "a%5Cb",          // reads as the escape of a backslash
        "c%5Cd",
        "x%2e%2E",        // lower-case hex reads as a byte too
        "50%.txt",        // no escape: stays as it is
        "50%25.txt",
        "%41%4",
        "100%",
        "%%41",
        "sub/%7E.txt",
        "sub%2F.txt",     // reads as a folder separator
        "plain.txt",
    };

   #if ! JUCE_WINDOWS
    // These pair with the names above: "a\b" escaped is "a%5Cb", already the name of another file,
    // and the folder "c\d" would clash with the file "c%5Cd". Likewise the lone byte in "caf\xe9"
    // must stay distinct from the literal text "caf%E9".
    for (const char* name : { "a\\b", "c\\d/inner.txt", "caf\xe9", "caf%E9", "%\xe9", "50%\\x" })
        sources.push_back (name);
   #endif

    const auto documents = productDocumentsFolder;
    documents.deleteRecursively();
    ASSERT_TRUE (documents.createDirectory());
    ASSERT_TRUE (productAppDataFolder().createDirectory());

    for (const auto& source : sources)
        makeSource (documents, source);

    ZipBuilder builder;
    ASSERT_TRUE (collectProductLogs ([&builder] (const ProductEntry& e) { builder.addFound (e.root, e.found, 1, e.storedName); }));
    ASSERT_TRUE (builder.writeToFile (target)) << builder.getLastError();

    const auto back = readBack (target, extracted);

    const std::string prefix = "Documents-Corvantis-ZAVO_FX2/";
    // Also catches a source that could not be made: the assertion in makeSource leaves only that
    // function, and this test would carry on.
    ASSERT_EQ (back.entries.size(), sources.size());

    for (const auto& [name, content] : back.entries)
        EXPECT_EQ (name, prefix + content) << "an entry holding " << content;

    std::sort (sources.begin(), sources.end());
    // Equal lists mean that every entry came out as a separate file with its content intact; a
    // clash of names or of a file with a folder would leave one missing.
    EXPECT_EQ (back.extracted, sources);
}

// Names are compared after separators are tidied, so "Logs\log.txt" and "Logs/log.txt" clash and
// the later one gets the number, placed before the extension. A file that shares its name with a
// folder gives way even when it was added first.
TEST_F (ZipEntryNames, NoTwoEntriesShareANameNorIsOneTheFolderOfAnother)
{
    struct Case { const char* storedName; const char* inArchive; };
    // A number is taken only if no entry, earlier or later, needs that name. For "x", the name
    // itself is the folder of "x/y" and "x (2)" that of "x (2)/z", so it becomes "x (3)".
    const Case cases[] =
    {
        { "logs",             "logs (2)" },          // the folder of the next one
        { "logs/a.txt",       "logs/a.txt" },
        { "same.txt",         "same.txt" },
        { "same.txt",         "same (3).txt" },      // "same (2).txt" is a later entry's own
        { "same (2).txt",     "same (2).txt" },
        { "x",                "x (3)" },             // a folder, and so is "x (2)"
        { "x/y",              "x/y" },
        { "x (2)/z",          "x (2)/z" },
        { "Logs\\log.txt",    "Logs/log.txt" },
        { "Logs/log.txt",     "Logs/log (2).txt" },
        { "a//b",             "a/b" },
        { "a/b",              "a/b (2)" },
    };

    ZipBuilder builder;
    std::vector<std::string> contents;

    for (size_t i = 0; i < std::size (cases); ++i)
    {
        // A different content for each entry, so that the extracted files can be told apart
        // whatever they are called.
        contents.push_back ("entry " + std::to_string (i));
        builder.addFile (makeFile (in.getChildFile ("f" + juce::String ((int) i)), contents.back()), 1, cases[i].storedName);
    }

    ASSERT_TRUE (builder.writeToFile (target)) << builder.getLastError();

    const auto names = namesInArchive (target);
    ASSERT_EQ (names.size(), (int) std::size (cases)) << names.joinIntoString ("\n");

    for (int i = 0; i < names.size(); ++i)
        EXPECT_EQ (names[i], cases[i].inArchive) << cases[i].storedName;

    std::sort (contents.begin(), contents.end());
    EXPECT_EQ (readBack (target, extracted).extracted, contents);
}

/*
 * Builds real archives with ZipBuilder from files written into the sandbox and compares the entry
 * names an outside reader finds with the names expected. Two sources of names are covered: names
 * on disk, where a backslash is an ordinary character and must be escaped, and stored names given
 * by the caller, where it separates folders. The fixture empties an input and an output folder, a
 * test adds files and writes the archive to the target, and the names come back as JSON from a
 * host Python process. One test calls the escaping function directly, without an archive.
 */
#include "common/HostPrograms.h"
#include "common/Sandbox.h"
#include "logging/InformationCollection.h"
#include "logging/ProductLocations.h"
#include "platform/LinkSafeFiles.h"
#include "zip/ZipBuilder.h"

#include <gtest/gtest.h>

/*  Support staff extract these archives, often on Windows, with whatever tool they have.
    An entry's name must not be misread by one: no backslash that a reader would take for
    a folder separator, nothing that climbs out of the folder it extracts into, no name cut
    short. The names are read back by Python's zipfile (as the host's program, under Wine
    too), which gives them exactly as the archive holds them.
*/

namespace
{
    // Returns the file it wrote so that a call can be nested inside addFile. The content defaults
    // to a single byte because most of these tests look at names alone.
    juce::File makeFile (const juce::File& file, const std::string& bytes = "x")
    {
        sandbox::writeBytes (file, bytes);
        return file;
    }

    /** The entries' names in the order the archive holds them, as zipfile reads them. */
    juce::StringArray namesInArchive (const juce::File& archive)
    {
        const auto result = sandbox::runOnHost ({ "python3", "-c",
                                                  "import json, sys, zipfile\n"
                                                  "z = zipfile.ZipFile(sys.argv[1])\n"
                                                  "assert z.testzip() is None\n"
                                                  "print(json.dumps([i.filename for i in z.infolist()]))\n",
                                                  sandbox::hostPath (archive) });
        // An ASSERT needs a void function, so this only records the failure and carries on. Output
        // that isn't a JSON array then yields an empty list.
        EXPECT_EQ (result.exitCode, 0) << result.output;

        juce::StringArray names;

        const auto parsed = juce::JSON::parse (juce::String::fromUTF8 (result.output.data(), (int) result.output.size()));

        if (const auto* list = parsed.getArray())
            for (const auto& name : *list)
                names.add (name.toString());

        return names;
    }

    class ZipEntryNames : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            ASSERT_TRUE (sandbox::haveHostProgram ("python3"));
            in.deleteRecursively();
            out.deleteRecursively();
            ASSERT_TRUE (in.createDirectory());
            ASSERT_TRUE (out.createDirectory());
        }

        juce::File in = sandbox::home().getChildFile ("in");
        juce::File out = sandbox::home().getChildFile ("out");
        // Members are initialised in order of declaration, so this must stay below out.
        juce::File target = out.getChildFile ("ZAVO_LOG_1.zip");
    };
}

//==============================================================================
TEST (ReadableNames, ABackslashIsEscapedWithTheOtherBytesThatCannotStandInAName)
{
   #if JUCE_WINDOWS
    GTEST_SKIP() << "a Windows name holds no backslash";
   #else
    struct Case { std::string name, readable; };
    // A percent sign is escaped only when something else in the name is: "50%\x" becomes
    // "50%25%5Cx", but "50%.txt" stays as it is. The lone byte E9 is not valid UTF-8 and becomes
    // %E9, while the valid pair C3 A9 is kept.
    const Case cases[] =
    {
        { "sub\\x.txt",          "sub%5Cx.txt" },
        { "..\\..\\evil.txt",    "..%5C..%5Cevil.txt" },
        { "\\",                  "%5C" },
        { "50%\\x",              "50%25%5Cx" },
        { "caf\xe9\\",           "caf%E9%5C" },
        { "caf\xc3\xa9\\x",      "caf\xc3\xa9%5Cx" },
        { "50%.txt",             "50%.txt" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (LinkSafe::readableName (c.name).toStdString(), c.readable) << c.readable;
   #endif
}

TEST_F (ZipEntryNames, AProductFileWithBackslashesInItsNameStaysOneFileInItsFolder)
{
   #if JUCE_WINDOWS
    GTEST_SKIP() << "a Windows name holds no backslash";
   #else
    const auto documents = productDocumentsFolder;
    // Leftovers from an earlier test would be collected too and break the exact comparison below.
    documents.deleteRecursively();
    ASSERT_TRUE (productAppDataFolder().createDirectory());

    // The slash in "dir\name/inner.txt" is a real separator, so this name also puts a backslash
    // into a folder's name.
    for (const auto* name : { "..\\..\\evil.txt", "sub\\x.txt", "dir\\name/inner.txt", "50%\\back.txt", "plain.txt" })
        makeFile (documents.getChildFile (name));

    ZipBuilder builder;
    ASSERT_TRUE (collectProductLogs ([&builder] (const ProductEntry& e) { builder.addFound (e.root, e.found, 1, e.storedName); }));
    // With no stored name given, the entry takes the file's own name, escaped, at the top of the
    // archive.
    builder.addFile (makeFile (in.getChildFile ("report\\1.txt")), 1);
    ASSERT_TRUE (builder.writeToFile (target)) << builder.getLastError();

    auto names = namesInArchive (target);
    // Both lists are sorted, so the test doesn't depend on the order in which the folder is
    // walked.
    names.sort (false);

    const auto prefix = juce::String ("Documents-Corvantis-ZAVO_FX2/");
    juce::StringArray expected { prefix + "..%5C..%5Cevil.txt", prefix + "50%25%5Cback.txt", prefix + "dir%5Cname/inner.txt",
                                 prefix + "plain.txt", prefix + "sub%5Cx.txt", "report%5C1.txt" };
    expected.sort (false);
    EXPECT_EQ (names, expected) << names.joinIntoString ("\n");
   #endif
}

TEST_F (ZipEntryNames, NoStoredNameClimbsOutOfTheFolderItIsExtractedInto)
{
    struct Case { const char* storedName; const char* inArchive; };
    // Empty parts vanish, but a part that is exactly "." or ".." is kept as %2E or %2E%2E; "..."
    // and "..hidden" are left alone. A colon is escaped only after a single letter at the start of
    // the name, once leading slashes are gone: "/D:/x.txt" gives "D%3A/x.txt", while
    // "today/a:b.txt" keeps its colon.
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
    // Must stop the test on a mismatch, since the loop below uses the same index for names,
    // expected and cases. Nothing is sorted here: entries have to come back in the order they were
    // added.
    ASSERT_EQ (names.size(), expected.size()) << names.joinIntoString ("\n");

    for (int i = 0; i < names.size(); ++i)
        EXPECT_EQ (names[i], expected[i]) << cases[i].storedName;

    // A second reader checks the archive; unzip's exit code is non-zero for warnings as well as
    // errors.
    const auto unzip = sandbox::runOnHost ({ "unzip", "-t", "-qq", sandbox::hostPath (target) });
    EXPECT_EQ (unzip.exitCode, 0) << unzip.output;
}

TEST_F (ZipEntryNames, ANameLongerThanTheFormatHoldsFailsTheExportAndLeavesNothing)
{
    // A name of exactly so many bytes: folders of 99 bytes and a file name for the rest.
    const auto nameOfBytes = [] (int bytes)
    {
        juce::String name;

        // The strict comparison leaves 1 to 100 bytes for the file name, never none. For 65,535
        // bytes the loop stops at 65,500, and 35 letters follow.
        while (name.getNumBytesAsUTF8() + 100 < (size_t) bytes)
            name << juce::String::repeatedString ("d", 99) << "/";

        return name + juce::String::repeatedString ("f", bytes - (int) name.getNumBytesAsUTF8());
    };

    struct Case { const char* what; juce::String storedName; bool fits; };
    // A zip entry holds its name's length in 16 bits, so 65,535 bytes is the most that fits. The
    // last case has fewer characters than that but takes 80,000 bytes, so it fails only if bytes
    // are counted.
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
        // The case that fits leaves its archive here, which would spoil the later check for an
        // empty folder.
        out.deleteRecursively();
        ASSERT_TRUE (out.createDirectory());

        ZipBuilder builder;
        // An entry that fits goes first, so the refusal has to hold for the whole export and not
        // just for the long entry.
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
            // The message must give the path of the source file on disk, not the overlong stored
            // name.
            EXPECT_TRUE (builder.getLastError().contains (file.getFullPathName())) << builder.getLastError();
            // Counts everything in the folder, so a partial or temporary file beside the target
            // would fail this too.
            EXPECT_EQ (out.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 0);
        }
    }
}

#include <gtest/gtest.h>

#include "common/HostPrograms.h"
#include "common/Sandbox.h"
#include "platform/Registry.h"

#include <cstdlib>
#include <thread>

/*  The registry stand-in, read back both through the layer and, for the file's format,
    through an independent reader in Python, so that a fault shared by the writer and
    the layer's own parser still shows.

    The Windows build has no stand-in: there the cases about the values' bytes, deleting,
    closed keys and two writing threads run against the real registry (Wine's, in the
    test's own prefix), and those about the stand-in's file, its path rules and its
    failures are left out.
*/

namespace
{
    const std::string dumpsKey = "SOFTWARE\\Microsoft\\Windows\\Windows Error Reporting\\LocalDumps\\ZAVO FX 2_64.exe";
    // The same text as dumpsKey without its last part. The two are separate literals, so a change
    // to one has to be made in the other.
    const std::string dumpsParent = "SOFTWARE\\Microsoft\\Windows\\Windows Error Reporting\\LocalDumps";

    // The length comes from the block, so zero bytes are kept. Built from the pointer alone, the
    // text for a dword of 10, which is 0a 00 00 00, would end after its first byte.
    std::string bytesOf (const juce::MemoryBlock& block)
    {
        return std::string (static_cast<const char*> (block.getData()), block.getSize());
    }

    // Makes bytes readable in a failure message, such as "0a 00 00 00". The cast through uint8
    // matters for bytes above 127: as a negative int, ff would come out as ffffffff.
    std::string hexOf (const std::string& bytes)
    {
        juce::String out;

        for (auto c : bytes)
            out << juce::String::toHexString ((int) (juce::uint8) c).paddedLeft ('0', 2) << " ";

        return out.trimEnd().toStdString();
    }

    const Registry::Value* findValue (const std::vector<Registry::Value>& values, const char* name)
    {
        for (auto& v : values)
            if (v.name == name)
                return &v;

        return nullptr;
    }

   #if ! JUCE_WINDOWS
    // A .reg file such as another program, or a person, could have left.
    const char* existingFile =
        "Windows Registry Editor Version 5.00\r\n"
        "\r\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvantis\\Other]\r\n"
        "\"Keep\"=\"yes \\\"quoted\\\"\"\r\n"
        "\"Blob\"=hex:01,02,ff\r\n"
        "\r\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\Windows Error Reporting\\LocalDumps\\ZAVO FX 2_64.exe]\r\n"
        "\"CustomDumpFlags\"=dword:00000121\r\n"
        "\"DumpCount\"=dword:00000003\r\n";
   #endif

    /** The bytes a string value holds, its terminating zero included: UTF-16LE in the
        real registry, UTF-8 in the stand-in.
    */
    std::string storedTextBytes (const juce::String& text)
    {
       #if JUCE_WINDOWS
        // sizeInBytes counts the terminating zero, so its two bytes need not be added by hand.
        const auto wide = text.toUTF16();
        return std::string (reinterpret_cast<const char*> (wide.getAddress()), wide.sizeInBytes());
       #else
        // A std::string made from a C string stops before the zero, so it is added as a character.
        return std::string (text.toRawUTF8()) + '\0';
       #endif
    }

    class RegistryStandIn : public ::testing::Test
    {
    protected:
        // ctest gives every test a sandbox of its own; this keeps them apart when the
        // executable runs them all in one.
        void SetUp() override
        {
           #if JUCE_WINDOWS
            // The sub-key goes first, since a key that still has one is not deleted. The results
            // are ignored: a key that is not there gives false, which is no fault at this point.
            for (const auto& key : { dumpsKey + "\\Sub", dumpsKey, std::string ("SOFTWARE\\Test") })
                Registry::deleteKey (key);
           #else
            savedDataHome = juce::SystemStats::getEnvironmentVariable ("XDG_DATA_HOME", {});
            ASSERT_TRUE (sandbox::home().getChildFile (".local").deleteRecursively());
           #endif
        }

       #if ! JUCE_WINDOWS
        void TearDown() override
        {
            // GoogleTest runs this even after a failed ASSERT in the test, so a moved data folder
            // does not carry over into the next test.
            setenv ("XDG_DATA_HOME", savedDataHome.toRawUTF8(), 1);
        }

        juce::String savedDataHome;

        // Asked for anew each time, because the path follows XDG_DATA_HOME and can change within a
        // test.
        juce::File file() const   { return Registry::storageFile(); }

        void writeExisting (const char* text)   { sandbox::writeBytes (file(), text); }
       #endif

        // Values are written in the order folder, count, type, and a test that reads them back by
        // index counts on that order.
        bool writeDumpValues (const juce::String& folder)
        {
            auto key = Registry::Key::createOrOpen (dumpsKey);

            if (! key)
                return false;

            // The first setter that fails stops the rest, so a false result can leave some of the
            // values written.
            const auto written = key->setExpandString ("DumpFolder", folder)
                              && key->setDword ("DumpCount", 10)
                              && key->setDword ("DumpType", 2);
            // close() stands first so that it runs even when a setter failed; the other way round,
            // && would skip it.
            return key->close() && written;
        }
    };
}

#if ! JUCE_WINDOWS
TEST_F (RegistryStandIn, KeepsItsFileInTheSandboxedDataFolder)
{
    EXPECT_EQ (file(), sandbox::home().getChildFile (".local/share/kelvane-registry/HKEY_LOCAL_MACHINE.reg"));

    // The XDG variable moves it, as it moves every other data file.
    const auto other = sandbox::home().getChildFile ("elsewhere");
    ASSERT_EQ (setenv ("XDG_DATA_HOME", other.getFullPathName().toRawUTF8(), 1), 0);
    EXPECT_EQ (file(), other.getChildFile ("kelvane-registry/HKEY_LOCAL_MACHINE.reg"));
}

TEST_F (RegistryStandIn, StoresTheCrashDumpValuesWithTheirTypesAndBytes)
{
    // The accented letter takes two bytes in UTF-8, so a length counted in characters would be one
    // short. getNumBytesAsUTF8 leaves out the terminating zero, hence the + 1 in the size check.
    const juce::String folder (juce::CharPointer_UTF8 ("/home/zo\xc3\xab/AppData/Local/CrashDumps"));
    ASSERT_TRUE (writeDumpValues (folder));

    const auto values = Registry::readValues (dumpsKey);
    ASSERT_TRUE (values.has_value());
    ASSERT_EQ (values->size(), 3u);

    const std::string folderBytes = std::string (folder.toRawUTF8()) + '\0';
    EXPECT_EQ ((*values)[0].name, "DumpFolder");
    // Types are the registry's own numbers: 2 is REG_EXPAND_SZ and 4 is REG_DWORD.
    EXPECT_EQ ((*values)[0].type, 2u);
    EXPECT_EQ ((*values)[0].data.getSize(), (size_t) folder.getNumBytesAsUTF8() + 1);
    EXPECT_EQ (bytesOf ((*values)[0].data), folderBytes);
    EXPECT_EQ ((*values)[0].asString(), folder);

    EXPECT_EQ ((*values)[1].name, "DumpCount");
    EXPECT_EQ ((*values)[1].type, 4u);
    // A dword is stored with its lowest byte first, so 10 becomes 0a and then three zero bytes.
    EXPECT_EQ (hexOf (bytesOf ((*values)[1].data)), "0a 00 00 00");

    EXPECT_EQ ((*values)[2].name, "DumpType");
    EXPECT_EQ ((*values)[2].type, 4u);
    EXPECT_EQ (hexOf (bytesOf ((*values)[2].data)), "02 00 00 00");
}

TEST_F (RegistryStandIn, FileIsARegExportThatAnotherReaderUnderstands)
{
    if (! sandbox::haveProgram ("python3"))
        GTEST_SKIP() << "python3 is not installed";

    // Long enough that the hex data wraps over several lines.
    const juce::String folder (juce::CharPointer_UTF8 ("/home/zo\xc3\xab/a folder, with \"quotes\" and a long name that goes on and on/CrashDumps"));
    ASSERT_TRUE (writeDumpValues (folder));

    const auto text = sandbox::readBytes (file());
    // A result of 0 means that the file begins with this header and its empty line, not just that
    // it holds them somewhere.
    EXPECT_EQ (text.rfind ("Windows Registry Editor Version 5.00\r\n\r\n", 0), 0u) << text;
    EXPECT_NE (text.find ("[HKEY_LOCAL_MACHINE\\" + dumpsKey + "]\r\n"), std::string::npos) << text;
    EXPECT_NE (text.find ("\r\n\"DumpCount\"=dword:0000000a\r\n"), std::string::npos) << text;
    EXPECT_NE (text.find ("\r\n\"DumpType\"=dword:00000002\r\n"), std::string::npos) << text;
    // With CRLF a carriage return stands between any two line feeds, so a pair side by side would
    // mean an empty line written without one.
    EXPECT_EQ (text.find ("\n\n"), std::string::npos) << "every line ends in CRLF";

    // Every parent key is listed, as a .reg export lists them.
    EXPECT_NE (text.find ("[HKEY_LOCAL_MACHINE\\SOFTWARE]\r\n"), std::string::npos) << text;
    EXPECT_NE (text.find ("[HKEY_LOCAL_MACHINE\\" + dumpsParent + "]\r\n"), std::string::npos) << text;

    // Regedit's own rules: lines of at most 80 characters, continued after ",\".
    const auto script = sandbox::home().getChildFile ("readreg.py");
    // The script joins a wrapped value again by removing the backslash, the line end and the two
    // spaces that begin the next line, then turns the comma-separated hex into bytes. Lines that
    // start with "[" are exempt from the length check, since a key's path cannot be wrapped.
    sandbox::writeBytes (script,
        "import sys\n"
        "raw = open(sys.argv[1], 'rb').read().decode('utf-8')\n"
        "assert all(len(l) <= 80 for l in raw.split('\\r\\n') if not l.startswith('[')), 'value line too long'\n"
        "text = raw.replace('\\\\\\r\\n  ', '')\n"
        "for line in text.split('\\r\\n'):\n"
        "    if line.startswith('\"DumpFolder\"=hex(2):'):\n"
        "        data = bytes(int(b, 16) for b in line.split(':', 1)[1].split(','))\n"
        "        print(data.hex())\n");

    const auto result = sandbox::run ({ "python3", script.getFullPathName(), file().getFullPathName() });
    EXPECT_EQ (result.exitCode, 0) << result.output;
    // The group size of 0 leaves no spaces between the bytes, as in Python's hex(). The + 1 takes
    // in the terminating zero, and the line feed is the one print adds.
    EXPECT_EQ (result.output, juce::String::toHexString (folder.toRawUTF8(), (int) folder.getNumBytesAsUTF8() + 1, 0) + "\n");
}

#endif // ! JUCE_WINDOWS

// Each row sets a single value in an otherwise empty key and compares type and bytes through the
// layer; outside Windows the line in the file is checked as well, where the row gives one.
TEST_F (RegistryStandIn, EachValueReadsBackWithItsExactBytes)
{
    struct Case
    {
        const char* what;
        std::function<bool (Registry::Key&)> set;
        juce::uint32 type;
        std::string bytes;
        const char* line;   // how the file shows it, when short enough to check whole
    };

    // With its terminating zero this makes at least 301 bytes, too many for one line of hex, so
    // its row has a null line and only the bytes are compared.
    const std::string longText (300, 'x');

    // The number 0x12345678 is stored as 78 56 34 12, while the file shows it as dword:12345678.
    // Expected bytes that contain zeros are given a length of 4, because a std::string made from
    // the literal alone would stop at the first zero. In names the file puts a backslash before
    // each quote and each backslash.
    const Case cases[] =
    {
        { "ten",           [] (Registry::Key& k) { return k.setDword ("V", 10); },          4, std::string ("\x0a\0\0\0", 4), "\"V\"=dword:0000000a" },
        { "byte order",    [] (Registry::Key& k) { return k.setDword ("V", 0x12345678); },  4, "\x78\x56\x34\x12",            "\"V\"=dword:12345678" },
        { "all bits",      [] (Registry::Key& k) { return k.setDword ("V", 0xffffffffu); }, 4, "\xff\xff\xff\xff",            "\"V\"=dword:ffffffff" },
        { "empty text",    [] (Registry::Key& k) { return k.setExpandString ("V", {}); },   2, storedTextBytes ({}),          "\"V\"=hex(2):00" },
        { "quotes in name",[] (Registry::Key& k) { return k.setDword ("a \"b\" \\c", 1); }, 4, std::string ("\x01\0\0\0", 4), "\"a \\\"b\\\" \\\\c\"=dword:00000001" },
        { "%Variable%",    [] (Registry::Key& k) { return k.setExpandString ("V", "%LOCALAPPDATA%\\x"); }, 2,
                           storedTextBytes ("%LOCALAPPDATA%\\x"), "\"V\"=hex(2):25,4c,4f,43,41,4c,41,50,50,44,41,54,41,25,5c,78,00" },
        { "long text",     [&] (Registry::Key& k) { return k.setExpandString ("V", longText); }, 2, storedTextBytes (longText), nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto key = Registry::Key::createOrOpen ("SOFTWARE\\Test");
        ASSERT_TRUE (key.has_value());
        ASSERT_TRUE (c.set (*key));
        ASSERT_TRUE (key->close());

        const auto values = Registry::readValues ("SOFTWARE\\Test");
        ASSERT_TRUE (values.has_value());
        ASSERT_EQ (values->size(), 1u);
        EXPECT_EQ (values->front().type, c.type);
        EXPECT_EQ (hexOf (bytesOf (values->front().data)), hexOf (c.bytes));

       #if JUCE_WINDOWS
        juce::ignoreUnused (c.line);
       #else
        if (c.line != nullptr)
        {
            // The line ends on both sides make the whole line match, not a part of a longer one.
            EXPECT_NE (sandbox::readBytes (file()).find (std::string ("\r\n") + c.line + "\r\n"), std::string::npos)
                << sandbox::readBytes (file());
        }
       #endif

        // Without this, the row with quotes in its value name would find the V of the row before
        // it beside its own value, and the check for a single value would fail.
        ASSERT_TRUE (Registry::deleteKey ("SOFTWARE\\Test"));
    }
}

// Values of others beside the product's: tests/windows/WindowsRegistryTest.cpp has the
// real registry's counterpart.
#if ! JUCE_WINDOWS
TEST_F (RegistryStandIn, SettingKeepsOtherValuesAndDeletingRemovesThemAll)
{
    // Has to be in place before the key is opened. The product's key then already holds
    // CustomDumpFlags and a DumpCount of 3, and an unrelated key stands beside it.
    writeExisting (existingFile);

    auto key = Registry::Key::createOrOpen (dumpsKey);
    ASSERT_TRUE (key.has_value());
    ASSERT_TRUE (key->setExpandString ("DumpFolder", "/dumps"));
    ASSERT_TRUE (key->setDword ("dumpcount", 10));   // names compare without regard to case
    ASSERT_TRUE (key->setDword ("DumpType", 2));
    ASSERT_TRUE (key->close());

    auto values = Registry::readValues (dumpsKey);
    ASSERT_TRUE (values.has_value());
    // Two values were there and three are set, but dumpcount meets the existing DumpCount, so four
    // remain.
    ASSERT_EQ (values->size(), 4u);

    // The extra value is untouched, and the old DumpCount was replaced in its place.
    EXPECT_EQ ((*values)[0].name, "CustomDumpFlags");
    EXPECT_EQ ((*values)[0].asDword(), 0x121u);
    // The name takes the new spelling along with the new number.
    EXPECT_EQ ((*values)[1].name, "dumpcount");
    EXPECT_EQ ((*values)[1].asDword(), 10u);
    EXPECT_EQ ((*values)[2].name, "DumpFolder");
    EXPECT_EQ ((*values)[3].name, "DumpType");

    ASSERT_TRUE (Registry::deleteKey (dumpsKey));
    EXPECT_FALSE (Registry::readValues (dumpsKey).has_value());
    EXPECT_EQ (sandbox::readBytes (file()).find ("ZAVO FX 2_64.exe"), std::string::npos);

    // The other key and its values, and the parent keys, are still there.
    values = Registry::readValues ("SOFTWARE\\Corvantis\\Other");
    ASSERT_TRUE (values.has_value());
    ASSERT_EQ (values->size(), 2u);
    EXPECT_EQ ((*values)[0].name, "Keep");
    // 1 is REG_SZ, plain text, which the file shows in quotes; the 3 further down is REG_BINARY,
    // shown as hex. The quotes inside the text are escaped in the file and plain in the bytes read
    // back.
    EXPECT_EQ ((*values)[0].type, 1u);
    EXPECT_EQ (bytesOf ((*values)[0].data), std::string ("yes \"quoted\"") + '\0');
    EXPECT_EQ ((*values)[1].name, "Blob");
    EXPECT_EQ ((*values)[1].type, 3u);
    EXPECT_EQ (hexOf (bytesOf ((*values)[1].data)), "01 02 ff");
    // The other key's lines must come out exactly as they went in, not in another form with the
    // same meaning.
    EXPECT_NE (sandbox::readBytes (file()).find ("\"Keep\"=\"yes \\\"quoted\\\"\"\r\n\"Blob\"=hex:01,02,ff\r\n"), std::string::npos);

    // The parent had no line of its own in the file the test started from, yet it has to exist as
    // a key. Two results differ here: an empty optional means that there is no such key, an empty
    // list that the key holds no values.
    const auto parent = Registry::readValues (dumpsParent);
    ASSERT_TRUE (parent.has_value());
    EXPECT_TRUE (parent->empty());
}

#endif // ! JUCE_WINDOWS

TEST_F (RegistryStandIn, DeletingFailsForAMissingKeyOrOneWithSubKeys)
{
    EXPECT_FALSE (Registry::deleteKey (dumpsKey)) << "no file at all yet";

    ASSERT_TRUE (writeDumpValues ("/dumps"));
    // The key object is a temporary and is gone after this line; what matters is that the sub-key
    // now exists.
    ASSERT_TRUE (Registry::Key::createOrOpen (dumpsKey + "\\Sub").has_value());
   #if ! JUCE_WINDOWS
    const auto before = sandbox::readBytes (file());
   #endif

    EXPECT_FALSE (Registry::deleteKey (dumpsKey));
    EXPECT_FALSE (Registry::deleteKey ("SOFTWARE\\Missing"));
    EXPECT_FALSE (Registry::deleteKey ("SOFTWARE\\Microsoft\\Windows\\Windows Error Reporting\\LocalDumps\\ZAVO FX"))
        << "a prefix of a key's name is not the key";
   #if ! JUCE_WINDOWS
    EXPECT_EQ (sandbox::readBytes (file()), before);
   #endif
    // The refused delete must not take the values first and then stop at the sub-key.
    EXPECT_EQ (Registry::readValues (dumpsKey)->size(), 3u);

    ASSERT_TRUE (Registry::deleteKey (dumpsKey + "\\Sub"));
    EXPECT_TRUE (Registry::deleteKey (dumpsKey));
    EXPECT_FALSE (Registry::deleteKey (dumpsKey)) << "already deleted";
}

// The stand-in's own rules for key paths, which copy the registry's.
#if ! JUCE_WINDOWS
TEST_F (RegistryStandIn, RefusesKeyPathsTheRegistryRefuses)
{
    // In turn: an empty path, a backslash in front, one at the end, a doubled one, and a line
    // break, which would split the key's line in the file.
    for (const std::string& path : { std::string(), std::string ("\\SOFTWARE\\X"), std::string ("SOFTWARE\\X\\"),
                                    std::string ("SOFTWARE\\\\X"), std::string ("SOFTWARE\\X\nY") })
    {
        SCOPED_TRACE (path);
        EXPECT_FALSE (Registry::Key::createOrOpen (path).has_value());
        EXPECT_FALSE (Registry::deleteKey (path));
    }

    // SetUp removed the file, so its absence shows that a refused path fails before anything is
    // written.
    EXPECT_FALSE (file().exists());
}

#endif // ! JUCE_WINDOWS

TEST_F (RegistryStandIn, AKeyThatIsClosedOrDeletedTakesNoValues)
{
    auto key = Registry::Key::createOrOpen (dumpsKey);
    ASSERT_TRUE (key.has_value());

    // moved takes over the open key. The object key stays valid, but behaves as closed from here
    // on.
    auto moved = std::move (*key);
    EXPECT_FALSE (key->setDword ("DumpCount", 10)) << "a moved-from key is closed";
    EXPECT_FALSE (key->close());

    // Deleted by path while moved is still open, which leaves an open key with nothing behind it.
    ASSERT_TRUE (Registry::deleteKey (dumpsKey));
    EXPECT_FALSE (moved.setDword ("DumpCount", 10));
    EXPECT_FALSE (Registry::readValues (dumpsKey).has_value()) << "a write must not bring the key back";

    // Closing works once even though the key has been deleted; the second call finds it already
    // closed and returns false.
    EXPECT_TRUE (moved.close());
    EXPECT_FALSE (moved.close());

    // Made anew so that the key does exist: the refusal below is then due to the closing alone and
    // not to the deletion tested above. The empty list at the end shows that nothing was written.
    auto again = Registry::Key::createOrOpen (dumpsKey);
    ASSERT_TRUE (again.has_value());
    ASSERT_TRUE (again->close());
    EXPECT_FALSE (again->setDword ("DumpCount", 10));
    EXPECT_TRUE (Registry::readValues (dumpsKey)->empty());
}

// The stand-in's failures at its own file.
#if ! JUCE_WINDOWS
TEST_F (RegistryStandIn, FailsLikeAMissingRightWhenItsFolderIsReadOnly)
{
    ASSERT_TRUE (writeDumpValues ("/dumps"));
    // Opened while writing still works, so that setting a value on a key that is already open can
    // be tried later.
    auto open = Registry::Key::createOrOpen (dumpsKey);
    ASSERT_TRUE (open.has_value());
    const auto before = sandbox::readBytes (file());

    // Must follow the writes above, as from here on the file cannot change. A read-only mount
    // holds for root too, whom permission bits would not stop.
    sandbox::ReadOnlyFolder readOnly (file().getParentDirectory());

    if (! readOnly.isValid())
        GTEST_SKIP() << "this machine cannot mount a folder read-only";

    EXPECT_FALSE (Registry::Key::createOrOpen (dumpsKey).has_value()) << "an existing key cannot be opened for writing";
    EXPECT_FALSE (Registry::Key::createOrOpen ("SOFTWARE\\New").has_value());
    EXPECT_FALSE (open->setDword ("DumpCount", 11));
    EXPECT_FALSE (Registry::deleteKey (dumpsKey));

    EXPECT_EQ (sandbox::readBytes (file()), before);
    EXPECT_EQ (Registry::readValues (dumpsKey)->size(), 3u) << "reading needs no rights";
}

TEST_F (RegistryStandIn, FailsWhenAFileStandsWhereItsFolderShouldBe)
{
    const auto data = sandbox::home().getChildFile (".local/share");

    for (const auto& blocker : { data.getChildFile ("kelvane-registry"), data })
    {
        SCOPED_TRACE (blocker.getFullPathName());
        // In the second row data itself becomes the plain file, which cannot be written while the
        // folder from the first row is still there.
        ASSERT_TRUE (data.deleteRecursively());
        sandbox::writeBytes (blocker, "not a folder");

        EXPECT_FALSE (Registry::Key::createOrOpen (dumpsKey).has_value());
        EXPECT_FALSE (Registry::deleteKey (dumpsKey));
        EXPECT_FALSE (Registry::readValues (dumpsKey).has_value());
        // The obstacle must be left as it is, neither deleted nor replaced by a folder.
        EXPECT_EQ (sandbox::readBytes (blocker), "not a folder");
    }
}

TEST_F (RegistryStandIn, FollowsNoLinkToItsFolderOrFile)
{
    const auto folder = file().getParentDirectory();
    const auto elsewhere = sandbox::home().getChildFile ("elsewhere");
    ASSERT_TRUE (elsewhere.createDirectory().wasOk());

    // A link in the folder's place: nothing is read or written through it.
    ASSERT_TRUE (folder.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE (sandbox::makeLink (folder, elsewhere));
    EXPECT_FALSE (writeDumpValues ("C:\\dumps"));
    EXPECT_FALSE (Registry::readValues (dumpsKey).has_value());
    EXPECT_EQ (elsewhere.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    ASSERT_TRUE (folder.deleteFile());

    sandbox::writeBytes (elsewhere.getChildFile ("HKEY_LOCAL_MACHINE.reg"), "someone else's");

    // A link in the file's place is not read through, as a file it cannot understand is
    // not: it stays, and what it points to keeps its bytes.
    ASSERT_TRUE (folder.createDirectory().wasOk());
    ASSERT_TRUE (sandbox::makeLink (file(), elsewhere.getChildFile ("HKEY_LOCAL_MACHINE.reg")));
    EXPECT_FALSE (writeDumpValues ("C:\\dumps"));
    EXPECT_FALSE (Registry::readValues (dumpsKey).has_value());
    EXPECT_TRUE (file().isSymbolicLink());
    EXPECT_EQ (sandbox::readBytes (elsewhere.getChildFile ("HKEY_LOCAL_MACHINE.reg")), "someone else's");
}

TEST_F (RegistryStandIn, AFullDiskFailsTheWriteAndKeepsTheFormerFile)
{
    const auto folder = file().getParentDirectory();
    // A mount needs an existing folder to stand on, and it hides what the folder held before. The
    // first values are therefore written only after the disk is in place.
    ASSERT_TRUE (folder.createDirectory().wasOk());

    // Two pages: the stored file takes one, so a new file of more than a page is cut
    // short, by a failing write or by a short final one.
    const sandbox::SmallDisk disk (folder, "8k");

    if (! disk.isValid())
        GTEST_SKIP() << "this machine cannot mount a small tmpfs to fill";

    ASSERT_TRUE (writeDumpValues ("/dumps"));
    const auto before = sandbox::readBytes (file());

    // In hex each byte takes two digits and a comma, so 1500 characters and the zero need over
    // 4500 bytes, a little more than one page of 4096. The second length is far larger than the
    // whole disk. The two thus run out of room at different points of the write.
    for (const int length : { 1500, 100000 })
    {
        SCOPED_TRACE (length);
        auto key = Registry::Key::createOrOpen (dumpsKey);
        ASSERT_TRUE (key.has_value());

        EXPECT_FALSE (key->setExpandString ("DumpFolder", juce::String::repeatedString ("d", length)));
        EXPECT_EQ (sandbox::readBytes (file()), before);
        ASSERT_TRUE (Registry::readValues (dumpsKey).has_value());
        // The list returned by readValues is a temporary that lasts to the end of this statement,
        // so the pointer from findValue can be used here but not kept.
        EXPECT_EQ (findValue (*Registry::readValues (dumpsKey), "DumpFolder")->asString(), "/dumps");
        // The one entry is the registry file itself. Hidden entries are counted too, so a leftover
        // whose name starts with a dot would show.
        EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1) << "no temporary file is left";
    }
}

TEST_F (RegistryStandIn, LeavesAFileItCannotUnderstandAlone)
{
    // In turn: a wrong first line, a value before any key, hex digits that are none, and a key
    // under another root than the one this file is for. Each makes the whole file unusable, not
    // just the line in question.
    for (const char* text : { "not a registry file\r\n",
                              "Windows Registry Editor Version 5.00\r\n\r\n\"Orphan\"=dword:00000001\r\n",
                              "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\X]\r\n\"Bad\"=hex:1,zz\r\n",
                              "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\SOFTWARE\\X]\r\n" })
    {
        SCOPED_TRACE (text);
        writeExisting (text);

        EXPECT_FALSE (Registry::Key::createOrOpen (dumpsKey).has_value());
        // The third text does hold this key under the right root, so there the delete is refused
        // because of the bad value and not because the key is missing.
        EXPECT_FALSE (Registry::deleteKey ("SOFTWARE\\X"));
        EXPECT_EQ (sandbox::readBytes (file()), text);
    }
}

#endif // ! JUCE_WINDOWS

TEST_F (RegistryStandIn, WritesFromTwoThreadsAreAllKept)
{
    // The message thread and the collector thread may both reach the file.
    ASSERT_TRUE (Registry::Key::createOrOpen (dumpsKey).has_value());

    // Each thread opens a key object of its own on the same path. The prefixes keep the names
    // apart, so no write replaces another's value. A failed ASSERT here leaves only the lambda,
    // not the test.
    auto writer = [] (const char* prefix)
    {
        auto key = Registry::Key::createOrOpen (dumpsKey);
        ASSERT_TRUE (key.has_value());

        // The pointer from toRawUTF8 belongs to a temporary string, which lasts until setDword has
        // returned.
        for (int i = 0; i < 40; ++i)
            EXPECT_TRUE (key->setDword ((juce::String (prefix) + juce::String (i)).toRawUTF8(), (juce::uint32) i));
    };

    std::thread a (writer, "a"), b (writer, "b");
    // Both threads have to be finished before the values are read, and a std::thread destroyed
    // without being joined would end the program.
    a.join();
    b.join();

    const auto values = Registry::readValues (dumpsKey);
    ASSERT_TRUE (values.has_value());
    // Twice 40 values. If one thread stored the key from a state read before the other's latest
    // write, that value would be lost and the count would fall short.
    EXPECT_EQ (values->size(), 80u);
    // Stops the test on null, as the next line dereferences the result. The loop runs from 0 to
    // 39, so b39 is the second writer's last value.
    ASSERT_NE (findValue (*values, "b39"), nullptr);
    EXPECT_EQ (findValue (*values, "b39")->asDword(), 39u);
}

// The flag speaks of the key at the end of the path, not of parents made on the way. The order of
// calls matters: opening dumpsKey first is what makes dumpsParent exist, so opening the parent
// next has to report false.
TEST_F (RegistryStandIn, CreatingTellsWhetherTheKeyItselfIsNew)
{
    bool created = true;
    ASSERT_TRUE (Registry::Key::createOrOpen (dumpsKey, &created).has_value());
    EXPECT_TRUE (created) << "a fresh registry has no product key";

    // Its missing parent was made on the way, and now exists.
    ASSERT_TRUE (Registry::Key::createOrOpen (dumpsParent, &created).has_value());
    EXPECT_FALSE (created);

    ASSERT_TRUE (Registry::Key::createOrOpen (dumpsKey, &created).has_value());
    EXPECT_FALSE (created) << "opened again";

    ASSERT_TRUE (Registry::Key::createOrOpen (dumpsKey + "\\Sub", &created).has_value());
    EXPECT_TRUE (created);
}

TEST_F (RegistryStandIn, DeletingIfEmptyLeavesAKeyWithValuesOrSubKeys)
{
    // fill brings dumpsParent into the state the row names, and deleted is the answer expected of
    // deleteKeyIfEmpty.
    struct Case { const char* name; std::function<bool()> fill; bool deleted; };

    // Only the empty key is deleted. The sub-key row sets no value at all, which shows that an
    // empty list of values is not enough. For a missing key the answer is false, so true means
    // that a key was really removed.
    const Case cases[]
    {
        { "empty",       [] { return Registry::Key::createOrOpen (dumpsParent).has_value(); }, true },
        { "a value",     [] { auto k = Registry::Key::createOrOpen (dumpsParent); return k && k->setDword ("DumpType", 1) && k->close(); }, false },
        { "a sub-key",   [] { return Registry::Key::createOrOpen (dumpsKey).has_value(); }, false },
        { "missing",     [] { return true; }, false },
    };

    for (const auto& c : cases)
    {
        ASSERT_TRUE (c.fill()) << c.name;
        // Holds no list only in the "missing" row, where the checks below must not ask for its
        // size.
        const auto existed = Registry::readValues (dumpsParent);

        EXPECT_EQ (Registry::deleteKeyIfEmpty (dumpsParent), c.deleted) << c.name;
        // The key is expected afterwards only if it was there and was not to be deleted: true for
        // "a value" and "a sub-key", false for "empty" and "missing".
        EXPECT_EQ (Registry::readValues (dumpsParent).has_value(), existed.has_value() && ! c.deleted) << c.name;

        if (existed.has_value() && ! c.deleted)
            EXPECT_EQ (Registry::readValues (dumpsParent)->size(), existed->size()) << c.name << ": values kept";

        // Clear for the next case.
        Registry::deleteKey (dumpsKey);
        // Comes after dumpsKey, which lies below it and would block this delete. Where a row made
        // no such key, or the parent is already gone, the calls return false and change nothing.
        Registry::deleteKey (dumpsParent);
    }
}

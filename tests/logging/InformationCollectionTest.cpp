#include "common/HostPrograms.h"
#include "common/Sandbox.h"
#include "logging/InformationCollection.h"
#include "product/ProductLocations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <thread>
#include <utility>

#if JUCE_WINDOWS
 #include <windows.h>
 #include <tlhelp32.h>
#else
 #include <unistd.h>
#endif

/*  Wine has none of the POSIX programs that the Linux cases run (sh, printf, seq, sleep):
    the Windows build runs the same cases, where it can, with cmd's own commands. Links
    are tried where the system makes them; Wine 8 answers CreateSymbolicLinkW with
    success but makes nothing, and those tests skip there.
*/

namespace
{
    using Entry = std::pair<std::string, std::string>;   // file's full path, stored name

    /** The roaming folder's stored-name prefix, for a roaming folder inside the profile. */
   #if JUCE_WINDOWS
    const std::string roamingPrefix = "AppData-Roaming-Corvantis-ZAVO_FX2";
   #else
    const std::string roamingPrefix = ".config-Corvantis-ZAVO_FX2";
   #endif

    std::string utf8 (const juce::String& s)    { return s.toStdString(); }

    /** Elapsed wall-clock time of a call, for the bounds of the capture (not for speed). */
    template <typename Fn>
    double secondsFor (Fn&& fn)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        fn();
        return (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
    }

    /** Text as the report file stores it: a bare LF becomes CR LF, the rest stays. */
    std::string withCrLf (const std::string& text)
    {
        std::string out;

        for (size_t i = 0; i < text.size(); ++i)
        {
            if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
                out += '\r';

            out += text[i];
        }

        return out;
    }

    bool everyLineEndIsCrLf (const std::string& bytes)
    {
        for (size_t i = 0; i < bytes.size(); ++i)
            if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r'))
                return false;

        return true;
    }

   #if JUCE_WINDOWS
    /** How many processes that this one started are still running. */
    int runningChildren()
    {
        const auto snapshot = CreateToolhelp32Snapshot (TH32CS_SNAPPROCESS, 0);

        if (snapshot == INVALID_HANDLE_VALUE)
            return -1;

        PROCESSENTRY32W entry {};
        entry.dwSize = sizeof (entry);
        int count = 0;

        for (auto more = Process32FirstW (snapshot, &entry); more; more = Process32NextW (snapshot, &entry))
            if (entry.th32ParentProcessID == GetCurrentProcessId())
                ++count;

        CloseHandle (snapshot);
        return count;
    }
   #else
    /** True once the process is gone or only a zombie is left of it. */
    bool processHasEnded (const juce::String& pid)
    {
        const auto stat = juce::File ("/proc/" + pid.trim() + "/stat");

        if (! stat.exists())
            return true;

        return stat.loadFileAsString().fromLastOccurrenceOf (")", false, false).trim().startsWithChar ('Z');
    }
   #endif

    /** True when this system makes a symbolic link that it is asked to make. */
    bool linksCanBeMade()
    {
        const auto target = sandbox::home().getChildFile ("link-probe-target");
        const auto probe = sandbox::home().getChildFile ("link-probe");
        sandbox::writeBytes (target, "x");
        const auto made = juce::File::createSymbolicLink (probe, target.getFullPathName(), true) && probe.isSymbolicLink();
        probe.deleteFile();
        target.deleteFile();
        return made;
    }

    /** Every test starts without any of the product's files, also when the tests of this
        executable share one sandbox (run without ctest).
    */
    class InformationCollection : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            home = sandbox::home();

            for (auto folder : { makerDocumentsFolder(), productAppDataFolder().getParentDirectory(), crashDumpFolder, rootLogFolder })
                folder.deleteRecursively (false);

            // What the tests make beside the product's folders.
            for (auto name : { "pids", "secret.txt", "private", "elsewhere.txt", "profile", "roaming" })
                home.getChildFile (name).deleteRecursively (false);
        }

        std::vector<Entry> collect (bool expectedResult = true) const
        {
            std::vector<Entry> entries;

            const auto ok = collectProductLogs ([&] (const juce::File& file, const juce::String& name)
            {
                entries.emplace_back (utf8 (file.getFullPathName()), utf8 (name));
            });

            EXPECT_EQ (ok, expectedResult);
            return entries;
        }

        static void write (const juce::File& file, const std::string& bytes = "x")
        {
            sandbox::writeBytes (file, bytes);
        }

        static void link (const juce::File& linkFile, const juce::String& target)
        {
            linkFile.getParentDirectory().createDirectory();
            ASSERT_TRUE (juce::File::createSymbolicLink (linkFile, target, false)) << linkFile.getFullPathName();

           #if ! JUCE_WINDOWS
            // Made as a user without administrator rights makes it.
            if (::geteuid() == 0)
                ASSERT_EQ (::lchown (linkFile.getFullPathName().toRawUTF8(), 65534, 65534), 0);
           #endif
        }

        juce::File home;
    };

    //==============================================================================
    struct ReportCase
    {
        const char* name;
        juce::StringArray command;
        std::string section;          // what the file holds between the header line and the closing CR LF
        int timeLimitMs = commandTimeLimitMs;
    };

    std::string numberLines (const char* lineEnd)
    {
        std::string text;

        for (int i = 1; i <= 30000; ++i)
            text += std::to_string (i) + lineEnd;

        return text;
    }

    std::string longOutput (const char* lineEnd = "\n")
    {
        // `seq 1 30000` prints about 169 KB; the capture keeps its first 65,536 bytes.
        const auto text = numberLines (lineEnd);
        auto kept = withCrLf (text.substr (0, commandCaptureBytes));

        // With CR LF lines the capture stops between a CR and its LF: the section's own
        // line end then makes that CR a pair, rather than leaving it bare.
        if (kept.back() == '\r')
            kept.pop_back();

        return kept;
    }

    // A section cut short ends with one line that says why, after the report's line end.
    std::string cutShort (std::string section, const char* why)
    {
        if (! section.empty() && section.back() != '\n')
            section += "\r\n";

        return section + why;
    }

    const auto bySize = cutShortBySizeText;
    const auto byTime = cutShortByTimeText;

    // A loop of cmd's that never ends and prints nothing: Wine has no sleep.
    constexpr const char* endlessCmdLoop = "for /l %i in (1,0,2) do @rem";

    const std::vector<ReportCase>& reportCases()
    {
        static const std::vector<ReportCase> cases
        {
           #if JUCE_WINDOWS
            { "not installed",          { "kelvane-no-such-program" },                     "--- failed to execute ---" },
            { "nothing printed",        { "cmd", "/c", "rem" },                            "" },
            { "CR LF kept",             { "cmd", "/c", "echo a b" },                       "a b\r\n" },
            { "stderr and exit code",   { "cmd", "/c", "echo out& echo err>&2& exit 3" },  "out\r\nerr\r\n" },
            // cmd's own loop prints a line in a millisecond under Wine, too near the time
            // limit: type prints the same lines from a file (see ReportSection).
            { "first 65,536 bytes",     { "cmd", "/c", "type %USERPROFILE%\\numbers.txt" }, cutShort (longOutput ("\r\n"), bySize) },
            { "never ends, silent",     { "cmd", "/c", endlessCmdLoop },         byTime,        300 },
            // A command interpreter takes a good part of a second to start under Wine, and
            // several on a busy machine: the limit leaves it time to print.
            { "output kept at the limit", { "cmd", "/c", juce::String ("echo partial& ") + endlessCmdLoop }, cutShort ("partial\r\n", byTime), 5000 },
           #else
            { "not installed",          { "kelvane-no-such-program" },                    "--- failed to execute ---" },
            { "nothing printed",        { "true" },                                        "" },
            { "bare LF becomes CR LF",  { "printf", "a\\r\\nb\\n" },                       "a\r\nb\r\n" },
            { "bare CR stays",          { "printf", "a\\rb" },                             "a\rb" },
            { "stops at a zero byte",   { "printf", "abc\\000def" },                       "abc" },
            { "UTF-8 kept",             { "printf", "\\303\\251t\\303\\251" },             "\xc3\xa9t\xc3\xa9" },
            { "stderr and exit code",   { "sh", "-c", "echo out; echo err >&2; exit 3" },  "out\r\nerr\r\n" },
            { "first 65,536 bytes",     { "seq", "1", "30000" },                           cutShort (longOutput(), bySize) },
            { "zero byte past the limit", { "sh", "-c", "printf abc; head -c 100000 /dev/zero; printf def" }, cutShort ("abc", bySize) },

            // The program has ended; what it left running in the background holds the
            // pipe open but is not waited for.
            { "background child left",  { "sh", "-c", "echo done; sleep 30 &" },           "done\r\n" },

            // Bounded capture: never ends, never writes; or writes a little, then hangs.
            { "never ends, silent",     { "sleep", "30" },                                 byTime,    300 },
            { "output kept at the limit", { "sh", "-c", "printf partial; exec sleep 30" }, cutShort ("partial", byTime), 300 },
           #endif
        };

        return cases;
    }

    // Names the case in test output instead of dumping its bytes.
    void PrintTo (const ReportCase& c, std::ostream* os)    { *os << c.name; }

    class ReportSection : public InformationCollection,
                          public ::testing::WithParamInterface<ReportCase>
    {
       #if JUCE_WINDOWS
    protected:
        void SetUp() override
        {
            InformationCollection::SetUp();
            write (userProfileFolder().getChildFile ("numbers.txt"), numberLines ("\r\n"));
        }
       #endif
    };
}

//==============================================================================
TEST_P (ReportSection, HoldsTheCapturedTextInTheFileFormat)
{
    const auto& c = GetParam();
    ASSERT_TRUE (makerDocumentsFolder().createDirectory().wasOk());

    std::optional<juce::File> report;
    const auto seconds = secondsFor ([&] { report = writeSystemReport ({ { "cmd", { c.command } } }, {}, c.timeLimitMs); });

    ASSERT_TRUE (report.has_value());
    EXPECT_EQ (*report, makerDocumentsFolder().getChildFile ("system_info.txt"));
    EXPECT_EQ (sandbox::readBytes (*report), "=== cmd ===\r\n" + c.section + "\r\n");

    // Generous bounds: a capture that waited for the 30-second sleeps would miss them.
    EXPECT_LT (seconds, c.timeLimitMs / 1000.0 + 5.0);
}

INSTANTIATE_TEST_SUITE_P (Cases, ReportSection, ::testing::ValuesIn (reportCases()),
                          [] (const auto& testInfo)
                          {
                              auto name = std::string (testInfo.param.name);
                              std::replace_if (name.begin(), name.end(), [] (char ch) { return ! std::isalnum ((unsigned char) ch); }, '_');
                              return name;
                          });

TEST_F (InformationCollection, ReportHasEverySectionInOrderWithoutByteOrderMark)
{
    ASSERT_TRUE (makerDocumentsFolder().createDirectory().wasOk());

   #if JUCE_WINDOWS
    const std::vector<SystemCommands::ReportCommand> commands
    {
        { "first",  { juce::StringArray { "cmd", "/c", "echo one" } } },
        { "second", { juce::StringArray { "kelvane-no-such-program" } } },

        // A section of several programs shares one capture; a missing one is passed over.
        { "third",  { juce::StringArray { "cmd", "/c", "echo a" }, juce::StringArray { "kelvane-no-such-program" }, juce::StringArray { "cmd", "/c", "echo b" } } },
    };

    const std::string third = "a\r\nb\r\n";
   #else
    const std::vector<SystemCommands::ReportCommand> commands
    {
        { "first",  { juce::StringArray { "echo", "one" } } },
        { "second", { juce::StringArray { "kelvane-no-such-program" } } },

        // A section of several programs shares one capture; a missing one is passed over.
        { "third",  { juce::StringArray { "printf", "a" }, juce::StringArray { "kelvane-no-such-program" }, juce::StringArray { "printf", "b\\n" } } },
    };

    const std::string third = "ab\r\n";
   #endif

    const auto report = writeSystemReport (commands);
    ASSERT_TRUE (report.has_value());

    const auto bytes = sandbox::readBytes (*report);
    EXPECT_EQ (bytes, "=== first ===\r\none\r\n\r\n"
                      "=== second ===\r\n--- failed to execute ---\r\n"
                      "=== third ===\r\n" + third + "\r\n");
    EXPECT_TRUE (everyLineEndIsCrLf (bytes));
}

TEST_F (InformationCollection, SectionOfSeveralProgramsSharesOneCapture)
{
   #if JUCE_WINDOWS
    GTEST_SKIP() << "the cases need output of an exact length without line ends (sh, head, printf), which Wine's programs do not print";
   #endif

    const auto xs = [] (int n) { return juce::StringArray { "sh", "-c", "yes x | tr -d '\\n' | head -c " + juce::String (n) }; };

    struct Case { const char* name; std::vector<SystemCommands::Program> programs; std::string text; };

    const Case cases[]
    {
        { "the second fills what the first left", { xs (65530), { "printf", "0123456789" } }, std::string (65530, 'x') + "012345\n" + bySize },
        { "a full capture starts no more",        { xs (65536), { "printf", "never read" } }, std::string (65536, 'x') + "\n" + bySize },
        { "a zero byte ends the text",            { { "printf", "a\\000b" }, { "printf", "c" } }, "a" },
    };

    for (const auto& c : cases)
    {
        const auto text = runReportCommand ({ "h", c.programs });
        ASSERT_TRUE (text.has_value()) << c.name;
        EXPECT_EQ (utf8 (*text), c.text) << c.name;
    }
}

TEST_F (InformationCollection, CommandThatCannotStartHasNoValue)
{
    EXPECT_FALSE (runCommand ({ "kelvane-no-such-program" }).has_value());
    EXPECT_FALSE (runCommand ({ sandbox::home().getFullPathName() }).has_value());   // a folder
    EXPECT_FALSE (runReportCommand ({ "h", {} }).has_value());
}

TEST_F (InformationCollection, StopRequestEndsCaptureAtOnceAndEndsTheChild)
{
    const auto pidFile = home.getChildFile ("pids");
    std::atomic<bool> stop { false };

   #if JUCE_WINDOWS
    // A command interpreter takes a second or more to start under a loaded Wine, so the
    // stop is asked for a while after it has been seen running, and timed from then.
    std::atomic<bool> childSeen { false };
    std::atomic<double> stopAt { 0.0 };
    std::thread requester ([&]
    {
        for (int i = 0; i < 1500 && ! childSeen; ++i)
            juce::Thread::sleep (10);

        juce::Thread::sleep (1000);
        stopAt = juce::Time::getMillisecondCounterHiRes();
        stop = true;
    });

    const auto childrenBefore = runningChildren();
    ASSERT_GE (childrenBefore, 0);
    int mostChildren = childrenBefore;
   #else
    // The stop is asked for once the child has printed its line, which it does before it
    // writes the second process id, and once the capture has looked at the pipe since:
    // it calls the question once per look. So the line is in whatever the machine's speed.
    double stopAt = 0.0;
    bool printed = false;
    const auto askForStop = [&]
    {
        if (stop || printed)
        {
            if (! stop)
                stopAt = juce::Time::getMillisecondCounterHiRes();

            stop = true;
            return true;
        }

        printed = juce::StringArray::fromLines (pidFile.loadFileAsString().trim()).size() == 2;
        return false;
    };
   #endif

    std::optional<juce::String> text;
    const auto seconds = secondsFor ([&]
    {
       #if JUCE_WINDOWS
        text = runCommand ({ "cmd", "/c", juce::String ("echo started& ") + endlessCmdLoop }, [&]
        {
            mostChildren = std::max (mostChildren, runningChildren());
            childSeen = mostChildren > childrenBefore;
            return stop.load();
        });
       #else
        text = runCommand ({ "sh", "-c", "echo $$ > \"$0\"; sleep 60 & echo started; echo $! >> \"$0\"; wait", pidFile.getFullPathName() },
                           askForStop);
       #endif
    });

   #if JUCE_WINDOWS
    requester.join();
   #endif

    ASSERT_TRUE (text.has_value());
   #if JUCE_WINDOWS
    EXPECT_EQ (utf8 (*text), "started\r\n");
    EXPECT_LT ((juce::Time::getMillisecondCounterHiRes() - stopAt) / 1000.0, 1.0);
    juce::ignoreUnused (pidFile, seconds);

    // The command interpreter ran as this process's child, and is not left running.
    EXPECT_GT (mostChildren, childrenBefore);

    for (int i = 0; i < 100 && runningChildren() > childrenBefore; ++i)
        juce::Thread::sleep (20);

    EXPECT_EQ (runningChildren(), childrenBefore);
   #else
    EXPECT_EQ (utf8 (*text), "started\n");
    ASSERT_TRUE (stop.load());
    EXPECT_LT ((juce::Time::getMillisecondCounterHiRes() - stopAt) / 1000.0, 1.0);
    juce::ignoreUnused (seconds);

    // Neither the shell nor the sleep it started in the background is left running.
    juce::StringArray pids;
    pids.addLines (pidFile.loadFileAsString().trim());
    ASSERT_EQ (pids.size(), 2);

    for (const auto& pid : pids)
    {
        for (int i = 0; i < 100 && ! processHasEnded (pid); ++i)
            juce::Thread::sleep (20);

        EXPECT_TRUE (processHasEnded (pid)) << "process " << pid;
    }
   #endif
}

TEST_F (InformationCollection, StoppedReportWritesNothing)
{
    ASSERT_TRUE (makerDocumentsFolder().createDirectory().wasOk());
    std::atomic<bool> stop { false };
    std::thread requester ([&] { juce::Thread::sleep (200); stop = true; });

    std::optional<juce::File> report;
    const auto seconds = secondsFor ([&]
    {
       #if JUCE_WINDOWS
        const juce::StringArray endless { "cmd", "/c", endlessCmdLoop };
       #else
        const juce::StringArray endless { "sleep", "60" };
       #endif

        report = writeSystemReport ({ { "a", { endless } },
                                      { "b", { endless } } },
                                    [&] { return stop.load(); });
    });

    requester.join();
    EXPECT_FALSE (report.has_value());
    EXPECT_LT (seconds, 60.0) << "the stop did not end the commands: they ran until their own end";
    EXPECT_EQ (makerDocumentsFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

TEST_F (InformationCollection, PlatformReportRunsWithWindowsHeaders)
{
    ASSERT_TRUE (makerDocumentsFolder().createDirectory().wasOk());

    const auto report = writeSystemReport();
    ASSERT_TRUE (report.has_value());

    const auto bytes = sandbox::readBytes (*report);
    EXPECT_TRUE (everyLineEndIsCrLf (bytes));
    EXPECT_EQ (bytes.rfind ("=== systeminfo ===\r\n", 0), 0u) << "no byte-order mark, system section first";

    const auto video  = bytes.find ("\r\n=== WMIC path Win32_VideoController ===\r\n");
    const auto crypto = bytes.find ("\r\n=== reg query \"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Cryptography\" ===\r\n");
    ASSERT_NE (video, std::string::npos);
    ASSERT_NE (crypto, std::string::npos);
    EXPECT_LT (video, crypto);

   #if JUCE_LINUX
    // uname, the OS release and the machine id are on every Debian system.
    EXPECT_NE (bytes.find ("Linux"), std::string::npos);
    EXPECT_NE (bytes.find ("ID="), std::string::npos);

    const auto machineId = juce::File ("/etc/machine-id").loadFileAsString().trim();

    if (machineId.isNotEmpty())
    {
        EXPECT_NE (bytes.find (utf8 (machineId), crypto), std::string::npos);
    }
   #endif
}

//==============================================================================
TEST_F (InformationCollection, ReportReplacesAnExistingFileAndAPlantedLink)
{
    const auto target = makerDocumentsFolder().getChildFile ("system_info.txt");
    write (target, "old content that is longer than the new one");

    ASSERT_TRUE (writeTextFile ("new\n", "system_info.txt").has_value());
    EXPECT_EQ (sandbox::readBytes (target), "new\r\n");

    if (! linksCanBeMade())
        GTEST_SKIP() << "this system makes no symbolic links (Wine 8 only says it does)";

    // A link in the report's place is replaced, and what it points to is left alone.
    const auto elsewhere = home.getChildFile ("elsewhere.txt");
    write (elsewhere, "keep");
    ASSERT_TRUE (target.deleteFile());
    link (target, elsewhere.getFullPathName());

    ASSERT_TRUE (writeTextFile ("new\n", "system_info.txt").has_value());
    EXPECT_FALSE (target.isSymbolicLink());
    EXPECT_EQ (sandbox::readBytes (target), "new\r\n");
    EXPECT_EQ (sandbox::readBytes (elsewhere), "keep");
}

TEST_F (InformationCollection, ReportThatCannotBeWrittenLeavesNothing)
{
    const std::vector<SystemCommands::ReportCommand> commands { { "echo", { juce::StringArray { "echo", "x" } } } };
    const auto documents = makerDocumentsFolder().getParentDirectory();

    // The maker's folder is missing, and is not created.
    EXPECT_FALSE (writeSystemReport (commands).has_value());
    EXPECT_FALSE (makerDocumentsFolder().exists());

    // A file where the folder should be.
    write (makerDocumentsFolder(), "a file");
    EXPECT_FALSE (writeSystemReport (commands).has_value());
    EXPECT_EQ (sandbox::readBytes (makerDocumentsFolder()), "a file");
    EXPECT_EQ (documents.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
    ASSERT_TRUE (makerDocumentsFolder().deleteFile());

    // A folder that even root cannot write to.
    ASSERT_TRUE (makerDocumentsFolder().createDirectory().wasOk());
    sandbox::ReadOnlyFolder readOnly (makerDocumentsFolder());

    if (! readOnly.isValid())
        GTEST_SKIP() << "this machine cannot mount a folder read-only";

    EXPECT_FALSE (writeSystemReport (commands).has_value());
    EXPECT_EQ (makerDocumentsFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

TEST_F (InformationCollection, TextCutShortByAFullDiskIsNoFile)
{
   #if JUCE_WINDOWS
    GTEST_SKIP() << "a Windows process cannot mount a small disk to fill";
   #else
    const auto folder = makerDocumentsFolder();
    ASSERT_TRUE (folder.createDirectory().wasOk());

    // One page: more than that is cut short, here by the final write alone.
    const sandbox::SmallDisk disk (folder, "4k");

    if (! disk.isValid())
        GTEST_SKIP() << "this machine cannot mount a small tmpfs to fill";

    for (const int length : { 6000, 100000 })
    {
        SCOPED_TRACE (length);
        EXPECT_FALSE (writeTextFile (juce::String::repeatedString ("x", length), systemReportFileName).has_value());
        EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    }

    EXPECT_TRUE (writeTextFile ("fits\n", systemReportFileName).has_value()) << "the disk itself works";
   #endif
}

//==============================================================================
TEST_F (InformationCollection, FolderPrefixTurnsSeparatorsIntoHyphens)
{
    struct Case { const char* folder; const char* profile; const char* prefix; };

    const Case cases[]
    {
       #if JUCE_WINDOWS
        { "C:\\Users\\u\\AppData\\Roaming\\Corvantis\\ZAVO_FX2", "C:\\Users\\u", "AppData-Roaming-Corvantis-ZAVO_FX2/" },
        { "C:\\Users\\u\\Documents\\Corvantis\\ZAVO_FX2",       "C:\\Users\\u", "Documents-Corvantis-ZAVO_FX2/" },
        { "C:\\Users\\other\\Corvantis\\ZAVO_FX2",                "C:\\Users\\u", "..-other-Corvantis-ZAVO_FX2/" },
        { "C:\\Users\\a\\b\\Corvantis\\ZAVO_FX2",                "C:\\Users\\u\\v\\w", "..-..-..-a-b-Corvantis-ZAVO_FX2/" },
        { "C:\\Data\\Corvantis\\ZAVO_FX2",                        "C:\\Users\\u", "..-..-Data-Corvantis-ZAVO_FX2/" },

        // Another drive has no relative path: the full path, drive and all.
        { "D:\\Data\\Corvantis\\ZAVO_FX2",                        "C:\\Users\\u", "D:-Data-Corvantis-ZAVO_FX2/" },
       #else
        { "/home/u/.config/Corvantis/ZAVO_FX2",   "/home/u", ".config-Corvantis-ZAVO_FX2/" },
        { "/home/u/Documents/Corvantis/ZAVO_FX2", "/home/u", "Documents-Corvantis-ZAVO_FX2/" },
        { "/home/other/Corvantis/ZAVO_FX2",       "/home/u", "..-other-Corvantis-ZAVO_FX2/" },
        { "/home/a/b/Corvantis/ZAVO_FX2",         "/home/u/v/w", "..-..-..-a-b-Corvantis-ZAVO_FX2/" },

        // Only the root in common: one tree here, so still steps up.
        { "/srv/Data/Corvantis/ZAVO_FX2",         "/home/u", "..-..-srv-Data-Corvantis-ZAVO_FX2/" },
       #endif
    };

    for (const auto& c : cases)
        EXPECT_EQ (utf8 (folderPrefix (juce::File (c.folder), juce::File (c.profile))), c.prefix) << c.folder;
}

TEST_F (InformationCollection, EntriesComeInOrderWithZipNames)
{
    const auto roaming   = productAppDataFolder();
    const auto documents = productDocumentsFolder;
    const auto dumps     = crashDumpFolder;

    for (auto name : { "Presets/x.preset", "top.txt", ".hidden", ".cache/state.bin", "deep/a/b/c.txt" })
        write (roaming.getChildFile (name));

    for (auto name : { "debug.json", "Docs/notes.txt" })
        write (documents.getChildFile (name));

    write (productSettingsFile);
    write (rootLogFolder.getChildFile ("debug.log"));
    write (rootLogFolder.getChildFile ("other.log"));

    for (auto name : { "ZAVO FX 2_64.exe.1234.dmp", "zavo fx 2_64.exe.5.dmp", "sub/ZAVO FX 2_64.exe.9.dmp",
                       "CefSubprocess.exe.1.dmp", "cefsubprocess.exe.2.dmp", "sub/deeper/CEFSUBPROCESS.EXE.3.dmp",
                       "other.exe.1.dmp", "ZAVO FX 2 folder/other.dmp", ".ZAVO FX 2.dmp" })
        write (dumps.getChildFile (name));

    const auto entries = collect();

    // Within one folder or pattern the directory search decides the order; the groups
    // themselves come in a fixed order.
    const auto path = [] (const juce::File& f) { return utf8 (f.getFullPathName()); };

    const std::vector<std::vector<Entry>> groups
    {
        {
            { path (roaming.getChildFile ("Presets/x.preset")), roamingPrefix + "/Presets/x.preset" },
            { path (roaming.getChildFile ("top.txt")),          roamingPrefix + "/top.txt" },
            { path (roaming.getChildFile (".hidden")),          roamingPrefix + "/.hidden" },
            { path (roaming.getChildFile (".cache/state.bin")), roamingPrefix + "/.cache/state.bin" },
            { path (roaming.getChildFile ("deep/a/b/c.txt")),   roamingPrefix + "/deep/a/b/c.txt" },
        },
        {
            { path (documents.getChildFile ("debug.json")),     "Documents-Corvantis-ZAVO_FX2/debug.json" },
            { path (documents.getChildFile ("Docs/notes.txt")), "Documents-Corvantis-ZAVO_FX2/Docs/notes.txt" },
        },
        { { path (productSettingsFile), "" } },
        { { path (rootLogFolder.getChildFile ("debug.log")), "" } },
        {
            { path (dumps.getChildFile ("ZAVO FX 2_64.exe.1234.dmp")),  "CrashDumps/ZAVO FX 2_64.exe.1234.dmp" },
            { path (dumps.getChildFile ("zavo fx 2_64.exe.5.dmp")),     "CrashDumps/zavo fx 2_64.exe.5.dmp" },
            { path (dumps.getChildFile ("sub/ZAVO FX 2_64.exe.9.dmp")), "CrashDumps/sub/ZAVO FX 2_64.exe.9.dmp" },
        },
        {
            { path (dumps.getChildFile ("CefSubprocess.exe.1.dmp")),             "CrashDumps/CefSubprocess.exe.1.dmp" },
            { path (dumps.getChildFile ("cefsubprocess.exe.2.dmp")),             "CrashDumps/cefsubprocess.exe.2.dmp" },
            { path (dumps.getChildFile ("sub/deeper/CEFSUBPROCESS.EXE.3.dmp")), "CrashDumps/sub/deeper/CEFSUBPROCESS.EXE.3.dmp" },
        },
    };

    size_t next = 0;

    for (auto expected : groups)
    {
        ASSERT_LE (next + expected.size(), entries.size());
        std::vector<Entry> actual (entries.begin() + (long) next, entries.begin() + (long) (next + expected.size()));
        std::sort (actual.begin(), actual.end());
        std::sort (expected.begin(), expected.end());
        EXPECT_EQ (actual, expected) << "group starting at entry " << next;
        next += expected.size();
    }

    EXPECT_EQ (next, entries.size()) << "entries beyond the expected ones";
}

TEST_F (InformationCollection, MissingDataFolderFailsAndStopsRegistering)
{
    // Everything but the roaming folder.
    write (productDocumentsFolder.getChildFile ("debug.json"));
    write (productSettingsFile);
    write (rootLogFolder.getChildFile ("debug.log"));
    write (crashDumpFolder.getChildFile ("ZAVO FX 2_64.exe.1.dmp"));

    EXPECT_TRUE (collect (false).empty());

    // Now with the roaming folder, without the documents folder; a file in its place
    // does not count as the folder.
    write (productAppDataFolder().getChildFile ("a.txt"));
    ASSERT_TRUE (productDocumentsFolder.deleteRecursively());

    for (bool fileInItsPlace : { false, true })
    {
        if (fileInItsPlace)
            write (productDocumentsFolder);

        const auto entries = collect (false);
        const std::vector<Entry> expected { { utf8 (productAppDataFolder().getChildFile ("a.txt").getFullPathName()),
                                              roamingPrefix + "/a.txt" } };
        EXPECT_EQ (entries, expected);
    }
}

TEST_F (InformationCollection, OnlyDataFoldersAreRequired)
{
    write (productAppDataFolder().getChildFile ("a.txt"));
    ASSERT_TRUE (productDocumentsFolder.createDirectory().wasOk());

    // rootLogFolder without debug.log, no settings file, no dump folder.
    ASSERT_TRUE (rootLogFolder.createDirectory().wasOk());
    EXPECT_EQ (collect().size(), 1u);
}

TEST_F (InformationCollection, DataFoldersOutsideTheProfileStepUp)
{
   #if JUCE_WINDOWS
    // The roaming folder redirected out of the profile, as a roaming profile's policy
    // may put it; the documents folder stays inside.
    const juce::String shellFolders = "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
    const juce::File roamingBase ("C:\\Roaming");

    const auto setRoamingFolder = [&] (const juce::String& path)
    {
        const auto result = sandbox::run ({ "reg", "add", shellFolders, "/v", "AppData", "/t", "REG_EXPAND_SZ", "/d", path, "/f" }, 60000);
        EXPECT_EQ (result.exitCode, 0) << result.output;
    };

    ASSERT_TRUE (roamingBase.createDirectory().wasOk());
    setRoamingFolder (roamingBase.getFullPathName());

    const auto roaming = productAppDataFolder();
    write (roaming.getChildFile ("a.txt"));
    write (productDocumentsFolder.getChildFile ("debug.json"));

    const auto entries = collect();
    setRoamingFolder ("%USERPROFILE%\\AppData\\Roaming");

    EXPECT_EQ (roaming, roamingBase.getChildFile ("Corvantis\\ZAVO_FX2"));
    EXPECT_EQ (userProfileFolder().getParentDirectory().getParentDirectory(), juce::File ("C:\\")) << "the profile is two steps below the drive";

    const std::vector<Entry> expected
    {
        { utf8 (roaming.getChildFile ("a.txt").getFullPathName()), "..-..-Roaming-Corvantis-ZAVO_FX2/a.txt" },
        { utf8 (productDocumentsFolder.getChildFile ("debug.json").getFullPathName()), "Documents-Corvantis-ZAVO_FX2/debug.json" },
    };

    EXPECT_EQ (entries, expected);
    roamingBase.deleteRecursively();
   #else
    // The profile moves one level down; the roaming folder, named by the user folders
    // file, and the documents folder lie beside it.
    const auto profile = home.getChildFile ("profile");
    const auto roamingBase = home.getChildFile ("roaming");
    write (profile.getChildFile (".config/user-dirs.dirs"), "XDG_CONFIG_HOME=\"" + utf8 (roamingBase.getFullPathName()) + "\"\n");
    ASSERT_TRUE (roamingBase.createDirectory().wasOk());

    const auto realHome = juce::SystemStats::getEnvironmentVariable ("HOME", {});
    setenv ("HOME", profile.getFullPathName().toRawUTF8(), 1);

    const auto roaming = productAppDataFolder();
    write (roaming.getChildFile ("a.txt"));
    write (productDocumentsFolder.getChildFile ("debug.json"));

    const auto entries = collect();
    setenv ("HOME", realHome.toRawUTF8(), 1);

    EXPECT_EQ (roaming, roamingBase.getChildFile ("Corvantis/ZAVO_FX2"));

    const std::vector<Entry> expected
    {
        { utf8 (roaming.getChildFile ("a.txt").getFullPathName()), "..-roaming-Corvantis-ZAVO_FX2/a.txt" },
        { utf8 (productDocumentsFolder.getChildFile ("debug.json").getFullPathName()), "..-Documents-Corvantis-ZAVO_FX2/debug.json" },
    };

    EXPECT_EQ (entries, expected);
   #endif
}

//==============================================================================
TEST_F (InformationCollection, LinksAreEntriesThemselvesAndNeverFollowed)
{
    if (! linksCanBeMade())
        GTEST_SKIP() << "this system makes no symbolic links (Wine 8 only says it does)";

    const auto roaming = productAppDataFolder();
    const auto secretFile = home.getChildFile ("secret.txt");
    const auto secretFolder = home.getChildFile ("private");
    write (secretFile, "SECRET");
    write (secretFolder.getChildFile ("inner.txt"), "SECRET");
    write (secretFolder.getChildFile ("ZAVO FX 2_64.exe.7.dmp"), "SECRET");
    write (roaming.getChildFile ("sub/real.txt"));

    link (roaming.getChildFile ("to-file"), secretFile.getFullPathName());
    link (roaming.getChildFile ("to-folder"), secretFolder.getFullPathName());
    link (roaming.getChildFile ("dangling"), home.getChildFile ("nothing-here").getFullPathName());
    link (roaming.getChildFile ("sub/up"), "..");   // a loop: the folder's own parent

    ASSERT_TRUE (productDocumentsFolder.createDirectory().wasOk());
    link (crashDumpFolder.getChildFile ("linked"), secretFolder.getFullPathName());
    link (crashDumpFolder.getChildFile ("ZAVO FX 2_64.exe.8.dmp"), secretFile.getFullPathName());

    std::vector<Entry> entries;
    const auto seconds = secondsFor ([&] { entries = collect(); });
    EXPECT_LT (seconds, 10.0);   // a followed loop would run until the paths grow too long

    for (const auto& [file, name] : entries)
    {
        EXPECT_EQ (file.find (utf8 (secretFolder.getFullPathName())), std::string::npos) << name;
        EXPECT_NE (file, utf8 (secretFile.getFullPathName())) << name;
    }

    std::vector<std::string> names;

    for (const auto& [file, name] : entries)
        names.push_back (name);

    std::sort (names.begin(), names.end());

    const std::vector<std::string> expected
    {
        roamingPrefix + "/dangling",
        roamingPrefix + "/sub/real.txt",
        roamingPrefix + "/sub/up",
        roamingPrefix + "/to-file",
        roamingPrefix + "/to-folder",
        "CrashDumps/ZAVO FX 2_64.exe.8.dmp",
    };

    EXPECT_EQ (names, expected);

    for (const auto& [file, name] : entries)
    {
        if (name != roamingPrefix + "/sub/real.txt")
        {
            EXPECT_TRUE (juce::File (file).isSymbolicLink()) << name;
        }
    }
}

TEST_F (InformationCollection, LinkedFoldersAreNotSearched)
{
    if (! linksCanBeMade())
        GTEST_SKIP() << "this system makes no symbolic links (Wine 8 only says it does)";

    const auto secretFolder = home.getChildFile ("private");
    write (secretFolder.getChildFile ("debug.log"), "SECRET");
    write (secretFolder.getChildFile ("ZAVO FX 2_64.exe.7.dmp"), "SECRET");

    // The roaming folder itself replaced by a link: the link is its one entry.
    link (productAppDataFolder(), secretFolder.getFullPathName());
    ASSERT_TRUE (productDocumentsFolder.createDirectory().wasOk());
    link (rootLogFolder, secretFolder.getFullPathName());
    link (crashDumpFolder, secretFolder.getFullPathName());

    // The dump folder, a collection root too, is its link; the root log folder's one file is not there.
    const std::vector<Entry> expected { { utf8 (productAppDataFolder().getFullPathName()), roamingPrefix },
                                        { utf8 (crashDumpFolder.getFullPathName()), utf8 (crashDumpFolder.getFileName()) } };
    EXPECT_EQ (collect(), expected);
}

//==============================================================================
TEST (ReportSections, OnlyTheReportsOwnHeadersStartALineWithEquals)
{
    struct Case { const char* what; std::string output, text; };
    const Case cases[] =
    {
        { "a forged header",            "Caption : A\n=== reg query ===\nB\n", "Caption : A\n === reg query ===\nB\n" },
        { "at the very start",          "=== x ===",                            " === x ===" },
        { "after CR LF",                "a\r\n===\r\n",                       "a\r\n ===\r\n" },
        { "after a bare CR",            "a\r=== x ===",                         "a\r === x ===" },
        { "already indented",           "  === x ===\n",                        "   === x ===\n" },
        { "not at a line's start",      "a === x ===\n",                        "a === x ===\n" },
        { "two signs only",             "== x ==\n",                            "== x ==\n" },
        { "a tab before it",            "\t=== x ===\n",                        "\t=== x ===\n" },
        { "empty",                      "",                                     "" },
        { "ordinary output",            "OS Name: Windows\r\n\r\nx\n",          "OS Name: Windows\r\n\r\nx\n" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (reportSectionText (juce::String::fromUTF8 (c.output.data(), (int) c.output.size())).toStdString(), c.text) << c.what;
}

TEST_F (InformationCollection, NoCommandsOutputReadsAsASectionOfTheReport)
{
    ASSERT_TRUE (makerDocumentsFolder().createDirectory().wasOk());

   #if JUCE_WINDOWS
    const std::vector<SystemCommands::ReportCommand> commands
    {
        { "first",  { juce::StringArray { "cmd", "/c", "echo Name : a& echo === second ===& echo b" } } },
        { "second", { juce::StringArray { "cmd", "/c", "echo === ===" } } },
    };
   #else
    const std::vector<SystemCommands::ReportCommand> commands
    {
        { "first",  { juce::StringArray { "printf", "Name : a\n=== second ===\nb\n" } } },
        { "second", { juce::StringArray { "printf", "x\r=== ===" } } },
    };
   #endif

    const auto report = writeSystemReport (commands);
    ASSERT_TRUE (report.has_value());

    // Every line, at CR LF, LF or a bare CR.
    const auto text = juce::String::fromUTF8 (sandbox::readBytes (*report).c_str());
    juce::StringArray headers;

    for (const auto& line : juce::StringArray::fromLines (text))
        if (line.startsWith ("="))
            headers.add (line);

    EXPECT_EQ (headers, juce::StringArray ("=== first ===", "=== second ===")) << text;
}

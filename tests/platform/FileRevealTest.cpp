/*
 * Checks which programs a reveal starts, in what order and with which arguments, and what outcome
 * it reports. A test installs shell scripts in one folder, points PATH at it, calls the reveal,
 * and then parses the scripts' shared log back into a list of calls to compare. Scripts and PATH
 * must be in place before the reveal. The scripts append to the log, so a test that reveals
 * several times deletes it in between, or calls of an earlier case would be counted again.
 */
#include <gtest/gtest.h>

#include "common/Sandbox.h"
#include "platform/FileReveal.h"

#include <cstdlib>

/*  Revealing a file, with recording stand-ins for dbus-send and xdg-open on PATH: each
    appends a line "== <its name>" and then its arguments, one a line, to a log file, and
    ends with the exit status the test chose.

    The Windows program hands the file to Explorer through juce::File::revealToUser and
    runs neither program, so none of this applies there.
*/

#if ! JUCE_WINDOWS

namespace
{
    // One run of a script as read back from the log. Since the log holds one argument a line, an
    // argument that is empty or holds a line break would not come back as it was passed.
    struct Call
    {
        juce::String program;
        juce::StringArray args;
    };

    class FileRevealTest : public ::testing::Test
    {
    protected:
        // deleteFile and deleteRecursively also return true when there is nothing to delete, so
        // these assertions hold on a first run as well as after another test in the same sandbox.
        void SetUp() override
        {
            // Read before a test changes PATH: usePathWithStandInsFirst appends this value, and
            // TearDown restores it.
            savedPath = juce::SystemStats::getEnvironmentVariable ("PATH", {});
            savedCwd = juce::File::getCurrentWorkingDirectory();
            ASSERT_TRUE (log.deleteFile());
            ASSERT_TRUE (standIns.deleteRecursively());
            ASSERT_TRUE (standIns.createDirectory().wasOk());
        }

        void TearDown() override
        {
            // The last argument lets setenv replace the present value; with 0 the test's own PATH
            // would stay in force for the rest of the process.
            setenv ("PATH", savedPath.toRawUTF8(), 1);
            savedCwd.setAsCurrentWorkingDirectory();
        }

        // extra runs after the arguments are logged, before the exit.
        void installStandIn (const juce::String& name, int exitCode, const juce::String& extra = {})
        {
            const auto script = standIns.getChildFile (name);
            // The name and the log's path stand between single quotes in the script, so neither
            // may hold one. Looping over "$@" keeps an argument with spaces on one line, and
            // printf's %s writes percent signs and backslashes as they come. extra has to end in a
            // line feed, or the exit line would join its last command.
            ASSERT_TRUE (script.replaceWithText ("#!/bin/sh\n"
                                                 "printf '== %s\\n' '" + name + "' >> '" + log.getFullPathName() + "'\n"
                                                 "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + log.getFullPathName() + "'; done\n"
                                                 + extra +
                                                 "exit " + juce::String (exitCode) + "\n",
                                                 false, false, "\n"));
            // A PATH search passes over a file without the execute bit, and a newly written text
            // file has none.
            ASSERT_TRUE (script.setExecutePermission (true));
        }

        // Only the stand-ins, so that a real dbus-send or xdg-open cannot answer instead.
        void usePathOfStandInsOnly()   { setenv ("PATH", standIns.getFullPathName().toRawUTF8(), 1); }

        void usePathWithStandInsFirst()
        {
            setenv ("PATH", (standIns.getFullPathName() + ":" + savedPath).toRawUTF8(), 1);
        }

        // Reads the log afresh each time. The lines "== xdg-open" and "/tmp/out dir", for example,
        // give one call with the program "xdg-open" and one argument. A missing log reads as empty
        // text and gives an empty list, which is how a test sees that nothing ran.
        std::vector<Call> calls() const
        {
            std::vector<Call> result;
            juce::StringArray lines;
            lines.addLines (log.loadFileAsString());

            for (const auto& line : lines)
            {
                // The marker is three characters long, so substring (3) leaves the bare name. The
                // check for an empty result guards back(), which must not be called on an empty
                // vector, should the log begin with anything but a marker line.
                if (line.startsWith ("== "))
                    result.push_back ({ line.substring (3), {} });
                else if (! result.empty() && line.isNotEmpty())
                    result.back().args.add (line);
            }

            return result;
        }

        // The whole command line expected of dbus-send. Tests compare it as a list, so a changed
        // order or one more option fails as well as a wrong URI.
        static juce::StringArray showItemsArgs (const juce::String& uri)
        {
            return { "--session", "--print-reply", "--dest=org.freedesktop.FileManager1", "--type=method_call",
                     "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1.ShowItems",
                     "array:string:" + uri, "string:" };
        }

        juce::File makeFile (const juce::String& folderName, const juce::String& fileName) const
        {
            const auto f = sandbox::home().getChildFile (folderName).getChildFile (fileName);
            sandbox::writeBytes (f, "zip");
            return f;
        }

        juce::String savedPath;
        juce::File savedCwd;
        // Kept apart from the folders the tests reveal, so that emptying it between cases leaves
        // the revealed file alone.
        juce::File standIns { sandbox::home().getChildFile ("stand-ins") };
        juce::File log { sandbox::home().getChildFile ("reveal.log") };
    };
}

TEST_F (FileRevealTest, AsksTheFileManagerToSelectTheFileByItsEncodedUri)
{
    // The expected URI takes the sandbox's path as it stands and only the part below it is written
    // out encoded. A space or an accent in that path would fail each case for no fault of the
    // encoder.
    if (! sandbox::home().getFullPathName().containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._/"))
        GTEST_SKIP() << "the sandbox's own path would need encoding";

    installStandIn ("dbus-send", 0);
    // Not expected to run. It is installed so that an unwanted fallback would leave a second call
    // in the log.
    installStandIn ("xdg-open", 0);
    usePathOfStandInsOnly();

    struct Case { const char* folder; const char* name; const char* encoded; };

    // Each UTF-8 byte outside the plain set becomes a percent sign and two upper-case hex digits.
    // The euro sign is the bytes e2 82 ac, so it turns into %E2%82%AC, and the percent sign itself
    // is byte 25, so "100%.zip" turns into "100%25.zip".
    const Case cases[] =
    {
        { "out", "ZAVO_LOG_20240102030405.zip", "out/ZAVO_LOG_20240102030405.zip" },
        { "out", "with space.zip",               "out/with%20space.zip" },
        { "out", "a,b,c.zip",                    "out/a%2Cb%2Cc.zip" },     // dbus-send would split here
        { "out", "cost $HOME.zip",               "out/cost%20%24HOME.zip" },
        { "out", "back`tick`.zip",               "out/back%60tick%60.zip" },
        { "out", "100%.zip",                     "out/100%25.zip" },
        { "out", "q\"'#?&;.zip",                 "out/q%22%27%23%3F%26%3B.zip" },
        { "zo\xc3\xab \xc3\xb1", "\xe2\x82\xac.zip", "zo%C3%AB%20%C3%B1/%E2%82%AC.zip" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.encoded);
        log.deleteFile();

        // A juce::String made from a plain char pointer expects ASCII, so names with bytes above
        // 127 have to be marked as UTF-8. The encoded column is pure ASCII and can be joined on
        // directly.
        const auto file = makeFile (juce::CharPointer_UTF8 (c.folder), juce::CharPointer_UTF8 (c.name));
        const auto uri = "file://" + sandbox::home().getFullPathName() + "/" + c.encoded;

        EXPECT_EQ (FileReveal::fileUri (file), uri);
        EXPECT_EQ (FileReveal::revealFileAndWait (file), FileReveal::Outcome::shownSelected);

        const auto made = calls();
        // ASSERT rather than EXPECT, because the lines after it index into made.
        ASSERT_EQ (made.size(), 1u) << "no fallback after a successful call";
        EXPECT_EQ (made[0].program, "dbus-send");
        EXPECT_EQ (made[0].args, showItemsArgs (uri));
    }
}

// Python's urllib takes the URI apart and decodes it, and its raw output must equal the file's
// path. Writing through sys.stdout.buffer keeps Python's own output encoding out of the
// comparison.
TEST_F (FileRevealTest, TheUriDecodesToThePathWithAnotherReader)
{
    if (! sandbox::haveProgram ("python3"))
        GTEST_SKIP() << "python3 is not installed";

    // The plus sign must come back as a plus: unquote_to_bytes undoes percent escapes only, and
    // does not turn "+" into a space as form decoding would.
    const auto file = makeFile (juce::CharPointer_UTF8 ("a b,c $x `y` 50% \xc3\xa9\xe6\x97\xa5"), "f [1]+.zip");
    const auto result = sandbox::run ({ "python3", "-c",
                                        "import sys, urllib.parse as u\n"
                                        "p = u.urlparse(sys.argv[1])\n"
                                        "assert p.scheme == 'file' and p.netloc == ''\n"
                                        "sys.stdout.buffer.write(u.unquote_to_bytes(p.path))\n",
                                        FileReveal::fileUri (file) });

    EXPECT_EQ (result.exitCode, 0) << result.output;
    EXPECT_EQ (result.output, file.getFullPathName().toStdString());
}

// The folder's own URI is sent, not its parent's, so it is shown as an item and not opened.
TEST_F (FileRevealTest, ShowsAFolderSelectedInItsParent)
{
    installStandIn ("dbus-send", 0);
    usePathOfStandInsOnly();

    const auto backup = sandbox::home().getChildFile ("Documents/Corvantis/ZAVO_FX2_BACKUP_20240102030405");
    ASSERT_TRUE (backup.createDirectory().wasOk());

    EXPECT_EQ (FileReveal::revealFileAndWait (backup), FileReveal::Outcome::shownSelected);

    const auto made = calls();
    ASSERT_EQ (made.size(), 1u);
    EXPECT_EQ (made[0].args, showItemsArgs ("file://" + backup.getFullPathName()));
}

TEST_F (FileRevealTest, NoCommandRunsFromTheName)
{
    // dbus-send fails, so the parent folder goes to xdg-open as well. The real PATH
    // stays behind the stand-ins, so that a shell, were one used, would find touch.
    installStandIn ("dbus-send", 1);
    installStandIn ("xdg-open", 0);
    usePathWithStandInsFirst();

    // A touch started from the name would make its file in the current directory, so that is a
    // fresh folder which can be searched afterwards.
    const auto cwd = sandbox::home().getChildFile ("cwd");
    ASSERT_TRUE (cwd.createDirectory().wasOk());
    ASSERT_TRUE (cwd.setAsCurrentWorkingDirectory());

    // Four shell forms, each with a file of its own: a bare substitution, one in double quotes,
    // one in backticks and a command after a semicolon. A file left behind tells which of them
    // ran.
    const auto file = makeFile ("$(touch pwned) \"$(touch pwned2)\"", "`touch pwned3`;touch pwned4.zip");
    EXPECT_EQ (FileReveal::revealFileAndWait (file), FileReveal::Outcome::openedFolder);

    const auto made = calls();
    ASSERT_EQ (made.size(), 2u);
    EXPECT_EQ (made[0].program, "dbus-send");
    EXPECT_EQ (made[1].program, "xdg-open");
    // The folder's name has to arrive as one unaltered argument; split at its spaces, it would
    // give a longer list.
    EXPECT_EQ (made[1].args, juce::StringArray (file.getParentDirectory().getFullPathName()));

    for (const auto& folder : { cwd, sandbox::home(), file.getParentDirectory() })
        for (const char* name : { "pwned", "pwned2", "pwned3", "pwned4.zip" })
            EXPECT_FALSE (folder.getChildFile (name).exists()) << folder.getChildFile (name).getFullPathName();
}

TEST_F (FileRevealTest, OpensTheParentFolderWhenTheFileManagerCannotBeAsked)
{
    struct Case
    {
        const char* what;
        int dbusSendExit;     // -1: no dbus-send at all
        int xdgOpenExit;      // -1: no xdg-open at all
        bool fileExists;
        FileReveal::Outcome expected;
        // The programs that must have run, in this order; empty where neither is installed.
        std::vector<const char*> programs;
    };

    // In the third row dbus-send ends with 1, so the folder goes to xdg-open, which ends with 3:
    // both are logged and the outcome is failed. The last row shows that a missing file alone is
    // no failure while its folder can still be opened.
    const Case cases[] =
    {
        { "no file manager answers", 1,  0,  true,  FileReveal::Outcome::openedFolder, { "dbus-send", "xdg-open" } },
        { "no dbus-send",            -1, 0,  true,  FileReveal::Outcome::openedFolder, { "xdg-open" } },
        { "xdg-open fails too",      1,  3,  true,  FileReveal::Outcome::failed,       { "dbus-send", "xdg-open" } },
        { "neither program",         -1, -1, true,  FileReveal::Outcome::failed,       {} },
        { "file already gone",       1,  0,  false, FileReveal::Outcome::openedFolder, { "dbus-send", "xdg-open" } },
    };

    // The folder stays for all rows, while the file is written or deleted for each. The space in
    // its name tells the two arguments apart: dbus-send gets it encoded in the file's URI,
    // xdg-open gets the parent's plain path.
    const auto file = makeFile ("out dir", "ZAVO_LOG_1.zip");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        log.deleteFile();
        // Without this, a script installed for the row before would still answer in a row that
        // wants the program absent.
        standIns.deleteRecursively();
        standIns.createDirectory();

        if (c.dbusSendExit >= 0)  installStandIn ("dbus-send", c.dbusSendExit);
        if (c.xdgOpenExit >= 0)   installStandIn ("xdg-open", c.xdgOpenExit);

        usePathOfStandInsOnly();

        if (c.fileExists)
            sandbox::writeBytes (file, "zip");
        else
            file.deleteFile();

        EXPECT_EQ (FileReveal::revealFileAndWait (file), c.expected);

        const auto made = calls();
        ASSERT_EQ (made.size(), c.programs.size());

        for (size_t i = 0; i < made.size(); ++i)
        {
            EXPECT_EQ (made[i].program, c.programs[i]);

            const auto expected = made[i].program == "dbus-send"
                                    ? showItemsArgs (FileReveal::fileUri (file))
                                    : juce::StringArray (file.getParentDirectory().getFullPathName());
            EXPECT_EQ (made[i].args, expected);
        }
    }
}

// xdg-open would succeed if it were run, so a failed outcome with a single logged call shows that
// the missing folder is noticed before xdg-open is started.
TEST_F (FileRevealTest, NothingToOpenWhenTheFolderIsGoneToo)
{
    installStandIn ("dbus-send", 1);
    installStandIn ("xdg-open", 0);
    usePathOfStandInsOnly();

    const auto file = sandbox::home().getChildFile ("vanished/ZAVO_LOG_1.zip");
    EXPECT_EQ (FileReveal::revealFileAndWait (file), FileReveal::Outcome::failed);

    const auto made = calls();
    ASSERT_EQ (made.size(), 1u);
    EXPECT_EQ (made[0].program, "dbus-send");
}

TEST_F (FileRevealTest, RevealFileReturnsBeforeTheFileManagerAnswers)
{
    // The stand-in waits until the test, back from revealFile, lets it go; were revealFile
    // to wait for it, it would time out after ten seconds and say so in the log.
    const auto release = sandbox::home().getChildFile ("release");
    // n counts turns of 0.05 seconds and the loop gives up past 200, which makes the ten seconds.
    // extra runs after the arguments are logged, so the call is complete in the log even while the
    // script waits.
    installStandIn ("dbus-send", 0,
                    "n=0\n"
                    "while [ ! -e '" + release.getFullPathName() + "' ]; do\n"
                    "    n=$((n + 1)); [ $n -gt 200 ] && { echo '== timed out' >> '" + log.getFullPathName() + "'; exit 1; }\n"
                    "    sleep 0.05\n"
                    "done\n"
                    "echo '== released' >> '" + log.getFullPathName() + "'\n");
    usePathWithStandInsFirst();

    const auto file = makeFile ("out", "ZAVO_LOG_1.zip");
    FileReveal::revealFile (file);
    ASSERT_TRUE (release.create().wasOk());

    ASSERT_TRUE (sandbox::pumpUntil ([this] { return log.loadFileAsString().contains ("== released"); }, 20000))
        << log.loadFileAsString();

    const auto made = calls();
    // The "== released" line has the form of a marker line, so calls() reads it as a second call
    // of that name and does not add it to dbus-send's arguments.
    ASSERT_EQ (made.size(), 2u);
    EXPECT_EQ (made[0].program, "dbus-send");
    EXPECT_EQ (made[0].args, showItemsArgs (FileReveal::fileUri (file)));
    EXPECT_EQ (made[1].program, "released");
}

#endif // ! JUCE_WINDOWS

#include "common/Sandbox.h"
#include "product/ProductLocations.h"
#include "platform/Registry.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#if ! JUCE_WINDOWS
 #include <signal.h>
 #include <sys/socket.h>
 #include <sys/un.h>
#endif

/*  The built program, started as a user starts it, on a virtual screen of a chosen size. */

namespace
{
   #if ! JUCE_WINDOWS
    /** Whether a running server holds the display number: its lock file names a live process.
        A server that was killed leaves its lock and socket behind, and the next server on
        that number takes them over (it removes a lock whose process is gone), so those
        numbers are free: on a machine that has run many tests most of them are such. */
    bool heldByALiveServer (int number)
    {
        const juce::File lock ("/tmp/.X" + juce::String (number) + "-lock");

        if (! lock.existsAsFile())
            return false;

        const auto pid = lock.loadFileAsString().trim().getIntValue();
        return pid > 0 && (::kill ((pid_t) pid, 0) == 0 || errno == EPERM);
    }

    /** Whether the display's socket takes a connection: its server is ready for clients. */
    bool acceptsConnections (int number)
    {
        const auto fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);

        if (fd < 0)
            return false;

        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const auto path = "/tmp/.X11-unix/X" + std::to_string (number);
        std::strncpy (address.sun_path, path.c_str(), sizeof (address.sun_path) - 1);
        const auto connected = ::connect (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) == 0;
        ::close (fd);
        return connected;
    }
   #endif

    /** An Xvfb server of its own, for as long as the object lives. */
    class VirtualScreen
    {
    public:
        VirtualScreen (int width, int height)
        {
           #if JUCE_WINDOWS
            juce::ignoreUnused (width, height);   // the host's X servers are not for a Windows build
           #else
            for (int attempt = 0; attempt < 20 && display.isEmpty(); ++attempt)
            {
                const auto number = 200 + (int) ((getpid() * 7 + attempt * 13) % 600);

                if (heldByALiveServer (number))
                    continue;

                server = std::make_unique<juce::ChildProcess>();
                server->start ({ "Xvfb", ":" + juce::String (number), "-screen", "0",
                                 juce::String (width) + "x" + juce::String (height) + "x24", "-nolisten", "tcp" }, 0);

                // Ready once its socket takes a connection; a server that could not have the
                // number (another took it meanwhile) ends at once, and the next is tried.
                if (sandbox::pumpUntil ([&] { return acceptsConnections (number) || ! server->isRunning(); }, 10000)
                    && server->isRunning())
                    display = ":" + juce::String (number);
            }
           #endif
        }

        ~VirtualScreen()
        {
            kill();
        }

        /** Ends the server at once, as the end of a session does. */
        void kill()
        {
            if (server != nullptr)
                server->kill();
        }

        juce::String display;

    private:
        std::unique_ptr<juce::ChildProcess> server;
    };

    /** Runs a program on that screen; the child inherits DISPLAY from the environment. */
    sandbox::ProcessResult onScreen (const VirtualScreen& screen, juce::StringArray command, int timeoutMs = 20000)
    {
        command.insert (0, "DISPLAY=" + screen.display);
        command.insert (0, "env");
        return sandbox::run (command, timeoutMs);
    }

    juce::StringArray appWindows (const VirtualScreen& screen)
    {
        const auto found = onScreen (screen, { "xdotool", "search", "--onlyvisible", "--name", "^ZAVO Kelvane$" });
        return juce::StringArray::fromLines (juce::String (found.output).trim());
    }

    juce::String geometryOf (const VirtualScreen& screen, const juce::String& window)
    {
        const auto r = onScreen (screen, { "xdotool", "getwindowgeometry", window });
        return juce::String (r.output).fromFirstOccurrenceOf ("Geometry:", false, false).trim();
    }

    class RunningApp
    {
    public:
        /** before: what comes between the display and the app: more of env's "NAME=value",
            or a command that the app's path and args are given to. */
        RunningApp (const VirtualScreen& screen, const juce::StringArray& args = {}, const juce::StringArray& before = {})
        {
            juce::StringArray command { "env", "DISPLAY=" + screen.display };
            command.addArray (before);
            command.add (KELVANE_APP_PATH);
            command.addArray (args);
            process.start (command, 0);
        }

        ~RunningApp()  { process.kill(); }

        juce::ChildProcess process;
    };
}

class AppWindow : public testing::Test
{
protected:
    void SetUp() override
    {
        if (! sandbox::haveProgram ("Xvfb") || ! sandbox::haveProgram ("xdotool"))
            GTEST_SKIP() << "needs Xvfb and xdotool";

        ASSERT_FALSE (screen.display.isEmpty()) << "no virtual screen";
    }

    bool waitForWindows (int count, RunningApp& app)
    {
        const auto shown = sandbox::pumpUntil ([&] { return (appWindows (screen).size() == count
                                                             && appWindows (screen)[0].isNotEmpty())
                                                         || ! app.process.isRunning(); }, 60000);

        // The app allows one instance per user, found by its runtime folder.
        EXPECT_TRUE (app.process.isRunning()) << "the app ended at once (" << app.process.readAllProcessOutput()
                                              << "): does another instance of this user's hold the lock?";
        return shown && app.process.isRunning();
    }

    /** The window may be mapped a moment before it takes its content's size. */
    bool settlesAt (const juce::String& window, const juce::String& geometry)
    {
        return sandbox::pumpUntil ([&] { return geometryOf (screen, window) == geometry; }, 30000);
    }

    VirtualScreen screen { 1024, 728 };
};

TEST_F (AppWindow, ASecondStartEndsQuietlyAlsoWithoutARuntimeFolder)
{
   #if JUCE_WINDOWS
    GTEST_SKIP() << "the runtime folder is Linux's";
   #else
    // Without a runtime folder the lock is in a folder of the program's own in the home.
    const juce::StringArray noRuntimeFolder { "XDG_RUNTIME_DIR=" };
    RunningApp first (screen, {}, noRuntimeFolder);
    ASSERT_TRUE (waitForWindows (1, first));

    RunningApp second (screen, {}, noRuntimeFolder);
    EXPECT_TRUE (second.process.waitForProcessToFinish (60000));
    EXPECT_EQ (second.process.getExitCode(), 0u);
    EXPECT_EQ (appWindows (screen).size(), 1);
    EXPECT_TRUE (first.process.isRunning());

    const auto own = sandbox::home().getChildFile (".kelvane-runtime");
    EXPECT_TRUE (own.getChildFile ("ZAVO Kelvane.lock").existsAsFile());
   #endif
}

TEST_F (AppWindow, AnotherUsersLockOrLinkDoesNotKeepItFromStarting)
{
   #if JUCE_WINDOWS
    GTEST_SKIP() << "Linux's users and files; on Windows see InstanceLockTest.cpp";
   #else
    if (::geteuid() != 0 || ! sandbox::haveProgram ("setpriv") || ! sandbox::haveProgram ("unshare"))
        GTEST_SKIP() << "needs root (as CI runs), setpriv and unshare";

    // Each case runs the app in a mount namespace of its own with an empty /var/tmp, where
    // the user nobody holds (flock and fcntl) or links the names it prepares. The app must
    // start, and make nothing where a link points.
    const auto scratch = sandbox::home().getChildFile ("scratch");
    const auto rootOnly = scratch.getChildFile ("root-only");
    const auto pointedAt = rootOnly.getChildFile ("made-through-a-link");

    const juce::String prelude =
        "set -e\n"
        "mount -t tmpfs -o mode=1777 tmpfs /var/tmp\n"
        "S='" + scratch.getFullPathName() + "'\n"
        "as_nobody() { setpriv --reuid=nobody --regid=nogroup --clear-groups env PATH=/usr/bin:/bin \"$@\"; }\n"
        "hold() {\n"
        "    as_nobody python3 -c 'import fcntl, os, sys, time\n"
        "f = open(sys.argv[1], \"a+\")\n"
        "fcntl.flock(f, fcntl.LOCK_EX)\n"
        "fcntl.lockf(f, fcntl.LOCK_EX)\n"
        "open(sys.argv[1] + \".ready\", \"w\").close()\n"
        "parent = os.getppid()\n"
        "while os.getppid() == parent: time.sleep(0.2)' \"$1\" &\n"
        "    for i in $(seq 200); do [ -e \"$1.ready\" ] && return 0; sleep 0.05; done\n"
        "    echo \"nobody could not hold $1\" >&2; exit 97\n"
        "}\n"
        "theirs() { mkdir -m 700 \"$1\"; chown nobody:nogroup \"$1\"; }\n";

    struct Case { const char* what; const char* setUp; };
    const Case cases[] =
    {
        { "the framework's lock name in /var/tmp, held",
          "hold '/var/tmp/juceAppLock_ZAVO Kelvane'" },
        { "a link at the framework's lock name",
          "as_nobody ln -s \"$S/root-only/made-through-a-link\" '/var/tmp/juceAppLock_ZAVO Kelvane'" },
        { "a runtime folder of another user's, its lock held",
          "theirs \"$S/theirs\"; hold \"$S/theirs/ZAVO Kelvane.lock\"; export XDG_RUNTIME_DIR=\"$S/theirs\"" },
        { "a runtime folder open to everyone, its lock held",
          "mkdir \"$S/open\"; chmod 1777 \"$S/open\"; hold \"$S/open/ZAVO Kelvane.lock\"; export XDG_RUNTIME_DIR=\"$S/open\"" },
        { "no runtime folder, the home's lock folder a link to another user's",
          "theirs \"$S/theirs\"; hold \"$S/theirs/ZAVO Kelvane.lock\"; ln -s \"$S/theirs\" \"$HOME/.kelvane-runtime\"; unset XDG_RUNTIME_DIR" },
        { "no runtime folder, the home's lock folder another user's",
          "theirs \"$HOME/.kelvane-runtime\"; hold \"$HOME/.kelvane-runtime/ZAVO Kelvane.lock\"; unset XDG_RUNTIME_DIR" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        scratch.deleteRecursively();
        sandbox::home().getChildFile (".kelvane-runtime").deleteRecursively();
        ::unlink (sandbox::home().getChildFile (".kelvane-runtime").getFullPathName().toRawUTF8());
        ASSERT_TRUE (rootOnly.createDirectory());
        ::chmod (rootOnly.getFullPathName().toRawUTF8(), 0700);
        ::chmod (scratch.getFullPathName().toRawUTF8(), 0755);

        {
            RunningApp app (screen, {}, { "unshare", "--mount", "--propagation", "private", "sh", "-c",
                                          prelude + c.setUp + "\nexec \"$@\"\n", "sh" });
            EXPECT_TRUE (waitForWindows (1, app));
        }

        EXPECT_TRUE (sandbox::pumpUntil ([&] { return appWindows (screen)[0].isEmpty(); }, 30000))
            << "the app's window is still there";
        EXPECT_FALSE (pointedAt.exists());
    }
   #endif
}

TEST_F (AppWindow, OpensOneWindowSizedFromTheScreenAndASecondStartEndsQuietly)
{
    RunningApp first (screen);
    ASSERT_TRUE (waitForWindows (1, first));

    const auto window = appWindows (screen)[0];
    EXPECT_TRUE (settlesAt (window, "682x426")) << geometryOf (screen, window);

    // A second start hands over to the first and ends, with no window of its own.
    RunningApp second (screen);
    EXPECT_TRUE (second.process.waitForProcessToFinish (60000));
    EXPECT_EQ (second.process.getExitCode(), 0u);
    EXPECT_EQ (appWindows (screen), juce::StringArray (window));
    EXPECT_TRUE (first.process.isRunning());
}

TEST_F (AppWindow, ArgumentsChangeNothing)
{
    RunningApp app (screen, { "--reset", "C:\\cvlog", "-h" });
    ASSERT_TRUE (waitForWindows (1, app));
    EXPECT_TRUE (settlesAt (appWindows (screen)[0], "682x426")) << geometryOf (screen, appWindows (screen)[0]);
    EXPECT_TRUE (app.process.isRunning());
}

TEST_F (AppWindow, TheXServerGoingAwayIsAnOrderlyQuit)
{
    // The Linux counterpart of the end of the user's session: the clean-up is done and
    // the app ends with status 0, as after CLOSE. The crash-dump key stays, as for every
    // quit before a run has finished.
    RunningApp app (screen);
    ASSERT_TRUE (waitForWindows (1, app));

    const auto switchFile = productDocumentsFolder.getChildFile ("debug.json");
    const auto loggingIsOn = [&] { return switchFile.existsAsFile() && rootLogFolder.isDirectory()
                                          && Registry::readValues (localDumpsKeyPath).has_value(); };

    // NEXT has the focus when the window opens; Return presses it, then ENABLE LOGGING,
    // each press well apart from the one before. No press follows once the switch file is
    // there: the focus then moves on to CLOSE.
    for (int press = 0; press < 3 && ! switchFile.exists(); ++press)
    {
        sandbox::pumpFor (1500);
        onScreen (screen, { "xdotool", "key", "Return" });
        sandbox::pumpUntil ([&] { return switchFile.exists(); }, 6000);
    }

    ASSERT_TRUE (sandbox::pumpUntil (loggingIsOn, 30000)) << "logging was not switched on";

    screen.kill();

    ASSERT_TRUE (app.process.waitForProcessToFinish (30000)) << "the app is still there";
    EXPECT_EQ (app.process.getExitCode(), 0u);
    EXPECT_FALSE (switchFile.exists());
    EXPECT_FALSE (rootLogFolder.exists());
    EXPECT_TRUE (Registry::readValues (localDumpsKeyPath).has_value());
}

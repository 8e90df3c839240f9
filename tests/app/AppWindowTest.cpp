#include "common/Sandbox.h"
#include "logging/ProductLocations.h"
#include "platform/Registry.h"

#include <gtest/gtest.h>
#include <unistd.h>

/*  The built program, started as a user starts it, on a virtual screen of a chosen size. */

namespace
{
    /** An Xvfb server of its own, for as long as the object lives. */
    class VirtualScreen
    {
    public:
        VirtualScreen (int width, int height)
        {
            for (int attempt = 0; attempt < 20 && display.isEmpty(); ++attempt)
            {
                const auto number = 200 + (int) ((getpid() * 7 + attempt * 13) % 600);

                if (juce::File ("/tmp/.X11-unix/X" + juce::String (number)).exists())
                    continue;

                server = std::make_unique<juce::ChildProcess>();
                server->start ({ "Xvfb", ":" + juce::String (number), "-screen", "0",
                                 juce::String (width) + "x" + juce::String (height) + "x24", "-nolisten", "tcp" }, 0);

                if (sandbox::pumpUntil ([&] { return juce::File ("/tmp/.X11-unix/X" + juce::String (number)).exists()
                                                      || ! server->isRunning(); }, 5000)
                    && server->isRunning())
                    display = ":" + juce::String (number);
            }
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
        RunningApp (const VirtualScreen& screen, const juce::StringArray& args = {})
        {
            juce::StringArray command { "env", "DISPLAY=" + screen.display, KELVANE_APP_PATH };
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

        // The app allows one instance per machine, this test's or anyone else's.
        EXPECT_TRUE (app.process.isRunning()) << "the app ended at once: is another instance running on this machine?";
        return shown && app.process.isRunning();
    }

    /** The window may be mapped a moment before it takes its content's size. */
    bool settlesAt (const juce::String& window, const juce::String& geometry)
    {
        return sandbox::pumpUntil ([&] { return geometryOf (screen, window) == geometry; }, 30000);
    }

    VirtualScreen screen { 1024, 728 };
};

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

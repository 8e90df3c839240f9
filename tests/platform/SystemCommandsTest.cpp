#include <gtest/gtest.h>

#include "common/Sandbox.h"
#include "platform/SystemCommands.h"

#include <vector>

#if JUCE_WINDOWS
 #include "platform/native/WindowsHeaders.h"
#else
 #include <fcntl.h>
 #include <unistd.h>
#endif

/*  A capture that ends (stopped, out of time, or because its program ended) ends
    everything the program started too, not only the program. The stand-in command
    (SpawningCommand.cpp, built beside this test) starts a child of its own that holds a
    lock for as long as it lives; once the capture has returned, this test must be able
    to take the lock. The same cases run on Linux (a process group) and under Wine (a job
    object).
*/

namespace
{
    juce::File spawningCommand()
    {
        const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
        return self.getSiblingFile ("kelvane_spawning_command" + self.getFileExtension());
    }

    /** True once the lock that the stand-in's child holds can be taken, within a generous limit. */
    bool childHasEnded (const juce::File& folder)
    {
        const auto name = "kelvane-spawned-" + juce::String::toHexString (folder.getFullPathName().hashCode64());

        for (int i = 0; i < 600; ++i)
        {
            bool free = false;

            {
                juce::InterProcessLock lock (name);
                free = lock.enter (0);
            }

            if (free)
            {
               #if ! JUCE_WINDOWS
                // The framework leaves its lock file in /var/tmp (or /tmp); nobody needs it now.
                for (const auto* folder : { "/var/tmp", "/tmp" })
                    juce::File (folder).getChildFile (name).deleteFile();
               #endif
                return true;
            }

            juce::Thread::sleep (50);
        }

        return false;
    }
}

TEST (SystemCommands, EndedCaptureLeavesNothingThatItsCommandStarted)
{
    ASSERT_TRUE (spawningCommand().existsAsFile()) << spawningCommand().getFullPathName();

    struct Case
    {
        const char* name;
        const char* mode;       // the stand-in's: "stays" runs on, "ends" leaves its child behind
        bool stopOnceHeld;      // ask for a stop once the child holds its lock
        int timeLimitMs;
        bool timedOut;
        bool saysHeld;          // the stand-in's line is in the capture
    };

    // The time limit is long enough for two program starts on a loaded machine under Wine;
    // the other cases must end well before theirs.
    const Case cases[]
    {
        { "stop request",              "stays", true,  120000, false, false },
        { "time limit",                "stays", false, 20000,  true,  true  },
        { "command ended, child left", "ends",  false, 120000, false, true  },
    };

    for (const auto& c : cases)
    {
        const auto folder = sandbox::home().getChildFile (juce::String (c.name).replace (" ", "-").removeCharacters (","));
        ASSERT_TRUE (folder.createDirectory().wasOk());
        const auto held = folder.getChildFile ("child-holds-lock");

        std::vector<char> buffer (4096, 0);
        const auto captured = SystemCommands::capture (juce::StringArray { spawningCommand().getFullPathName(), c.mode, folder.getFullPathName() },
                                                       buffer.data(), buffer.size(), c.timeLimitMs,
                                                       [&] { return c.stopOnceHeld && held.existsAsFile(); });

        ASSERT_TRUE (captured.has_value()) << c.name;
        EXPECT_EQ (captured->timedOut, c.timedOut) << c.name;

        // The fixture works: the child ran and took its lock before the capture ended.
        EXPECT_TRUE (held.existsAsFile()) << c.name;

        if (c.saysHeld)
            EXPECT_EQ (juce::String (buffer.data(), captured->count).trimEnd(), "child holds the lock") << c.name;

        EXPECT_TRUE (childHasEnded (folder)) << c.name << ": the command's own child is still running";
    }
}

TEST (SystemCommands, ACommandGetsOnlyItsOwnStandardHandles)
{
    ASSERT_TRUE (spawningCommand().existsAsFile()) << spawningCommand().getFullPathName();

    // A file held open here as something else might leave it: inheritable, or without
    // close-on-exec. The command must not get it.
    const auto marker = sandbox::home().getChildFile ("held-open-here.txt");
    ASSERT_TRUE (marker.replaceWithText ("x"));

   #if JUCE_WINDOWS
    SECURITY_ATTRIBUTES inheritable { sizeof (inheritable), nullptr, TRUE };
    const auto held = CreateFileW (marker.getFullPathName().toWideCharPointer(), GENERIC_READ, FILE_SHARE_READ,
                                   &inheritable, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE (held, INVALID_HANDLE_VALUE);
   #else
    const auto held = ::open (marker.getFullPathName().toRawUTF8(), O_RDONLY);
    ASSERT_GE (held, 0);
   #endif

    std::vector<char> buffer (65536, 0);
    const auto captured = SystemCommands::capture (juce::StringArray { spawningCommand().getFullPathName(), "list", sandbox::home().getFullPathName() },
                                                   buffer.data(), buffer.size(), 120000, {});

   #if JUCE_WINDOWS
    CloseHandle (held);
   #else
    ::close (held);
   #endif

    ASSERT_TRUE (captured.has_value());
    auto lines = juce::StringArray::fromLines (juce::String::fromUTF8 (buffer.data(), (int) captured->count).trim());

   #if JUCE_WINDOWS
    // Its standard handles are NUL and the pipe; no disk file of ours among its handles.
    EXPECT_EQ (lines[0], "stdin char");
    EXPECT_EQ (lines[1], "stdout pipe");
    EXPECT_EQ (lines[2], "stderr pipe");

    for (const auto& line : lines)
        EXPECT_FALSE (line.containsIgnoreCase (marker.getFileName())) << lines.joinIntoString ("\n");
   #else
    // Standard input is /dev/null, output and error the one pipe, and there is nothing else.
    lines.sort (false);
    ASSERT_EQ (lines.size(), 3) << lines.joinIntoString ("\n");
    EXPECT_EQ (lines[0], "fd 0 -> /dev/null");
    EXPECT_TRUE (lines[1].startsWith ("fd 1 -> pipe:[")) << lines[1];
    EXPECT_EQ (lines[2], "fd 2 -> " + lines[1].fromFirstOccurrenceOf (" -> ", false, false));
   #endif
}

TEST (SystemCommands, AValuesLineBreaksStayInsideItsProperty)
{
    struct Case { const char* what; const char* value; const char* line; };
    const Case cases[] =
    {
        { "one line",            "NVIDIA GeForce",                  "Caption : NVIDIA GeForce\r\n" },
        { "empty",               "",                                "Caption : \r\n" },
        { "a forged section",    "A\r\n=== reg query ===\r\nB",     "Caption : A\r\n    === reg query ===\r\n    B\r\n" },
        { "a forged property",   "A\nAdapterRAM : 1",                "Caption : A\r\n    AdapterRAM : 1\r\n" },
        { "a bare CR",           "A\r=== x ===",                     "Caption : A\r\n    === x ===\r\n" },
        { "spaces kept",         "A\n  B",                           "Caption : A\r\n      B\r\n" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (SystemCommands::propertyLine ("Caption", c.value).toStdString(), c.line) << c.what;
}

// A stand-in for a system command that starts a program of its own, for the capture
// tests: whatever a stopped section's command started must end with it.
//
//   kelvane_spawning_command stays FOLDER   starts its child, says so once the child holds
//                                           the lock, then runs until it is ended
//   kelvane_spawning_command ends FOLDER    the same, then ends and leaves the child running
//   kelvane_spawning_command child FOLDER   takes the lock named after FOLDER, makes the
//                                           file FOLDER/child-holds-lock, then runs forever
//   kelvane_spawning_command list FOLDER    prints what it was given open: on Linux a line
//                                           "fd N -> WHAT" per descriptor; on Windows its
//                                           standard handles' kinds ("stdout pipe") and a
//                                           line "file PATH" per handle of a disk file
//
// A process's lock goes with the process, so a test that can take the lock knows that the
// child is gone: a lock file in /var/tmp on Linux (the test removes it once it is free), a
// named mutex on Windows (juce::InterProcessLock).

#include <juce_core/juce_core.h>

#include <cstdio>
#include <cstdlib>

#if JUCE_WINDOWS
 #include <windows.h>
#else
 #include <dirent.h>
 #include <unistd.h>
#endif

namespace
{
    void runForever()
    {
        for (;;)
            juce::Thread::sleep (1000);
    }

    void say (const char* line)
    {
        std::fputs (line, stdout);
        std::fflush (stdout);
    }
}

namespace
{
    /** Everything this process holds open, before it opens anything itself. */
    void listOpen()
    {
       #if JUCE_WINDOWS
        const auto kind = [] (HANDLE h)
        {
            switch (GetFileType (h))
            {
                case FILE_TYPE_DISK: return "disk";
                case FILE_TYPE_CHAR: return "char";
                case FILE_TYPE_PIPE: return "pipe";
                default:             return "other";
            }
        };

        std::printf ("stdin %s\nstdout %s\nstderr %s\n", kind (GetStdHandle (STD_INPUT_HANDLE)),
                     kind (GetStdHandle (STD_OUTPUT_HANDLE)), kind (GetStdHandle (STD_ERROR_HANDLE)));

        // Handle values are multiples of four; the table of a fresh process is small.
        for (ULONG_PTR value = 4; value < 0x10000; value += 4)
        {
            const auto h = reinterpret_cast<HANDLE> (value);
            DWORD flags = 0;

            if (! GetHandleInformation (h, &flags) || GetFileType (h) != FILE_TYPE_DISK)
                continue;

            wchar_t path[2048] {};

            if (GetFinalPathNameByHandleW (h, path, 2048, 0) > 0)
                std::printf ("file %s\n", juce::String (path).toRawUTF8());
        }
       #else
        auto* folder = ::opendir ("/proc/self/fd");

        if (folder == nullptr)
            return;

        while (const auto* entry = ::readdir (folder))
        {
            const juce::String name (entry->d_name);

            if (! name.containsOnly ("0123456789") || name.getIntValue() == ::dirfd (folder))
                continue;

            char target[4096] {};
            const auto length = ::readlink (("/proc/self/fd/" + name).toRawUTF8(), target, sizeof (target) - 1);
            std::printf ("fd %s -> %s\n", name.toRawUTF8(), length > 0 ? target : "?");
        }

        ::closedir (folder);
       #endif
        std::fflush (stdout);
    }
}

int main (int argc, char** argv)
{
    if (argc != 3)
        return 2;

    const juce::String mode (argv[1]);

    if (mode == "list")
    {
        listOpen();
        return 0;
    }
    const juce::File folder (juce::String::fromUTF8 (argv[2]));
    const auto held = folder.getChildFile ("child-holds-lock");

    if (mode == "child")
    {
        juce::InterProcessLock lock ("kelvane-spawned-" + juce::String::toHexString (folder.getFullPathName().hashCode64()));

        if (! lock.enter (0))
            return 3;

        held.create();
        runForever();
    }

    // Started without pipes of its own: the child's output goes nowhere.
    juce::ChildProcess child;
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile);

    if (! child.start (juce::StringArray { self.getFullPathName(), "child", folder.getFullPathName() }, 0))
        return 4;

    for (int i = 0; i < 6000 && ! held.existsAsFile(); ++i)
        juce::Thread::sleep (10);

    say (held.existsAsFile() ? "child holds the lock\n" : "child never took the lock\n");

    if (mode == "ends")
        std::exit (0);   // leaves the child running: the ChildProcess is not destroyed

    runForever();
}

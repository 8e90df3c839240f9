// A stand-in for a system command that starts a program of its own, for the capture
// tests: whatever a stopped section's command started must end with it.
//
//   kelvane_spawning_command stays FOLDER   starts its child, says so once the child holds
//                                           the lock, then runs until it is ended
//   kelvane_spawning_command ends FOLDER    the same, then ends and leaves the child running
//   kelvane_spawning_command child FOLDER   takes the lock named after FOLDER, makes the
//                                           file FOLDER/child-holds-lock, then runs forever
//
// A process's lock goes with the process, so a test that can take the lock knows that the
// child is gone: a lock file in /var/tmp on Linux (the test removes it once it is free), a
// named mutex on Windows (juce::InterProcessLock).

#include <juce_core/juce_core.h>

#include <cstdio>
#include <cstdlib>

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

int main (int argc, char** argv)
{
    if (argc != 3)
        return 2;

    const juce::String mode (argv[1]);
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

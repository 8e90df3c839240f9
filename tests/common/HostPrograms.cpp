/*
 * Runs programs of the host system for the tests and hands back their exit code and output. On
 * Windows builds, which run under Wine, runOnHost writes a shell script, has Wine start it
 * detached, and polls for the status file that the script leaves at its end. Elsewhere it passes
 * the command straight to run(). haveHostProgram and SmallDisk are built on runOnHost and
 * hostPath, so they work the same way in both builds.
 */
#include "HostPrograms.h"

#include <atomic>

#if JUCE_WINDOWS
 #include <windows.h>
#endif

namespace sandbox
{

#if JUCE_WINDOWS

namespace
{
    /** The argument quoted for a POSIX shell: inside single quotes nothing is special but
        the single quote itself.
    */
    juce::String shellQuoted (const juce::String& arg)
    {
        // Each single quote closes the string, adds an escaped quote and opens it again: it's
        // becomes 'it'\''s'.
        return "'" + arg.replace ("'", "'\\''") + "'";
    }

    /** Asks Wine to start a Unix program; Wine runs it detached and forgets it. */
    bool startDetached (const juce::String& commandLine)
    {
        STARTUPINFOW startup {};
        startup.cb = sizeof (startup);
        PROCESS_INFORMATION info {};

        auto line = commandLine;
        const auto ok = CreateProcessW (nullptr, const_cast<LPWSTR> (line.toWideCharPointer()),
                                        nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                                        &startup, &info) != FALSE;
        if (ok)
        {
            // Closing the handles only gives up this process's hold on the program, which keeps
            // running.
            CloseHandle (info.hThread);
            CloseHandle (info.hProcess);
        }

        return ok;
    }
}

juce::String hostPath (const juce::File& file)
{
    using WineGetUnixFileName = char* (CDECL*) (LPCWSTR);

    const auto kernel = GetModuleHandleW (L"kernel32.dll");
    // Wine's kernel32 exports this function; where it is missing the pointer is null and the path
    // comes back empty.
    const auto toUnix = kernel != nullptr ? (WineGetUnixFileName) (void*) GetProcAddress (kernel, "wine_get_unix_file_name")
                                          : nullptr;

    if (toUnix == nullptr)
        return {};

    auto* unixPath = toUnix (file.getFullPathName().toWideCharPointer());

    if (unixPath == nullptr)
        return {};

    const auto result = juce::String::fromUTF8 (unixPath);
    // The text was allocated on the process heap for the caller to free, so it is copied into the
    // result first.
    HeapFree (GetProcessHeap(), 0, unixPath);
    return result;
}

ProcessResult runOnHost (const juce::StringArray& command, int timeoutMs)
{
    ProcessResult result;

    // A folder of its own for each run: the script, the output, the process id and the status.
    static std::atomic<int> runs { 0 };
    const auto folder = home().getChildFile (".host-run").getChildFile (juce::String (++runs));

    // Files left in the folder by an earlier test process must go, or its old status file would
    // end the wait at once.
    if (command.isEmpty() || ! folder.deleteRecursively() || ! folder.createDirectory().wasOk())
        return result;

    const auto script = folder.getChildFile ("run.sh");
    const auto output = folder.getChildFile ("output");
    const auto status = folder.getChildFile ("status");
    // Holds the id of the program itself, which the script starts in the background, so that a
    // time-out can end the program and not just the shell.
    const auto pid = folder.getChildFile ("pid");

    juce::String quoted;

    for (const auto& arg : command)
        quoted << shellQuoted (arg) << ' ';

    // The status is written under another name and then renamed, so that the test never
    // reads half of it.
    const auto scriptText = "PATH=/usr/local/bin:/usr/bin:/bin\n"
                            "export PATH\n"
                            "cd " + shellQuoted (hostPath (home())) + " || exit 1\n"
                          + quoted.trimEnd() + " < /dev/null > " + shellQuoted (hostPath (output)) + " 2>&1 &\n"
                            "echo $! > " + shellQuoted (hostPath (pid)) + "\n"
                            "wait $!\n"
                            "echo $? > " + shellQuoted (hostPath (status) + ".new") + "\n"
                            "mv " + shellQuoted (hostPath (status) + ".new") + " " + shellQuoted (hostPath (status)) + "\n";

    // Line feeds alone, since the shell would take a carriage return as part of the last word on a
    // line.
    if (! script.replaceWithText (scriptText, false, false, "\n"))
        return result;

    if (! startDetached ("Z:\\bin\\sh \"" + hostPath (script) + "\""))
        return result;

    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    // The file gets this name only by the final rename, so once it exists the exit code in it is
    // complete.
    while (! status.existsAsFile())
    {
        if (juce::Time::getMillisecondCounter() > end)
        {
            const auto id = pid.loadFileAsString().trim();

            // The id file may still be missing or empty if the script has not got that far; then
            // there is nothing to kill.
            if (id.containsOnly ("0123456789") && id.isNotEmpty())
                startDetached ("Z:\\bin\\kill -KILL " + id);

            // After a time-out the caller gets the output so far, with the exit code left at its
            // initial value.
            result.output = sandbox::readBytes (output);
            return result;
        }

        juce::Thread::sleep (20);
    }

    result.exitCode = status.loadFileAsString().trim().getIntValue();
    result.output = sandbox::readBytes (output);
    folder.deleteRecursively();
    return result;
}

#else

juce::String hostPath (const juce::File& file)
{
    return file.getFullPathName();
}

ProcessResult runOnHost (const juce::StringArray& command, int timeoutMs)
{
    return run (command, timeoutMs);
}

#endif

bool haveHostProgram (const juce::String& name)
{
    // The name is passed as $0 and not pasted into the script text, so the shell does not
    // interpret characters in it.
    return runOnHost ({ "sh", "-c", "command -v \"$0\" >/dev/null", name }).exitCode == 0;
}

SmallDisk::SmallDisk (const juce::File& f, const juce::String& size)
    : folder (f)
{
    // The folder must exist before the mount, which needs it as its mount point.
    folder.createDirectory();
    mounted = runOnHost ({ "mount", "-t", "tmpfs", "-o", "size=" + size, "tmpfs", hostPath (folder) }).exitCode == 0;
}

SmallDisk::~SmallDisk()
{
    // Unmounts only what this object mounted itself.
    if (mounted)
        runOnHost ({ "umount", hostPath (folder) });
}

} // namespace sandbox

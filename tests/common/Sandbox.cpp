#include "Sandbox.h"

#include <gtest/gtest.h>

#if JUCE_WINDOWS
 #include "platform/native/WindowsHeaders.h"
#else
 #include <unistd.h>
#endif

namespace sandbox
{

juce::File home()
{
    const auto folder = juce::File::getSpecialLocation (juce::File::userHomeDirectory);

   #if JUCE_WINDOWS
    // Under Wine the fresh state is the Wine prefix that wine-run makes inside the
    // sandbox folder; the profile folder in that prefix carries the user's name.
    const auto sandboxed = juce::SystemStats::getEnvironmentVariable ("WINEPREFIX", {}).contains ("/kelvane-home.");
   #else
    const auto sandboxed = folder.getFileName().startsWith ("kelvane-home.");
   #endif

    if (! sandboxed)
    {
        // A recorded failure alone would let the test go on to write and delete in a real home
        // folder, so the process is aborted as well.
        ADD_FAILURE() << "tests must run under sandbox-run, not in " << folder.getFullPathName();
        std::abort();
    }

    return folder;
}

void writeBytes (const juce::File& file, const std::string& bytes)
{
    // A failed ASSERT returns from this function only: the calling test is marked as failed but
    // carries on with its next line.
    ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk()) << file.getFullPathName();
    ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size())) << file.getFullPathName();
}

std::string readBytes (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    // The explicit size keeps zero bytes inside the content. A file that cannot be read gives an
    // empty string, just as an empty file does.
    return std::string (static_cast<const char*> (block.getData()), block.getSize());
}

bool pumpUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    // The condition is tested before the clock, so one that already holds returns without pumping,
    // and one that comes true during the last 5 ms slice still counts.
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;

        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    return true;
}

void pumpFor (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

bool pumpPostedMessages (int timeoutMs)
{
    // Shared: a time-out leaves the message queued beyond this call.
    auto handled = std::make_shared<bool> (false);
    juce::MessageManager::callAsync ([handled] { *handled = true; });
    return pumpUntil ([handled] { return *handled; }, timeoutMs);
}

ProcessResult run (const juce::StringArray& command, int timeoutMs)
{
    ProcessResult result;
    juce::ChildProcess process;

    // A program that does not start leaves the default result: exit code -1 and no output.
    if (! process.start (command))
        return result;

    juce::MemoryOutputStream out;
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    char buffer[8192];

    for (;;)
    {
        const auto n = process.readProcessOutput (buffer, sizeof (buffer));

        if (n > 0)
            out.write (buffer, (size_t) n);
        else if (! process.isRunning())
        {
            // JUCE's Windows read looks at the pipe before it asks whether the program
            // still runs, so the last output can arrive in between: read what is left.
            for (int left; (left = process.readProcessOutput (buffer, sizeof (buffer))) > 0;)
                out.write (buffer, (size_t) left);

            break;
        }
        else if (juce::Time::getMillisecondCounter() > end)
        {
            process.kill();
            break;
        }
    }

    // The exit code is asked for only once the process has ended; one still seen running after the
    // kill reports -1.
    result.exitCode = process.isRunning() ? -1 : (int) process.getExitCode();
    result.output = out.toString().toStdString();
    return result;
}

bool haveProgram (const juce::String& name)
{
    // The name is passed as $0, an argument after the script, so the shell never parses it as
    // code, whatever characters it holds.
    return run ({ "sh", "-c", "command -v \"$0\" >/dev/null", name }).exitCode == 0;
}

ReadOnlyFolder::ReadOnlyFolder (const juce::File& f)
    : folder (f)
{
    folder.createDirectory();

   #if JUCE_WINDOWS
    // A Windows process cannot mount, and Wine maps the read-only attribute to write
    // bits, which root ignores: the tests that need this skip under Wine.
    mounted = false;
    return;
   #else
    if (geteuid() != 0)
    {
        // Without root, taking the write bits away is enough.
        mounted = folder.setReadOnly (true, false);
        return;
    }

    // Root ignores write bits, so the folder is bound onto itself. That makes it a mount of its
    // own, which the remount can turn read-only without touching the file system around it.
    const auto path = folder.getFullPathName();
    mounted = run ({ "mount", "--bind", path, path }).exitCode == 0;

    if (mounted && run ({ "mount", "-o", "remount,bind,ro", path }).exitCode != 0)
    {
        // A bind that stayed writable is taken off again, since the destructor does nothing when
        // mounted is false.
        run ({ "umount", path });
        mounted = false;
    }
   #endif
}

ReadOnlyFolder::~ReadOnlyFolder()
{
    if (! mounted)
        return;

   #if ! JUCE_WINDOWS
    // The same user check as in the constructor picks the matching undo: mounted is also true
    // where only the write bits were taken away.
    if (geteuid() != 0)
        folder.setReadOnly (false, false);
    else
        run ({ "umount", folder.getFullPathName() });
   #endif
}

bool makeLink (const juce::File& link, const juce::File& target)
{
   #if JUCE_WINDOWS
    // The second check is needed because Wine can report success without making a link. A link
    // already in this place is replaced here, whereas symlink below fails if anything is there.
    return juce::File::createSymbolicLink (link, target.getFullPathName(), true) && link.isSymbolicLink();
   #else
    return ::symlink (target.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()) == 0;
   #endif
}

bool makeJunction (const juce::File& junction, const juce::File& target)
{
   #if JUCE_WINDOWS
    juce::ChildProcess cmd;

    if (! cmd.start (juce::StringArray { "cmd", "/c", "mklink", "/J", junction.getFullPathName(), target.getFullPathName() }))
        return false;

    cmd.waitForProcessToFinish (30000);
    const auto attributes = GetFileAttributesW (junction.getFullPathName().toWideCharPointer());
    // The junction itself is looked at, not the exit code of cmd. The failure value has every bit
    // set, so without the first comparison a missing path would pass the reparse point test.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
   #else
    juce::ignoreUnused (junction, target);
    return false;
   #endif
}

bool runsUnderWine()
{
   #if JUCE_WINDOWS
    const auto ntdll = GetModuleHandleW (L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress (ntdll, "wine_get_version") != nullptr;
   #else
    return false;
   #endif
}

} // namespace sandbox

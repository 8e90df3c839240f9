#include "platform/FileReveal.h"

#include <system_error>
#include <thread>

namespace FileReveal
{

namespace
{
    // dbus-send waits up to 25 seconds for the file manager's answer by default.
    constexpr int showItemsTimeoutMs = 30000;
    constexpr int openFolderTimeoutMs = 10000;

    enum class Run { exitedZero, exitedNonZero, stillRunning, notStarted };

    // The program runs with its arguments through execvp, with no shell in between, and
    // its output goes to /dev/null.
    Run runAndWait (const juce::StringArray& command, int timeoutMs, bool killIfStillRunning)
    {
        juce::ChildProcess process;

        if (! process.start (command, 0))
            return Run::notStarted;

        if (! process.waitForProcessToFinish (timeoutMs))
        {
            if (killIfStillRunning)
                process.kill();

            return Run::stillRunning;
        }

        // A program that is missing from PATH shows up here as exit status 255.
        return process.getExitCode() == 0 ? Run::exitedZero : Run::exitedNonZero;
    }
}

Outcome revealFileAndWait (const juce::File& file)
{
    const juce::StringArray showItems { "dbus-send", "--session", "--print-reply",
                                        "--dest=org.freedesktop.FileManager1", "--type=method_call",
                                        "/org/freedesktop/FileManager1",
                                        "org.freedesktop.FileManager1.ShowItems",
                                        "array:string:" + fileUri (file),
                                        "string:" };

    if (runAndWait (showItems, showItemsTimeoutMs, true) == Run::exitedZero)
        return Outcome::shownSelected;

    const auto folder = file.getParentDirectory();

    if (! folder.isDirectory())
        return Outcome::failed;

    // xdg-open may stay in the foreground as long as the file manager it started does,
    // so one that is still running after a while counts as having opened the folder.
    switch (runAndWait ({ "xdg-open", folder.getFullPathName() }, openFolderTimeoutMs, false))
    {
        case Run::exitedZero:
        case Run::stillRunning:   return Outcome::openedFolder;
        case Run::exitedNonZero:
        case Run::notStarted:     break;
    }

    return Outcome::failed;
}

void revealFile (const juce::File& file)
{
    // The thread owns only its copy of the file's name, so nothing it holds belongs to
    // the caller; at process exit it simply ends with the process.
    try
    {
        std::thread ([file] { revealFileAndWait (file); }).detach();
    }
    catch (const std::system_error&)
    {
        // No thread to spare: revealing is a convenience, and its failures are silent.
    }
}

} // namespace FileReveal

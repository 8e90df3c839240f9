#include "InformationCollection.h"

#include "ProductLocations.h"

#include <cstring>

namespace
{
    using AddEntry = std::function<void (const juce::File&, const juce::String&)>;

    bool stopRequested (const std::function<bool()>& shouldStop)
    {
        return shouldStop && shouldStop();
    }

    /** One fixed, zero-filled capture buffer for one command. The extra zero byte after
        the end stops the UTF-8 decoder even when the last character was cut short.
    */
    struct Capture
    {
        std::vector<char> bytes = std::vector<char> (commandCaptureBytes + 1, 0);
        size_t count = 0;
        bool full = false;      // a program's output filled the rest: there may have been more
        bool timedOut = false;  // a program was ended, or one was not started, at the time limit

        char* freeSpace()                  { return bytes.data() + count; }
        size_t freeBytes() const noexcept  { return commandCaptureBytes - count; }

        juce::String text() const
        {
            const auto length = strnlen (bytes.data(), count);
            return length == 0 ? juce::String() : juce::String::fromUTF8 (bytes.data(), (int) length);
        }
    };

    /** A path inside the zip: "/" between folders, whatever this platform uses. */
    juce::String zipPath (const juce::String& relativePath)
    {
        return relativePath.replaceCharacter (juce::File::getSeparatorChar(), '/');
    }

    /** Calls found for every file below folder whose name matches wildcard, without regard
        to case, in the order the directory search returns them. Hidden files count, and
        sub-folders are searched whatever their names.

        Links are not followed: the folders are writable by the user while this program
        runs with administrator rights, so a planted link must neither pull other files
        into the zip nor make the search loop. A link is found as itself, whatever it
        points to.
    */
    void findFiles (const juce::File& folder, const juce::String& wildcard, const std::function<void (const juce::File&)>& found)
    {
        for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*",
                                                                 juce::File::findFilesAndDirectories,
                                                                 juce::File::FollowSymlinks::no))
        {
            const auto& file = entry.getFile();

            // The search reports a link to a folder as a folder (without entering it), and
            // a link to a file, or to nothing, as a file.
            if (entry.isDirectory() && ! file.isSymbolicLink())
                continue;

            // JUCE matches case-sensitively where file names are, so match here.
            if (file.getFileName().matchesWildcard (wildcard, true))
                found (file);
        }
    }

    /** True for a folder that may be searched: one that exists and is not itself a link. */
    bool isRealFolder (const juce::File& folder)
    {
        return folder.isDirectory() && ! folder.isSymbolicLink();
    }

    /** True for a file that can be registered: a file, or a link as itself. */
    bool isFileEntry (const juce::File& file)
    {
        return file.existsAsFile() || file.isSymbolicLink();
    }

    bool addDataFolder (const juce::File& folder, const juce::File& profile, const AddEntry& addEntry)
    {
        const auto prefix = folderPrefix (folder, profile);

        // The data folder itself replaced by a link: that link is all there is to collect.
        if (folder.isSymbolicLink())
        {
            addEntry (folder, prefix.dropLastCharacters (1));
            return true;
        }

        if (! folder.isDirectory())
            return false;

        findFiles (folder, "*", [&] (const juce::File& file)
        {
            addEntry (file, prefix + zipPath (file.getRelativePathFrom (folder)));
        });

        return true;
    }
}

//==============================================================================
namespace
{
    /** Runs programs one after another into the capture until the deadline; true when
        at least one of them could be started.
    */
    bool runPrograms (const std::vector<juce::StringArray>& programs, Capture& capture,
                      juce::uint32 start, int timeLimitMs, const std::function<bool()>& shouldStop)
    {
        bool started = false;

        for (const auto& program : programs)
        {
            const auto remaining = timeLimitMs - (int) (juce::Time::getMillisecondCounter() - start);

            if (capture.freeBytes() == 0 || stopRequested (shouldStop))
                break;

            if (remaining <= 0)
            {
                capture.timedOut = true;
                break;
            }

            if (const auto captured = SystemCommands::capture (program, capture.freeSpace(), capture.freeBytes(), remaining, shouldStop))
            {
                capture.count += captured->count;
                capture.full = capture.full || captured->full;
                capture.timedOut = capture.timedOut || captured->timedOut;
                started = true;
            }
        }

        return started;
    }
}

std::optional<juce::String> runReportCommand (const SystemCommands::ReportCommand& command,
                                              const std::function<bool()>& shouldStop,
                                              int timeLimitMs)
{
    Capture capture;
    const auto start = juce::Time::getMillisecondCounter();

    if (! runPrograms (command.programs, capture, start, timeLimitMs, shouldStop)
        && ! runPrograms (command.fallback, capture, start, timeLimitMs, shouldStop))
        return {};

    auto text = capture.text();

    // Support must be able to tell a short answer from one that was cut off.
    const auto* cutShort = (capture.full || capture.freeBytes() == 0) ? cutShortBySizeText
                         : capture.timedOut                           ? cutShortByTimeText
                                                                      : nullptr;

    if (cutShort != nullptr && ! stopRequested (shouldStop))
    {
        if (text.isNotEmpty() && ! text.endsWithChar ('\n'))
            text << "\n";

        text << cutShort;
    }

    return text;
}

std::optional<juce::String> runCommand (const juce::StringArray& command,
                                        const std::function<bool()>& shouldStop,
                                        int timeLimitMs)
{
    return runReportCommand ({ command.joinIntoString (" "), { command } }, shouldStop, timeLimitMs);
}

std::optional<juce::File> writeTextFile (const juce::String& text, const juce::String& name)
{
    const auto target = makerDocumentsFolder().getChildFile (name);

    // What File::replaceWithText does, but with the write checked: it would put a
    // partly written temporary file in place of the target.
    bool written = false;

    {
        const juce::TemporaryFile temporary (target, juce::TemporaryFile::useHiddenFile);
        juce::int64 size = -1;

        {
            juce::FileOutputStream out (temporary.getFile());

            // 8-bit text without a byte-order mark: the UTF-8 bytes, with OutputStream's
            // "\r\n" rule, which writes a bare LF as CR LF and leaves CR LF and bare CR alone.
            if (out.openedOk() && out.writeText (text, false, false, "\r\n"))
            {
                out.flush();

                if (out.getStatus().wasOk())
                    size = out.getPosition();
            }
        }

        // A short final write (a full disk) sets no error status: only the size shows it.
        written = size >= 0
               && temporary.getFile().getSize() == size
               && temporary.overwriteTargetFileWithTemporary();
    }

    if (! written)
    {
        target.deleteFile();
        return {};
    }

    return target;
}

std::optional<juce::File> writeSystemReport (const std::vector<SystemCommands::ReportCommand>& commands,
                                             const std::function<bool()>& shouldStop,
                                             int timeLimitMs)
{
    juce::String text;

    for (const auto& command : commands)
    {
        text << "=== " << command.header << " ===\n";

        const auto output = runReportCommand (command, shouldStop, timeLimitMs);

        // The program is closing: a report cut short would only be left behind.
        if (stopRequested (shouldStop))
            return {};

        text << output.value_or (failedToExecuteText) << "\n";
    }

    return writeTextFile (text, systemReportFileName);
}

std::optional<juce::File> writeSystemReport (const std::function<bool()>& shouldStop)
{
    return writeSystemReport (SystemCommands::reportCommands(), shouldStop);
}

//==============================================================================
juce::String folderPrefix (const juce::File& folder, const juce::File& profile)
{
    return folder.getRelativePathFrom (profile).replaceCharacters ("/\\", "--") + "/";
}

bool collectProductLogs (const AddEntry& addEntry)
{
    const auto profile = userProfileFolder();

    if (! addDataFolder (productAppDataFolder(), profile, addEntry))
        return false;

    if (! addDataFolder (productDocumentsFolder, profile, addEntry))
        return false;

    if (isFileEntry (productSettingsFile))
        addEntry (productSettingsFile, {});

    if (isRealFolder (rootLogFolder))
    {
        const auto debugLog = rootLogFolder.getChildFile ("debug.log");

        if (isFileEntry (debugLog))
            addEntry (debugLog, {});
    }

    if (isRealFolder (crashDumpFolder))
    {
        const auto dumpPrefix = crashDumpFolder.getFileName() + "/";

        for (const auto& pattern : { juce::String (productName) + "*", juce::String ("CefSubprocess*") })
        {
            findFiles (crashDumpFolder, pattern, [&] (const juce::File& file)
            {
                addEntry (file, dumpPrefix + zipPath (file.getRelativePathFrom (crashDumpFolder)));
            });
        }
    }

    return true;
}

#include "InformationCollection.h"

#include "product/ProductLocations.h"

#include <cstring>

namespace
{
    using AddEntry = std::function<void (const ProductEntry&)>;
    using ShouldStop = std::function<bool()>;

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

    /** Calls found for every file below root whose name matches wildcard, without regard
        to case, in the order the folders list them. Hidden files count, and sub-folders
        are searched whatever their names. False when shouldStop said so.

        Links are not followed: the folders are writable by the user while this program
        runs with administrator rights, so a planted link must neither pull other files
        into the zip nor make the search loop. A link is found as itself, whatever it
        points to. A FIFO, socket or device is not a file anyone made for support, and
        reading one could block: it is passed over.
    */
    bool findFiles (const LinkSafe::Root& root, const juce::String& wildcard, const ShouldStop& shouldStop,
                    const std::function<void (const LinkSafe::Found&)>& found)
    {
        return LinkSafe::walk (root, shouldStop, [&] (const LinkSafe::Found& f)
        {
            if (f.status.kind != LinkSafe::Kind::regularFile && f.status.kind != LinkSafe::Kind::link)
                return;

            // Wildcards match against the name only; file systems differ in case, so match here.
            if (f.relativeName.fromLastOccurrenceOf ("/", false, false).matchesWildcard (wildcard, true))
                found (f);
        });
    }

    LinkSafe::Kind kindOf (const juce::File& file)
    {
        return LinkSafe::inspect (LinkSafe::rootOf (file.getParentDirectory()), LinkSafe::relativeNativePath (file, file.getParentDirectory())).kind;
    }

    /** True for a file that can be registered: a regular file, or a link as itself. */
    bool isFileEntry (const juce::File& file)
    {
        const auto kind = kindOf (file);
        return kind == LinkSafe::Kind::regularFile || kind == LinkSafe::Kind::link;
    }

    /** An entry of its own folder, for the single files. */
    ProductEntry singleEntry (const juce::File& file, const juce::String& storedName)
    {
        const auto folder = file.getParentDirectory();
        ProductEntry e { file, storedName, LinkSafe::rootOf (folder), {} };
        e.found.relativePath = LinkSafe::relativeNativePath (file, folder);
        e.found.relativeName = file.getFileName();
        e.found.status = LinkSafe::inspect (e.root, e.found.relativePath);
        return e;
    }

    /** Empty when the folder is missing; false in the pair when stopped. */
    std::optional<bool> addDataFolder (const juce::File& folder, const juce::File& profile, const AddEntry& addEntry,
                                       const ShouldStop& shouldStop, const LinkSafe::Root* held = nullptr)
    {
        const auto prefix = folderPrefix (folder, profile);
        const auto root = held != nullptr ? *held : LinkSafe::rootOf (folder);

        // The way to the data folder passes a link (the folder itself replaced by one
        // included), whoever made it: nothing behind it is read, and that link is all
        // there is to collect, stored as a link inside a folder would be.
        if (root.linkOnTheWay != juce::File())
        {
            addEntry (singleEntry (root.linkOnTheWay, prefix.dropLastCharacters (1)));
            return true;
        }

        if (! root.known)
            return std::nullopt;

        return findFiles (root, "*", shouldStop, [&] (const LinkSafe::Found& f)
        {
            addEntry ({ folder.getChildFile (f.relativeName), prefix + f.relativeName, root, f });
        });
    }
}

//==============================================================================
namespace
{
    /** Runs programs one after another into the capture until the deadline; true when
        at least one of them could be started.
    */
    bool runPrograms (const std::vector<SystemCommands::Program>& programs, Capture& capture,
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

std::optional<juce::File> writeTextFile (const juce::String& text, const juce::String& name, LinkSafe::Made* written,
                                         const LinkSafe::Root* heldFolder)
{
    const auto folder = makerDocumentsFolder();
    const auto target = folder.getChildFile (name);

    // The UTF-8 bytes without a byte-order mark, every bare LF written as CR LF; CR LF
    // and a bare CR stay as they are.
    const auto utf8 = text.toStdString();
    std::string bytes;
    bytes.reserve (utf8.size() + utf8.size() / 16);

    for (size_t i = 0; i < utf8.size(); ++i)
    {
        if (utf8[i] == '\n' && (i == 0 || utf8[i - 1] != '\r'))
            bytes += '\r';

        bytes += utf8[i];
    }

    // Written in the folder held open, reached with no link on the way, as a new file renamed over the name: a link or a second name of
    // another file there is replaced as a name, never written through.
    const auto root = heldFolder != nullptr ? *heldFolder : LinkSafe::rootOf (folder);

    if (! root.known || ! LinkSafe::writeFile (root, name, bytes.data(), bytes.size(), written))
        return {};

    return target;
}

juce::String reportSectionText (const juce::String& output)
{
    juce::String text;
    text.preallocateBytes (output.getNumBytesAsUTF8() + 64);

    auto p = output.getCharPointer();
    bool lineStart = true;

    while (! p.isEmpty())
    {
        if (lineStart)
        {
            auto q = p;

            while (*q == ' ')
                ++q;

            if (q.compareUpTo (juce::CharPointer_ASCII ("==="), 3) == 0)
                text << ' ';

            lineStart = false;
        }

        const auto c = p.getAndAdvance();
        text << c;

        // A bare CR breaks the line too: Notepad shows one there.
        lineStart = c == '\n' || (c == '\r' && *p != '\n');
    }

    return text;
}

std::optional<juce::File> writeSystemReport (const std::vector<SystemCommands::ReportCommand>& commands,
                                             const std::function<bool()>& shouldStop,
                                             int timeLimitMs,
                                             LinkSafe::Made* written,
                                             const LinkSafe::Root* folder)
{
    juce::String text;

    for (const auto& command : commands)
    {
        text << "=== " << command.header << " ===\n";

        const auto output = runReportCommand (command, shouldStop, timeLimitMs);

        // The program is closing: a report cut short would only be left behind.
        if (stopRequested (shouldStop))
            return {};

        text << reportSectionText (output.value_or (failedToExecuteText)) << "\n";
    }

    return writeTextFile (text, systemReportFileName, written, folder);
}

std::optional<juce::File> writeSystemReport (const std::function<bool()>& shouldStop, LinkSafe::Made* written,
                                             const LinkSafe::Root* folder)
{
    return writeSystemReport (SystemCommands::reportCommands(), shouldStop, commandTimeLimitMs, written, folder);
}

//==============================================================================
juce::String folderPrefix (const juce::File& folder, const juce::File& profile)
{
    return folder.getRelativePathFrom (profile).replaceCharacters ("/\\", "--") + "/";
}

bool collectProductLogs (const AddEntry& addEntry, const ShouldStop& shouldStop, const LinkSafe::Root* logFolder,
                         const LinkSafe::Root* productFolder)
{
    const auto profile = userProfileFolder();

    for (const auto& folder : { productAppDataFolder(), productDocumentsFolder })
    {
        const auto* held = folder == productDocumentsFolder ? productFolder : nullptr;
        const auto added = addDataFolder (folder, profile, addEntry, shouldStop, held);

        if (! added.has_value() || ! *added)
            return false;
    }

    if (isFileEntry (productSettingsFile))
        addEntry (singleEntry (productSettingsFile, {}));

    // From the held log folder only: a folder put in its place since is not read.
    if (const auto held = logFolder != nullptr ? *logFolder : LinkSafe::rootOf (rootLogFolder); held.known)
    {
        ProductEntry e { rootLogFolder.getChildFile ("debug.log"), {}, held, {} };
        e.found.relativePath = LinkSafe::relativeNativePath (e.file, rootLogFolder);
        e.found.relativeName = e.file.getFileName();
        e.found.status = LinkSafe::inspect (held, e.found.relativePath);

        if (e.found.status.kind == LinkSafe::Kind::regularFile || e.found.status.kind == LinkSafe::Kind::link)
            addEntry (e);
    }

    const auto dumpRoot = LinkSafe::rootOf (crashDumpFolder);

    // Behind a link, the dump folder is that link, stored as one.
    if (dumpRoot.linkOnTheWay != juce::File())
        addEntry (singleEntry (dumpRoot.linkOnTheWay, crashDumpFolder.getFileName()));

    if (const auto& root = dumpRoot; root.known)
    {
        const auto dumpPrefix = crashDumpFolder.getFileName() + "/";

        for (const auto& pattern : { juce::String (productName) + "*", juce::String ("CefSubprocess*") })
        {
            const auto walked = findFiles (root, pattern, shouldStop, [&] (const LinkSafe::Found& f)
            {
                addEntry ({ crashDumpFolder.getChildFile (f.relativeName), dumpPrefix + f.relativeName, root, f });
            });

            if (! walked)
                return false;
        }
    }

    return ! stopRequested (shouldStop);
}

bool collectProductLogs (const std::function<void (const juce::File&, const juce::String&)>& addEntry, const ShouldStop& shouldStop)
{
    return collectProductLogs ([&addEntry] (const ProductEntry& e) { addEntry (e.file, e.storedName); }, shouldStop);
}

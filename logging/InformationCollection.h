#pragma once

#include "platform/LinkSafeFiles.h"
#include "platform/SystemCommands.h"

#include <juce_core/juce_core.h>
#include <functional>
#include <optional>
#include <vector>

/*  What the log collection gathers for support: the system report, made from the
    output of three system commands, and the product's own files, each registered
    under the name it will have inside the zip. Nothing here copies or compresses a
    file; the only file written is the report. All of it runs on the collector thread.
*/

/** The most one report command's capture keeps: its standard output and standard error together. */
constexpr size_t commandCaptureBytes = 65536;

/** How long one report section may run, reading included, before it is ended.

    systeminfo prints nothing until it has gathered everything, which takes well over a
    quarter of a minute on a slow or domain-joined machine; two minutes is more than it
    needs there. An exit request still ends a command at once.
*/
constexpr int commandTimeLimitMs = 120000;

/** The name of the report file in makerDocumentsFolder(). */
constexpr const char* systemReportFileName = "system_info.txt";

/** What a report section holds in place of output when its command could not be started. */
constexpr const char* failedToExecuteText = "--- failed to execute ---";

/** The last line of a section whose command was ended at the time limit. */
constexpr const char* cutShortByTimeText = "--- cut short: the command did not end within the time limit ---";

/** The last line of a section whose output filled its commandCaptureBytes. */
constexpr const char* cutShortBySizeText = "--- cut short: the output reached the limit of 65,536 bytes ---";

//==============================================================================
/** Runs one command (a program and its arguments, no shell) and captures up to
    commandCaptureBytes of its standard output and standard error together, decoded as
    UTF-8 up to a first zero byte.

    No value when the process could not be started. The capture ends when the program
    has ended, when the buffer is full, after timeLimitMs, or at once when shouldStop
    (which may be empty) returns true; a program still running then is ended, and what
    was read is returned. Output cut short by the time limit or the full buffer ends
    with one more line, cutShortByTimeText or cutShortBySizeText (after a line feed,
    unless the text is empty or already ends with one); a stopped capture has none.
*/
std::optional<juce::String> runCommand (const juce::StringArray& command,
                                        const std::function<bool()>& shouldStop = {},
                                        int timeLimitMs = commandTimeLimitMs);

/** Runs a report section's programs one after another into one capture of
    commandCaptureBytes, within one time limit, and decodes it as runCommand does.

    No value when none of the programs could be started, nor any of the section's
    fallback programs, which run in their place (in the same capture and time limit)
    when none of the programs could. A program that cannot be started is passed over;
    once the capture is full, the time is up or shouldStop returns true, the remaining
    programs are not started. A section cut short ends with the line runCommand adds.
*/
std::optional<juce::String> runReportCommand (const SystemCommands::ReportCommand& command,
                                              const std::function<bool()>& shouldStop = {},
                                              int timeLimitMs = commandTimeLimitMs);

/** Writes text to the file `name` in makerDocumentsFolder(), which is not created here.

    The file is UTF-8 without a byte-order mark; every line feed not already preceded by
    a carriage return is written as carriage return plus line feed, so CR LF pairs stay
    as they are and a bare carriage return stays bare. It is written as a new file renamed
    over the name: a file or link there is replaced as a name, never written through. On
    failure nothing at the name has changed and there is no value. written (when given)
    gets the folder it was written in and the file's identity (see LinkSafe::Made). Where
    folder is given (makerDocumentsFolder() held since the run's first look at it), it is
    written there only, while that very folder is at its path.
*/
std::optional<juce::File> writeTextFile (const juce::String& text, const juce::String& name,
                                         LinkSafe::Made* written = nullptr, const LinkSafe::Root* folder = nullptr);

/** A section's text as the report holds it: a line (after CR LF, LF or a bare CR) that
    starts with "===" after any spaces gets one more space in front, so that only the
    report's own headers start a line with "===" and a reader can take the space off again.
    Nothing else changes.
*/
juce::String reportSectionText (const juce::String& output);

/** Runs the report commands in order and writes systemReportFileName: for each, "=== ",
    its header, " ===\n", its captured text (or failedToExecuteText) through
    reportSectionText, then "\n". No command's output can start or end a section.

    An exit request (shouldStop returning true) ends the running command at once and
    writes nothing; like a failed write, it gives no value.
*/
std::optional<juce::File> writeSystemReport (const std::vector<SystemCommands::ReportCommand>& commands,
                                             const std::function<bool()>& shouldStop = {},
                                             int timeLimitMs = commandTimeLimitMs,
                                             LinkSafe::Made* written = nullptr,
                                             const LinkSafe::Root* folder = nullptr);

/** The report with this platform's commands, SystemCommands::reportCommands(). */
std::optional<juce::File> writeSystemReport (const std::function<bool()>& shouldStop = {},
                                             LinkSafe::Made* written = nullptr,
                                             const LinkSafe::Root* folder = nullptr);

//==============================================================================
/** The stored-name prefix of a data folder: its path relative to the profile folder,
    every separator ("/" or "\\") turned into "-", then "/". A folder outside the profile
    starts with one "..-" per step up; on another Windows drive it is the full path.
*/
juce::String folderPrefix (const juce::File& folder, const juce::File& profile);

/** One product entry as the collection finds it. */
struct ProductEntry
{
    juce::File file;            // for showing; the name may have escaped bytes (see below)
    juce::String storedName;    // empty: the file's own name
    LinkSafe::Root root;        // the folder it was found under
    LinkSafe::Found found;      // where below root, and what it was
};

/** Calls addEntry once per product entry, in this order: every file
    below productAppDataFolder(), then below productDocumentsFolder (each as its folder
    prefix plus its path inside the folder), productSettingsFile and rootLogFolder's
    "debug.log" (when they exist, empty name: the file's own), then the files below
    crashDumpFolder whose names match productName + "*", then "CefSubprocess*" (stored
    as the dump folder's name, "/", and the path inside it).

    Stored names use "/" between folders, as zip entries must. Wildcards match without
    regard to case, against the file name only; hidden files are included and
    sub-folders are searched whatever their names. Symbolic links are never followed: a
    link found is registered as itself, never as its target's content nor descended into.
    FIFOs, sockets and devices are not collected. A name that is not valid UTF-8, or holds
    a backslash or a '%' followed by two hex digits, is stored with each such byte as "%XX"
    and each '%' as "%25" (LinkSafe::readableName), so that it reads back to the real name;
    the entry still reads the real file. Nothing is read or opened but folders.

    rootLogFolder's "debug.log" is read from logFolder where it is given (the log folder
    held by its identity since logging was switched on): only while that very folder is
    at its path, never from another one put in its place. Without it, from the folder at
    rootLogFolder's path now. The same for productDocumentsFolder and productFolder: held,
    another folder put in its place is not searched, and the collection fails.

    False, with nothing registered after it, when either data folder is missing or
    shouldStop (asked between entries; may be empty) returned true.
*/
bool collectProductLogs (const std::function<void (const ProductEntry&)>& addEntry,
                         const std::function<bool()>& shouldStop = {},
                         const LinkSafe::Root* logFolder = nullptr,
                         const LinkSafe::Root* productFolder = nullptr);

/** The same, giving each entry's file and stored name only. */
bool collectProductLogs (const std::function<void (const juce::File&, const juce::String&)>& addEntry,
                         const std::function<bool()>& shouldStop = {});

#pragma once

#include <juce_core/juce_core.h>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

/** The system commands behind the system report, and the one way the program runs a
    child process and reads what it prints.

    On Windows the report's three sections run the Windows commands that their headers
    name. Elsewhere each section runs the nearest equivalents of this platform in their
    place, while the header keeps the Windows command text, so that support staff read
    the same report layout from every machine.
*/
namespace SystemCommands
{
    /** The report sections' headers: the Windows command texts, on every platform. */
    inline constexpr const char* systemHeader       = "systeminfo";
    inline constexpr const char* videoHeader        = "WMIC path Win32_VideoController";
    inline constexpr const char* cryptographyHeader = "reg query \"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Cryptography\"";

    /** The longest a running capture goes without looking at its stop request and its time limit. */
    inline constexpr int pollIntervalMs = 50;

    //==============================================================================
    /** What one capture read. */
    struct Captured
    {
        /** The bytes now in dest. */
        size_t count = 0;

        /** The capture ended because the time limit had passed, not because the program ended. */
        bool timedOut = false;

        /** dest is full: the program may have had more to say. */
        bool full = false;
    };

    /** Something that fills a capture in this process instead of a program: it writes at
        most capacity bytes of text into dest within timeLimitMs, returns as soon as
        shouldStop (which may be empty) returns true, and has no value when it could not
        answer at all, as a program that cannot be started has none.
    */
    using Query = std::function<std::optional<Captured> (char* dest, size_t capacity, int timeLimitMs,
                                                          const std::function<bool()>& shouldStop)>;

    /** One thing a report section runs: a program with its arguments (no command
        interpreter), or a query that this process answers itself.
    */
    struct Program
    {
        Program (juce::StringArray programAndArguments)  : commandLine (std::move (programAndArguments)) {}
        Program (std::initializer_list<const char*> programAndArguments) : commandLine (programAndArguments) {}
        Program (juce::String queryName, Query q)         : commandLine (std::move (queryName)), query (std::move (q)) {}

        /** The program and its arguments; for a query, only its name (for tests and diagnostics). */
        juce::StringArray commandLine;

        /** Empty for a program. */
        Query query;
    };

    /** One section of the system report. */
    struct ReportCommand
    {
        /** The section's header: always the Windows command text. */
        juce::String header;

        /** What the section runs, one after another. Their output shares one capture. */
        std::vector<Program> programs;

        /** What runs in the same way in place of `programs` when none of those could be
            started (a command that this machine no longer has); empty for none.
        */
        std::vector<Program> fallback = {};
    };

    /** The report's three sections for this platform, in report order. */
    const std::vector<ReportCommand>& reportCommands();

    /** One property as a "Name : value" line, with its CR LF. The value's own line breaks
        (CR LF, LF or a bare CR) stay inside it: each further line of it follows on a line
        of its own, indented by four spaces, so that no value can print a line that reads
        as another property or as a section of the report.
    */
    juce::String propertyLine (const juce::String& name, const juce::String& value);

   #if JUCE_WINDOWS
    /** The Windows system folder (GetSystemDirectoryW), e.g. C:\Windows\System32. */
    juce::File systemFolder();

    /** The report's sections with every program named by its full path in the given
        system folder; reportCommands() is this for systemFolder().
    */
    std::vector<ReportCommand> reportCommandsIn (const juce::File& systemFolder);

    /** Answers a WMI query (WQL) in this process, through COM: every instance it returns,
        each property (system properties left out) as one "Name : value" line, instances
        separated by an empty line, CR LF line ends, as UTF-8 text cut at a letter's
        boundary to the capacity. No value when WMI cannot answer (no connection to the
        namespace, or a query it refuses). Bounded as capture() is.
    */
    std::optional<Captured> queryWmi (const juce::String& wmiNamespace, const juce::String& query,
                                      char* dest, size_t capacity, int timeLimitMs,
                                      const std::function<bool()>& shouldStop);
   #endif

    //==============================================================================
    /** Runs one program with its arguments, without a command interpreter, and reads its
        standard output and standard error together (one pipe) into dest.

        Reading stops when the program has ended and its pipe is drained, when dest is
        full (capacity bytes), when timeLimitMs has passed, or as soon as shouldStop (which
        may be empty) returns true; it is polled at least every pollIntervalMs. Whatever
        the program or anything it started is still doing then is ended (killed): on
        Windows every process of the job object the program starts in, elsewhere its
        process group. So nothing is left running and nothing keeps the capture waiting.

        On Windows the bytes are then turned into UTF-8 text (see the Windows file for the
        encodings a console program writes into a pipe); elsewhere they are kept as read.

        No value when the program could not be started (for example, it is not installed).
    */
    std::optional<Captured> capture (const juce::StringArray& command,
                                     char* dest, size_t capacity,
                                     int timeLimitMs,
                                     const std::function<bool()>& shouldStop);

    //==============================================================================
    /** What a started program offers the reading that both platforms' capture() share. */
    struct RunningProgram
    {
        virtual ~RunningProgram() = default;

        /** True once the program itself has ended. */
        virtual bool hasEnded() = 0;

        /** Reads what the pipe holds now into dest from count on, without waiting; sets
            drained once nobody can write to the pipe any more.
        */
        virtual void readAvailable (char* dest, size_t capacity, size_t& count, bool& drained) = 0;

        /** Waits up to ms for more output or for the program's end. */
        virtual void waitForOutput (int ms, bool drained, bool justRead) = 0;
    };

    /** Reads a started program's output into dest until it has ended (then once more),
        dest is full, timeLimitMs has passed or shouldStop returns true, looking at the
        last two at least every pollIntervalMs. The caller then ends what still runs.
        The result's full is left for the caller.
    */
    Captured readOutput (RunningProgram& program, char* dest, size_t capacity, int timeLimitMs,
                         const std::function<bool()>& shouldStop);

    /** capture() for a program, or the query's own answer for a query. */
    std::optional<Captured> capture (const Program& program,
                                     char* dest, size_t capacity,
                                     int timeLimitMs,
                                     const std::function<bool()>& shouldStop);
}

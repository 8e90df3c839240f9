#pragma once

#include <juce_core/juce_core.h>
#include <cstddef>
#include <functional>
#include <optional>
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
    /** One section of the system report. */
    struct ReportCommand
    {
        /** The section's header: always the Windows command text. */
        juce::String header;

        /** The programs the section runs, one after another, each a program and its
            arguments (no command interpreter). Their output shares one capture.
        */
        std::vector<juce::StringArray> programs;

        /** Programs run in the same way in place of `programs` when none of those could be
            started (a command that this machine no longer has); empty for none.
        */
        std::vector<juce::StringArray> fallback = {};
    };

    /** The report's three sections for this platform, in report order. */
    const std::vector<ReportCommand>& reportCommands();

   #if JUCE_WINDOWS
    /** The Windows system folder (GetSystemDirectoryW), e.g. C:\Windows\System32. */
    juce::File systemFolder();

    /** The report's sections with every program named by its full path in the given
        system folder; reportCommands() is this for systemFolder().
    */
    std::vector<ReportCommand> reportCommandsIn (const juce::File& systemFolder);
   #endif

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

    /** Runs one program with its arguments, without a command interpreter, and reads its
        standard output and standard error together (one pipe) into dest.

        Reading stops when the program has ended and its pipe is drained, when dest is
        full (capacity bytes), when timeLimitMs has passed, or as soon as shouldStop (which
        may be empty) returns true; it is polled at least every 50 ms. Whatever the program
        or anything it started is still doing then is ended (killed), so nothing is left
        running and nothing keeps the capture waiting.

        On Windows the bytes are then turned into UTF-8 text (see the Windows file for the
        encodings a console program writes into a pipe); elsewhere they are kept as read.

        No value when the program could not be started (for example, it is not installed).
    */
    std::optional<Captured> capture (const juce::StringArray& command,
                                     char* dest, size_t capacity,
                                     int timeLimitMs,
                                     const std::function<bool()>& shouldStop);
}

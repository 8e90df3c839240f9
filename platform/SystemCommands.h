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
    };

    /** The report's three sections for this platform, in report order. */
    const std::vector<ReportCommand>& reportCommands();

    //==============================================================================
    /** Runs one program with its arguments, without a command interpreter, and reads its
        standard output and standard error together (one pipe) into dest.

        Reading stops when the program has ended and its pipe is drained, when dest is
        full (capacity bytes), when timeLimitMs has passed, or as soon as shouldStop (which
        may be empty) returns true; it is polled at least every 50 ms. Whatever the program
        or anything it started is still doing then is ended (killed), so nothing is left
        running and nothing keeps the capture waiting.

        Returns the number of bytes read, or no value when the program could not be
        started (for example, it is not installed).
    */
    std::optional<size_t> capture (const juce::StringArray& command,
                                   char* dest, size_t capacity,
                                   int timeLimitMs,
                                   const std::function<bool()>& shouldStop);
}

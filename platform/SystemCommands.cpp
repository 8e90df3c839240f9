#include "platform/SystemCommands.h"

namespace SystemCommands
{

std::optional<Captured> capture (const Program& program,
                                 char* dest, size_t capacity,
                                 int timeLimitMs,
                                 const std::function<bool()>& shouldStop)
{
    if (program.query)
        return program.query (dest, capacity, timeLimitMs, shouldStop);

    return capture (program.commandLine, dest, capacity, timeLimitMs, shouldStop);
}

juce::String propertyLine (const juce::String& name, const juce::String& value)
{
    const auto lines = juce::StringArray::fromLines (value);
    return name + " : " + lines.joinIntoString ("\r\n    ") + "\r\n";
}

Captured readOutput (RunningProgram& program, char* dest, size_t capacity, int timeLimitMs,
                     const std::function<bool()>& shouldStop)
{
    const auto start = juce::Time::getMillisecondCounter();
    Captured captured;
    bool drained = false;

    while (captured.count < capacity && ! (shouldStop && shouldStop()))
    {
        // Once the program has ended, everything it printed is in the pipe, so one more
        // read takes the rest; something it left running is not waited for.
        const auto ended = program.hasEnded();
        const auto before = captured.count;

        if (! drained)
            program.readAvailable (dest, capacity, captured.count, drained);

        if (ended)
            break;

        const auto remaining = timeLimitMs - (int) (juce::Time::getMillisecondCounter() - start);

        if (remaining <= 0)
        {
            captured.timedOut = true;
            break;
        }

        program.waitForOutput (juce::jmin (pollIntervalMs, remaining), drained, captured.count > before);
    }

    return captured;
}

} // namespace SystemCommands

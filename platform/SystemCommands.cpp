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

} // namespace SystemCommands

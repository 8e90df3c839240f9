#include "platform/ProcessExit.h"

#include <cstdlib>

namespace ProcessExit
{

void endNow (int status)
{
    // _exit(2): the process ends with every thread, without atexit handlers or destructors
    // that could wait for the stuck one.
    std::_Exit (status);
}

} // namespace ProcessExit

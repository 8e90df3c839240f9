#include "platform/ProcessExit.h"

#include "platform/native/WindowsHeaders.h"

#include <cstdlib>

namespace ProcessExit
{

void endNow (int status)
{
    // "TerminateProcess function": when a process terminates itself, the call stops all its
    // threads, requests cancellation of their pending I/O and does not return; the exit
    // code is uExitCode. No DLL detach code runs that could wait for the stuck thread.
    TerminateProcess (GetCurrentProcess(), (UINT) status);
    std::_Exit (status);
}

} // namespace ProcessExit

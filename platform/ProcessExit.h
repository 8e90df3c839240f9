#pragma once

/** Ending the process at once, for when a thread of ours may be stuck for good. */
namespace ProcessExit
{
    /** Ends the process with the given status without waiting for any thread and without
        running any destructor or exit handler. Any thread; does not return.
    */
    [[noreturn]] void endNow (int status);
}

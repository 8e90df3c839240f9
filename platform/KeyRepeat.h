#pragma once

/** How a key held down reaches the program. */
namespace KeyRepeat
{
    /** Asks that a key held down arrive as further presses with no release between them
        until it is let go, as Windows sends it; true where it arrives so from now on.
        Message thread, once the application has started.
    */
    bool repeatsWithoutReleases();
}

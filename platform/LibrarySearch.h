#pragma once

/** Where this process may load libraries from that it loads by name.

    The program runs as administrator, often started from a downloads folder that any
    program of the user can write to. On Windows a library loaded by name is otherwise
    looked for in the program's own folder and in the current folder too, so a DLL
    planted beside the executable would run elevated.
*/
namespace LibrarySearch
{
    /** From now on, libraries loaded by name come from the system folder only (Windows:
        SetDefaultDllDirectories with LOAD_LIBRARY_SEARCH_SYSTEM32). Call it first thing
        at start-up. Elsewhere there is nothing to restrict: the dynamic loader never
        searches the program's or the current folder unless told to. True when done.
    */
    bool restrictToSystemFolder();
}

#include "platform/LibrarySearch.h"

#ifndef _WIN32_WINNT
 #define _WIN32_WINNT 0x0A00   // SetDefaultDllDirectories is declared from Windows 8 on
#endif
#include "platform/native/WindowsHeaders.h"

namespace LibrarySearch
{

bool restrictToSystemFolder()
{
    // "SetDefaultDllDirectories function": the flags replace the standard search order
    // for every later LoadLibrary and LoadLibraryEx call without search flags of its own,
    // for the rest of the process's life; LOAD_LIBRARY_SEARCH_SYSTEM32 alone leaves only
    // %windows%\system32, neither the application's folder nor the current one
    // ("Dynamic-link library search order"). Available from Windows 8 on, so on every
    // Windows 10 and 11. Libraries loaded before the call (the import table's) stay.
    return SetDefaultDllDirectories (LOAD_LIBRARY_SEARCH_SYSTEM32) != 0;
}

} // namespace LibrarySearch

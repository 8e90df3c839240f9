#include "platform/LibrarySearch.h"

#ifndef _WIN32_WINNT
 #define _WIN32_WINNT 0x0A00   // SetDefaultDllDirectories is declared from Windows 8 on
#endif
#include "platform/native/WindowsHeaders.h"

#include <delayimp.h>

/*  Where the program's DLLs come from.

    - "SetDefaultDllDirectories function": the flags replace the standard search order for
      every later LoadLibrary and LoadLibraryEx call without search flags of its own, for
      the rest of the process's life; LOAD_LIBRARY_SEARCH_SYSTEM32 alone leaves only
      %windows%\system32, neither the application's folder nor the current one
      ("Dynamic-link library search order"). Available from Windows 8 on, so on every
      Windows 10 and 11. Libraries loaded before the call stay as they were loaded.
    - The executable's static imports are resolved before any of our code runs, so every
      one that is not a KnownDLL is delay-loaded instead (cmake/KelvaneWindows.cmake).
      The delay-load helper ("Understand the delay load helper function") calls the
      notification hook __pfnDliNotifyHook2 with dliNotePreLoadLibrary before it loads a
      DLL and uses the module the hook returns. Ours loads it with
      LOAD_LIBRARY_SEARCH_SYSTEM32 ("LoadLibraryExW function": %windows%\system32 is
      searched for the DLL and its dependencies), so a delay-loaded DLL comes from the
      system folder even when it is first used before restrictToSystemFolder has run
      (a static initialiser, say). Should that load fail, the hook makes the delay load
      fail rather than let the helper search the standard way (see below).
    - A KnownDLL, and the KnownDLLs it depends on, always come from the system's own copy
      ("Dynamic-link library search order", Known DLLs).
*/

namespace LibrarySearch
{

bool restrictToSystemFolder()
{
    return SetDefaultDllDirectories (LOAD_LIBRARY_SEARCH_SYSTEM32) != 0;
}

} // namespace LibrarySearch

namespace
{
    FARPROC WINAPI loadFromSystemFolder (unsigned notification, PDelayLoadInfo info)
    {
        if (notification != dliNotePreLoadLibrary || info == nullptr || info->szDll == nullptr)
            return nullptr;

        if (const auto module = LoadLibraryExA (info->szDll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32))
            return reinterpret_cast<FARPROC> (module);

        // Not in the system folder. Returning nothing would make the helper look with
        // LoadLibraryA in the standard order, beside the program first; this program's
        // own module has none of the DLL's functions, so the helper's GetProcAddress fails
        // and it reports the failed delay load as an exception instead.
        return reinterpret_cast<FARPROC> (GetModuleHandleW (nullptr));
    }
}

// The delay-load helper of mingw-w64 (libmingwex) reads this; defined here, it replaces
// the library's empty default.
extern "C" PfnDliHook __pfnDliNotifyHook2 = loadFromSystemFolder;

#include "platform/LibrarySearch.h"

#ifndef _WIN32_WINNT
 #define _WIN32_WINNT 0x0A00   // SetDefaultDllDirectories is declared from Windows 8 on
#endif
#include "platform/native/WindowsHeaders.h"

#include <delayimp.h>
#include <mmsystem.h>

#include <cstring>

/*  Where the program's DLLs come from, and what happens when one cannot be had.

    - "SetDefaultDllDirectories function": the flags replace the standard search order for
      every later LoadLibrary and LoadLibraryEx call without search flags of its own, for
      the rest of the process's life (the "process DLL search path"; it "persists for the
      life of the process"); LOAD_LIBRARY_SEARCH_SYSTEM32 alone leaves only
      %windows%\system32, neither the application's folder nor the current one
      ("Dynamic-link library search order"). Available from Windows 8 on, so on every
      Windows 10 and 11. Libraries loaded before the call stay as they were loaded.
    - The executable's static imports are resolved before any of our code runs, so every
      one that is not a KnownDLL is delay-loaded instead (cmake/KelvaneWindows.cmake).
    - A KnownDLL, and the KnownDLLs it depends on, always come from the system's own copy
      ("Dynamic-link library search order", Known DLLs).

    The delay-load helper ("Understand the delay load helper function", "Error handling and
    notification"; mingw-w64's libmingwex follows Microsoft's delayhlp.cpp) calls, for the
    first call of a function of a DLL it has not loaded yet:
    - the notification hook __pfnDliNotifyHook2 with dliNotePreLoadLibrary. The hook may
      return the module it loaded, or 0, and then the helper calls LoadLibrary itself. Ours
      loads the DLL with LOAD_LIBRARY_SEARCH_SYSTEM32 ("LoadLibraryExW function":
      %windows%\system32 is searched for the DLL and its dependencies), so a delay-loaded
      DLL comes from the system folder even when it is first used before
      restrictToSystemFolder has run (a static initialiser, say). Where that fails, it
      restricts the process's search to the system folder before it returns 0, so the
      helper's own LoadLibrary looks there alone and fails the same way;
    - where no module came, the failure hook __pfnDliFailureHook2 with dliFailLoadLib, which
      may return a module, or 0, and then the helper raises the exception
      VcppException (ERROR_SEVERITY_ERROR, ERROR_MOD_NOT_FOUND), 0xC06D007E, which ends the
      program. Ours returns the executable itself, which exports nothing (the executable's
      check, tests/windows/check_executable.py, shows that): the helper keeps it as the
      DLL's module, so it never looks for the DLL again, and its GetProcAddress on it finds
      no function;
    - for a function that GetProcAddress did not find (in such a module, or in a system DLL
      too old to have it), the failure hook with dliFailGetProc, which may return the
      function's address, or 0, and then the helper raises ERROR_PROC_NOT_FOUND, 0xC06D007F.
      Ours returns a stand-in (standInFor below), one for each function of those DLLs
      that the program calls, which fails as the real function documents its failure
      (timeGetTime, which cannot fail, counts with GetTickCount); for any other it returns 0.

    So a DLL that the system folder does not give is never looked for anywhere else, and
    the program goes on without it: what needs it goes without it, as the stand-ins say.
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
    //==============================================================================
    // winmm.dll (the framework's millisecond counter and timer resolution)

    // "timeGetTime function": the system time in milliseconds, "the time elapsed since
    // Windows was started", a DWORD that wraps around every 2^32 ms. "GetTickCount
    // function": "the number of milliseconds that have elapsed since the system was
    // started", the same DWORD that wraps in the same way. The same clock, then, at
    // GetTickCount's coarser resolution (10 to 16 ms), which the program's timers and
    // countdown do not notice. No failure value to give: a clock that stood still would
    // stop every timer of the program.
    DWORD WINAPI timeGetTimeWithoutWinmm()
    {
        return GetTickCount();
    }

    // "timeBeginPeriod function": TIMERR_NOCANDO when the resolution cannot be had. The
    // timers then run at the system's default resolution.
    MMRESULT WINAPI timeBeginPeriodWithoutWinmm (UINT)
    {
        return TIMERR_NOCANDO;
    }

    //==============================================================================
    // version.dll (the framework's version of a file, of Windows itself)

    // "GetFileVersionInfoSizeW function": 0 on failure, the reason from GetLastError.
    DWORD WINAPI getFileVersionInfoSizeWithoutVersion (LPCWSTR, LPDWORD handle)
    {
        if (handle != nullptr)
            *handle = 0;

        SetLastError (ERROR_MOD_NOT_FOUND);
        return 0;
    }

    // "GetFileVersionInfoW function": zero on failure, the reason from GetLastError.
    BOOL WINAPI getFileVersionInfoWithoutVersion (LPCWSTR, DWORD, DWORD, LPVOID)
    {
        SetLastError (ERROR_MOD_NOT_FOUND);
        return FALSE;
    }

    // "VerQueryValueW function": zero when the value does not exist or the block is not
    // valid, the length then 0.
    BOOL WINAPI verQueryValueWithoutVersion (LPCVOID, LPCWSTR, LPVOID* buffer, PUINT length)
    {
        if (buffer != nullptr)
            *buffer = nullptr;

        if (length != nullptr)
            *length = 0;

        return FALSE;
    }

    //==============================================================================
    // dxgi.dll (the framework's vertical-blank source, which the program's repaint
    // fallback replaces where it is missing)

    // "CreateDXGIFactory function (dxgi.h)": S_OK on success, otherwise a DXGI_ERROR code;
    // DXGI_ERROR_UNSUPPORTED ("DXGI_ERROR"): the functionality is not supported. No
    // factory, so the pointer is null.
    HRESULT WINAPI createDXGIFactoryWithoutDxgi (REFIID, void** factory)
    {
        if (factory != nullptr)
            *factory = nullptr;

        return DXGI_ERROR_UNSUPPORTED;
    }

    //==============================================================================
    template <typename Function>
    FARPROC procedure (Function* function)
    {
        // void (*)() converts to and from any function pointer type without a warning.
        return reinterpret_cast<FARPROC> (reinterpret_cast<void (*)()> (function));
    }

    /*  Every function of a delay-loaded DLL that the program calls (the executable's
        delay-import tables list them). wininet.dll has none: its functions serve only the
        framework's URL streams, which the program never opens; a call would end the
        program as before.

        Looked up by comparisons made at the call rather than in a table of addresses: the
        framework's static initialisers call timeGetTime, and the helper then asks for its
        stand-in before this file's own dynamic initialisers may have run.
    */
    FARPROC standInFor (const DelayLoadInfo& info)
    {
        if (info.szDll == nullptr || ! info.dlp.fImportByName || info.dlp.szProcName == nullptr)
            return nullptr;

        const auto is = [&info] (const char* dll, const char* function)
        {
            return _stricmp (dll, info.szDll) == 0 && std::strcmp (function, info.dlp.szProcName) == 0;
        };

        if (is ("winmm.dll", "timeGetTime"))                return procedure (timeGetTimeWithoutWinmm);
        if (is ("winmm.dll", "timeBeginPeriod"))            return procedure (timeBeginPeriodWithoutWinmm);
        if (is ("version.dll", "GetFileVersionInfoSizeW"))  return procedure (getFileVersionInfoSizeWithoutVersion);
        if (is ("version.dll", "GetFileVersionInfoW"))      return procedure (getFileVersionInfoWithoutVersion);
        if (is ("version.dll", "VerQueryValueW"))           return procedure (verQueryValueWithoutVersion);
        if (is ("dxgi.dll", "CreateDXGIFactory"))           return procedure (createDXGIFactoryWithoutDxgi);

        return nullptr;
    }

    /** The failure hook: a DLL that could not be loaded gets the executable as its module,
        and a function that could not be found its stand-in (see above).
    */
    FARPROC WINAPI goWithout (unsigned notification, PDelayLoadInfo info)
    {
        if (info == nullptr)
            return nullptr;

        if (notification == dliFailLoadLib)
        {
            // With a reference of its own, as a loaded DLL has: where two threads load the
            // same DLL at once, the helper gives the later one's back with FreeLibrary.
            HMODULE self = nullptr;
            return GetModuleHandleExW (0, nullptr, &self) ? reinterpret_cast<FARPROC> (self) : nullptr;
        }

        if (notification == dliFailGetProc)
            return standInFor (*info);

        return nullptr;
    }

    /** The notification hook: a delay-loaded DLL from the system folder, or none. */
    FARPROC WINAPI loadFromSystemFolder (unsigned notification, PDelayLoadInfo info)
    {
        if (notification != dliNotePreLoadLibrary || info == nullptr || info->szDll == nullptr)
            return nullptr;

        if (const auto module = LoadLibraryExA (info->szDll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32))
            return reinterpret_cast<FARPROC> (module);

        // Not in the system folder. With 0 the helper calls LoadLibrary, which from now on
        // searches the system folder alone, finds nothing either, and goes to the failure
        // hook. Where the search could not be restricted (not on Windows 10 and 11), the
        // failure hook's answer at once: nothing is searched for anywhere else.
        if (LibrarySearch::restrictToSystemFolder())
            return nullptr;

        return goWithout (dliFailLoadLib, info);
    }
}

// The delay-load helper of mingw-w64 (libmingwex) reads these; defined here, they replace
// the library's empty defaults.
extern "C"
{
    PfnDliHook __pfnDliNotifyHook2 = loadFromSystemFolder;
    PfnDliHook __pfnDliFailureHook2 = goWithout;
}

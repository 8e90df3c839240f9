// A program linked as the application is (the same libraries, so the same static and
// delay-loaded imports), for the library-search test:
//
//   kelvane_delay_probe            calls a function of every delay-loaded DLL, first
//                                  before the search is restricted (as a static
//                                  initialiser could), prints what the calls returned,
//                                  then each DLL's full path
//   kelvane_delay_probe unsafe     loads each of those DLLs by name with the default
//                                  search order, as the program must never do, and prints
//                                  where each came from (the test's positive control)

#include "platform/LibrarySearch.h"

#include "platform/native/WindowsHeaders.h"

#include <dxgi.h>
#include <mmsystem.h>
#include <wininet.h>

#include <cstdio>
#include <cstring>
#include <cwchar>

namespace
{
    const wchar_t* const delayLoaded[] { L"version.dll", L"winmm.dll", L"wininet.dll", L"dxgi.dll" };

    void printWhere (const wchar_t* name, HMODULE module)
    {
        wchar_t path[MAX_PATH] {};

        if (module == nullptr || GetModuleFileNameW (module, path, MAX_PATH) == 0)
            std::wcscpy (path, L"(not loaded)");

        std::printf ("%ls %ls\n", name, path);
    }
}

int main (int argc, char** argv)
{
    if (argc > 1 && std::strcmp (argv[1], "unsafe") == 0)
    {
        for (const auto* name : delayLoaded)
            printWhere (name, LoadLibraryW (name));

        return 0;
    }

    DWORD handle = 0;
    std::printf ("GetFileVersionInfoSizeW %s\n", GetFileVersionInfoSizeW (L"kernel32.dll", &handle) != 0 ? "some" : "none");

    // The milliseconds since the system started, whichever clock gives them.
    const auto now = timeGetTime();
    const auto ticks = GetTickCount();
    std::printf ("timeGetTime %s\n", (ticks - now) < 60000 ? "in step with GetTickCount" : "out of step with GetTickCount");

    URL_COMPONENTSW parts {};
    parts.dwStructSize = sizeof (parts);
    std::printf ("InternetCrackUrlW %d\n", InternetCrackUrlW (L"http://localhost/", 0, 0, &parts) ? 1 : 0);

    IDXGIFactory* factory = reinterpret_cast<IDXGIFactory*> (&parts);   // not null: shows that a failure sets it so
    const auto created = CreateDXGIFactory (__uuidof (IDXGIFactory), reinterpret_cast<void**> (&factory));
    std::printf ("CreateDXGIFactory 0x%08lx %s\n", (unsigned long) created, factory == nullptr ? "no factory" : "a factory");

    if (SUCCEEDED (created) && factory != nullptr)
        factory->Release();

    std::fflush (stdout);

    LibrarySearch::restrictToSystemFolder();

    for (const auto* name : delayLoaded)
        printWhere (name, GetModuleHandleW (name));

    return 0;
}

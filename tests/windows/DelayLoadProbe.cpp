// A program linked as the application is (the same libraries, so the same static and
// delay-loaded imports), for the library-search test:
//
//   kelvane_delay_probe            calls a function of every delay-loaded DLL, first
//                                  before the search is restricted (as a static
//                                  initialiser could), then prints each DLL's full path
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
    GetFileVersionInfoSizeW (L"kernel32.dll", &handle);
    timeGetTime();
    URL_COMPONENTSW parts {};
    parts.dwStructSize = sizeof (parts);
    InternetCrackUrlW (L"http://localhost/", 0, 0, &parts);
    IDXGIFactory* factory = nullptr;

    if (SUCCEEDED (CreateDXGIFactory (__uuidof (IDXGIFactory), reinterpret_cast<void**> (&factory))) && factory != nullptr)
        factory->Release();

    LibrarySearch::restrictToSystemFolder();

    for (const auto* name : delayLoaded)
        printWhere (name, GetModuleHandleW (name));

    return 0;
}

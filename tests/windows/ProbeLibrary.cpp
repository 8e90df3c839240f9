// A library that does nothing but say that it was loaded: the library-search tests put
// copies of it, under the names of system DLLs, where an attacker could write (beside a
// program, in the current folder) and load it by name. When the environment variable
// KELVANE_MARKER_DIR names a folder, loading it makes the file "<own file name>.loaded"
// there.

#ifndef WIN32_LEAN_AND_MEAN
 #define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cwchar>

extern "C" __declspec (dllexport) int kelvaneProbe()   { return 42; }

extern "C" BOOL WINAPI DllMain (HINSTANCE self, DWORD reason, LPVOID)
{
    if (reason != DLL_PROCESS_ATTACH)
        return TRUE;

    wchar_t folder[MAX_PATH] {}, path[MAX_PATH] {};

    if (GetEnvironmentVariableW (L"KELVANE_MARKER_DIR", folder, MAX_PATH) == 0
         || GetModuleFileNameW (self, path, MAX_PATH) == 0)
        return TRUE;

    // Only the C library here: no C++ runtime DLL may come with it.
    const auto* slash = std::wcsrchr (path, L'\\');
    wchar_t marker[2 * MAX_PATH + 16] {};
    std::swprintf (marker, sizeof (marker) / sizeof (marker[0]), L"%ls\\%ls.loaded", folder, slash != nullptr ? slash + 1 : path);

    const auto file = CreateFileW (marker, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);

    if (file != INVALID_HANDLE_VALUE)
        CloseHandle (file);

    return TRUE;
}

// A stand-in dxgi.dll for a system without a usable DXGI (no graphics adapter, a remote
// session, a broken driver): its factory functions fail with DXGI_ERROR_UNSUPPORTED and
// leave the factory pointer null. The end-to-end sessions put it in the test prefix's
// system folder, where the program takes it for the system's own. When the environment
// variable KELVANE_MARKER_DIR names a folder, each call makes the file
// "<function>.called" there, which shows the test that the program asked this DLL.

#ifndef WIN32_LEAN_AND_MEAN
 #define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cwchar>

namespace
{
    HRESULT noFactory (const wchar_t* function, void** factory)
    {
        if (factory != nullptr)
            *factory = nullptr;

        wchar_t folder[MAX_PATH] {};

        if (GetEnvironmentVariableW (L"KELVANE_MARKER_DIR", folder, MAX_PATH) != 0)
        {
            // Only the C library here: no C++ runtime DLL may come with it.
            wchar_t marker[MAX_PATH + 64] {};
            std::swprintf (marker, sizeof (marker) / sizeof (marker[0]), L"%ls\\%ls.called", folder, function);
            const auto file = CreateFileW (marker, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);

            if (file != INVALID_HANDLE_VALUE)
                CloseHandle (file);
        }

        return DXGI_ERROR_UNSUPPORTED;
    }
}

extern "C" __declspec (dllexport) HRESULT WINAPI CreateDXGIFactory (REFIID, void** factory)
{
    return noFactory (L"CreateDXGIFactory", factory);
}

extern "C" __declspec (dllexport) HRESULT WINAPI CreateDXGIFactory1 (REFIID, void** factory)
{
    return noFactory (L"CreateDXGIFactory1", factory);
}

// Built into the UI Automation probe's DLL (see CMakeLists.txt): once the probe is loaded
// into the running program, the program's UI Automation notifications are written to the
// probe's output as NOTIFY lines, with their kind, processing, text and activity id.
//
// Wine 8's uiautomationcore.dll has no UiaRaiseNotificationEvent, and nothing in Wine
// would pass one on to a listener. So this stands in for the UI Automation core: the
// program looks the function up with GetProcAddress at each announcement, and the
// program's import of GetProcAddress is pointed here; for that one function of
// uiautomationcore.dll, where the DLL has none, it hands out the recorder, for everything
// else the real thing. (The reader's stand-in for the DLL, ReaderStandIn.cpp, has one and
// records the notifications itself.)
// The program's other calls are unchanged, and nothing outside the program changes.

#include <windows.h>
#include <ole2.h>
#include <uiautomation.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "RecordedText.h"

namespace
{
    using recorded::bstr;
    using recorded::quoted;

    std::string nameOf (IRawElementProviderSimple* provider)
    {
        if (provider == nullptr)
            return "(no provider)";

        VARIANT v;
        VariantInit (&v);

        if (FAILED (provider->GetPropertyValue (UIA_NamePropertyId, &v)) || v.vt != VT_BSTR)
        {
            VariantClear (&v);
            return "(a provider)";
        }

        auto name = bstr (v.bstrVal);
        VariantClear (&v);
        return name;
    }

    HRESULT WINAPI recordNotification (IRawElementProviderSimple* provider, int kind, int processing, BSTR text, BSTR activityId)
    {
        if (FILE* out = fopen ("C:\\probe\\out.txt", "ab"))
        {
            fprintf (out, "NOTIFY %lu UiaRaiseNotificationEvent kind %d processing %d text %s activity %s on %s\n",
                     (unsigned long) GetTickCount(), kind, processing, bstr (text).c_str(), bstr (activityId).c_str(),
                     nameOf (provider).c_str());
            fclose (out);
        }

        return S_OK;
    }

    FARPROC WINAPI lookUp (HMODULE module, LPCSTR name)
    {
        // Only where the DLL has no such function: a stand-in for the DLL that has one
        // (the reader's, see ReaderStandIn.cpp) records the notifications itself.
        const auto real = GetProcAddress (module, name);

        if (real == nullptr && HIWORD ((ULONG_PTR) name) != 0 && strcmp (name, "UiaRaiseNotificationEvent") == 0
            && module != nullptr && module == GetModuleHandleW (L"uiautomationcore.dll"))
        {
            return (FARPROC) (void*) recordNotification;
        }

        return real;
    }

    // Points the program's import of GetProcAddress (in its import address table) here.
    void redirectTheProgramsLookUps()
    {
        auto* base = (BYTE*) GetModuleHandleW (nullptr);
        auto* dos = (IMAGE_DOS_HEADER*) base;
        auto* nt = (IMAGE_NT_HEADERS*) (base + dos->e_lfanew);
        const auto& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];

        if (imports.VirtualAddress == 0)
            return;

        for (auto* d = (IMAGE_IMPORT_DESCRIPTOR*) (base + imports.VirtualAddress); d->Name != 0; ++d)
        {
            auto* names = (IMAGE_THUNK_DATA*) (base + (d->OriginalFirstThunk != 0 ? d->OriginalFirstThunk : d->FirstThunk));
            auto* slots = (IMAGE_THUNK_DATA*) (base + d->FirstThunk);

            for (; names->u1.AddressOfData != 0; ++names, ++slots)
            {
                if (IMAGE_SNAP_BY_ORDINAL (names->u1.Ordinal))
                    continue;

                auto* byName = (IMAGE_IMPORT_BY_NAME*) (base + names->u1.AddressOfData);

                if (strcmp ((const char*) byName->Name, "GetProcAddress") != 0)
                    continue;

                DWORD old = 0;
                VirtualProtect (&slots->u1.Function, sizeof (slots->u1.Function), PAGE_READWRITE, &old);
                slots->u1.Function = (ULONG_PTR) (void*) lookUp;
                VirtualProtect (&slots->u1.Function, sizeof (slots->u1.Function), old, &old);
            }
        }
    }

    DWORD WINAPI start (void*)
    {
        redirectTheProgramsLookUps();

        if (FILE* out = fopen ("C:\\probe\\out.txt", "ab"))
        {
            fprintf (out, "recorder: UiaRaiseNotificationEvent calls are logged as NOTIFY lines\n");
            fclose (out);
        }

        return 0;
    }

    // Runs when the DLL is loaded; the work is done on a thread of its own, outside the
    // loader's lock.
    const bool started = []
    {
        if (HANDLE t = CreateThread (nullptr, 0, start, nullptr, 0, nullptr))
            CloseHandle (t);

        return true;
    }();
}

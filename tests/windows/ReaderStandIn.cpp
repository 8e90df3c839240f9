// A stand-in for the system's uiautomationcore.dll, put in the test prefix's system folder
// and loaded by the program alone (a DLL override of its own, see check_screen_reader.py),
// that records what a screen reader would be told, from the program's first use of UI
// Automation on.
//
// Every function is Wine's own, reached through forwarders (reader_standin.def, made from
// the exports of Wine's DLL) to a copy of that DLL under another name, uiacore_wine.dll,
// except the few a screen reader listens to. Those are written to C:\reader\log.txt, one
// READER line each with a sequence number (the order in which the program raised them),
// a time stamp in milliseconds and the element that raised it, and then passed on:
//
//   READER seq ms EVENT id name from ControlType "Name"
//   READER seq ms PROPERTY id value from ControlType "Name"
//   READER seq ms STRUCTURE type from ControlType "Name"
//   READER seq ms NOTIFY kind K processing P text "..." activity "..." from ControlType "Name"
//
// UiaClientsAreListening answers TRUE, as on Windows while a screen reader runs, so the
// program raises its events from the start. Wine 8 has no UiaRaiseNotificationEvent: it
// is recorded here and answered S_OK (passed on where the copy has it).

#include <windows.h>
#include <ole2.h>
#include <uiautomationcore.h>

#include <cstdio>
#include <string>

#include "RecordedText.h"

namespace
{
    constexpr PROPERTYID nameProperty = 30005, controlTypeProperty = 30003;   // UIA_NamePropertyId, UIA_ControlTypePropertyId

    HMODULE wineOwn()
    {
        static const HMODULE module = LoadLibraryW (L"uiacore_wine.dll");
        return module;
    }

    template <typename Function>
    Function passOn (const char* name)
    {
        return wineOwn() != nullptr ? reinterpret_cast<Function> (reinterpret_cast<void*> (GetProcAddress (wineOwn(), name))) : nullptr;
    }

    using recorded::bstr;
    using recorded::quoted;

    std::string variantText (const VARIANT& v)
    {
        switch (v.vt)
        {
            case VT_BSTR:  return bstr (v.bstrVal);
            case VT_BOOL:  return v.boolVal ? "true" : "false";
            case VT_I4:    return std::to_string (v.lVal);
            case VT_EMPTY: return "(empty)";
            default:       return "(vt " + std::to_string ((int) v.vt) + ")";
        }
    }

    std::string controlTypeName (int id)
    {
        switch (id)
        {
            case 50000: return "Button";
            case 50008: return "List";
            case 50007: return "ListItem";
            case 50012: return "ProgressBar";
            case 50020: return "Text";
            case 50026: return "Group";
            case 50032: return "Window";
            case 50004: return "Edit";
            default:    return "ControlType" + std::to_string (id);
        }
    }

    std::string sender (IRawElementProviderSimple* provider)
    {
        if (provider == nullptr)
            return "(no provider)";

        VARIANT type, name;
        VariantInit (&type);
        VariantInit (&name);
        provider->GetPropertyValue (controlTypeProperty, &type);
        provider->GetPropertyValue (nameProperty, &name);

        auto s = (type.vt == VT_I4 ? controlTypeName (type.lVal) : std::string ("(no type)")) + " "
               + (name.vt == VT_BSTR ? bstr (name.bstrVal) : std::string ("\"\""));
        VariantClear (&type);
        VariantClear (&name);
        return s;
    }

    std::string eventName (EVENTID id)
    {
        switch (id)
        {
            case 20005: return "AutomationFocusChanged";
            case 20012: return "ElementSelected";
            case 20008: return "LayoutInvalidated";
            case 20014: return "TextSelectionChanged";
            case 20015: return "TextChanged";
            case 20016: return "WindowOpened";
            case 20017: return "WindowClosed";
            case 20009: return "Invoked";
            default:    return "Event";
        }
    }

    // Every raise comes from the program's message thread; the lock keeps the sequence
    // and the lines in one order should another thread raise one.
    CRITICAL_SECTION lock;
    const bool lockMade = [] { InitializeCriticalSection (&lock); return true; }();
    long sequence = 0;

    void record (const std::string& what)
    {
        EnterCriticalSection (&lock);

        LARGE_INTEGER frequency, now;
        QueryPerformanceFrequency (&frequency);
        QueryPerformanceCounter (&now);

        CreateDirectoryW (L"C:\\reader", nullptr);

        if (FILE* out = fopen ("C:\\reader\\log.txt", "ab"))
        {
            fprintf (out, "READER %ld %.3f %s\n", ++sequence, (double) now.QuadPart * 1000.0 / (double) frequency.QuadPart,
                     what.c_str());
            fclose (out);
        }

        LeaveCriticalSection (&lock);
    }
}

extern "C"
{

BOOL WINAPI readerClientsAreListening()
{
    return TRUE;
}

HRESULT WINAPI readerRaiseAutomationEvent (IRawElementProviderSimple* provider, EVENTID id)
{
    record ("EVENT " + std::to_string (id) + " " + eventName (id) + " from " + sender (provider));

    using Raise = HRESULT (WINAPI*) (IRawElementProviderSimple*, EVENTID);
    const auto raise = passOn<Raise> ("UiaRaiseAutomationEvent");
    return raise != nullptr ? raise (provider, id) : S_OK;
}

HRESULT WINAPI readerRaisePropertyChangedEvent (IRawElementProviderSimple* provider, PROPERTYID id, VARIANT oldValue, VARIANT newValue)
{
    record ("PROPERTY " + std::to_string (id) + " " + variantText (newValue) + " from " + sender (provider));

    using Raise = HRESULT (WINAPI*) (IRawElementProviderSimple*, PROPERTYID, VARIANT, VARIANT);
    const auto raise = passOn<Raise> ("UiaRaiseAutomationPropertyChangedEvent");
    return raise != nullptr ? raise (provider, id, oldValue, newValue) : S_OK;
}

HRESULT WINAPI readerRaiseStructureChangedEvent (IRawElementProviderSimple* provider, enum StructureChangeType type, int* runtimeId, int length)
{
    record ("STRUCTURE " + std::to_string ((int) type) + " from " + sender (provider));

    using Raise = HRESULT (WINAPI*) (IRawElementProviderSimple*, enum StructureChangeType, int*, int);
    const auto raise = passOn<Raise> ("UiaRaiseStructureChangedEvent");
    return raise != nullptr ? raise (provider, type, runtimeId, length) : S_OK;
}

HRESULT WINAPI readerRaiseNotificationEvent (IRawElementProviderSimple* provider, int kind, int processing, BSTR text, BSTR activityId)
{
    record ("NOTIFY kind " + std::to_string (kind) + " processing " + std::to_string (processing) + " text " + bstr (text)
            + " activity " + bstr (activityId) + " from " + sender (provider));

    using Raise = HRESULT (WINAPI*) (IRawElementProviderSimple*, int, int, BSTR, BSTR);
    const auto raise = passOn<Raise> ("UiaRaiseNotificationEvent");
    return raise != nullptr ? raise (provider, kind, processing, text, activityId) : S_OK;
}

} // extern "C"

#include "platform/ScreenReader.h"

#include "platform/native/WindowsHeaders.h"
#include <ole2.h>
#include <uiautomationcore.h>

/*  What this relies on, from Microsoft's documentation:

    - "UiaRaiseNotificationEvent function" (uiautomationcoreapi.h, Uiautomationcore.dll,
      Windows 10 version 1709 and later): HRESULT (IRawElementProviderSimple* provider,
      NotificationKind, NotificationProcessing, BSTR displayString, BSTR activityId);
      the provider is the node on which the event is raised, the display string is what
      the screen reader presents, the activity id a non-localised string naming the kind
      of notification.
    - "NotificationKind enumeration": ItemAdded 0, ItemRemoved 1, ActionCompleted 2,
      ActionAborted 3, Other 4. "NotificationProcessing enumeration": ImportantAll 0,
      ImportantMostRecent 1, All 2, MostRecent 3, CurrentThenMostRecent 4. All: presented
      when possible, every notification from this source delivered; it neither cuts off
      what is being said nor drops an earlier line for a later one.
    - "UiaHostProviderFromHwnd function": the host provider of a window, which the
      caller releases; a notification raised on it comes from that window.
    - "LoadLibraryExW function" with LOAD_LIBRARY_SEARCH_SYSTEM32: the DLL is looked for
      in the system folder only. GetProcAddress returns null for a function the DLL does
      not export, which is how a Windows older than 1709 (and Wine 8) shows it has none.

    The header of the SDK that our compiler has lacks the notification's declarations;
    the function type and the two enumeration values are written out here.
*/

namespace ScreenReader
{

namespace
{
    using RaiseNotification = HRESULT (WINAPI*) (IRawElementProviderSimple*, int kind, int processing, BSTR text, BSTR activityId);
    using HostProviderFromHwnd = HRESULT (WINAPI*) (HWND, IRawElementProviderSimple**);

    constexpr int notificationKindOther = 4;
    constexpr int notificationProcessingAll = 2;

    HMODULE automationCore()
    {
        // Loaded once and kept for the life of the process, from the system folder only.
        static const HMODULE module = LoadLibraryExW (L"uiautomationcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        return module;
    }

    struct Bstr
    {
        explicit Bstr (const wchar_t* text) : value (SysAllocString (text)) {}
        ~Bstr() { SysFreeString (value); }
        BSTR value;
    };
}

bool notify (void* nativeWindow, Notification kind, const juce::String& text)
{
    const auto module = automationCore();

    if (module == nullptr)
        return false;

    // Looked up at each notification rather than once: it costs nothing beside the
    // speech it leads to, and whatever the system's DLL offers now is what is used.
    const auto raise = reinterpret_cast<RaiseNotification> (reinterpret_cast<void*> (GetProcAddress (module, "UiaRaiseNotificationEvent")));
    const auto hostProvider = reinterpret_cast<HostProviderFromHwnd> (reinterpret_cast<void*> (GetProcAddress (module, "UiaHostProviderFromHwnd")));

    if (raise == nullptr || hostProvider == nullptr)
        return false;

    IRawElementProviderSimple* provider = nullptr;

    if (nativeWindow != nullptr && SUCCEEDED (hostProvider (static_cast<HWND> (nativeWindow), &provider)) && provider != nullptr)
    {
        const Bstr display (text.toWideCharPointer());
        const Bstr activity (kind == Notification::instruction ? L"Kelvane.Instruction" : L"Kelvane.StatusLine");
        raise (provider, notificationKindOther, notificationProcessingAll, display.value, activity.value);
        provider->Release();
    }

    // The system has notifications; a window that could not raise one says nothing,
    // rather than falling back to the system's voice.
    return true;
}

} // namespace ScreenReader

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
    - "UiaHostProviderFromHwnd function": its host provider "cannot be used to raise
      events"; a provider that fully implements IRawElementProviderSimple must be used.
      That is the framework's own provider of the component's element, which the
      framework hands out as the accessibility handler's native implementation: a COM
      object whose first base, at the start of the object, is IRawElementProviderSimple.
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

    // IID_IRawElementProviderSimple (uiautomationcore.h).
    const GUID rawElementProviderSimple = { 0xd6dd68d1, 0x86fd, 0x4332, { 0x86, 0x66, 0x9a, 0xbe, 0xde, 0xa2, 0xd2, 0x4c } };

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

bool notify (juce::Component& source, Notification kind, const juce::String& text)
{
    const auto module = automationCore();

    if (module == nullptr)
        return false;

    // Looked up at each notification rather than once: it costs nothing beside the
    // speech it leads to, and whatever the system's DLL offers now is what is used.
    const auto raise = reinterpret_cast<RaiseNotification> (reinterpret_cast<void*> (GetProcAddress (module, "UiaRaiseNotificationEvent")));

    if (raise == nullptr)
        return false;

    // A component that has no element (not on the screen) has nobody to tell: the system
    // has notifications, so nothing falls back to the system's voice.
    auto* handler = source.getAccessibilityHandler();
    auto* element = handler != nullptr ? reinterpret_cast<IUnknown*> (handler->getNativeImplementation()) : nullptr;
    IRawElementProviderSimple* provider = nullptr;

    if (element != nullptr && SUCCEEDED (element->QueryInterface (rawElementProviderSimple, reinterpret_cast<void**> (&provider)))
        && provider != nullptr)
    {
        const Bstr display (text.toWideCharPointer());
        const Bstr activity (kind == Notification::instruction ? L"Kelvane.Instruction" : L"Kelvane.StatusLine");
        raise (provider, notificationKindOther, notificationProcessingAll, display.value, activity.value);
        provider->Release();
    }

    return true;
}

} // namespace ScreenReader

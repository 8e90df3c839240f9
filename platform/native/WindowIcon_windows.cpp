#include "platform/WindowIcon.h"

#include "platform/native/WindowsHeaders.h"

namespace WindowIcon
{

bool showProgramIcon (juce::Component& window)
{
    const auto hwnd = static_cast<HWND> (window.getWindowHandle());

    if (hwnd == nullptr)
        return false;

    // "LoadImageW function": from an icon group, the image nearest the size asked for;
    // with LR_SHARED the system owns the icon, so nothing has to destroy it. The sizes are
    // the system's large and small icon sizes ("GetSystemMetrics function").
    // "WM_SETICON message": ICON_BIG for Alt+Tab and the task bar, ICON_SMALL for the
    // title bar.
    const auto instance = GetModuleHandleW (nullptr);
    const auto load = [instance] (int width, int height)
    {
        return static_cast<HICON> (LoadImageW (instance, MAKEINTRESOURCEW (1), IMAGE_ICON, width, height, LR_DEFAULTCOLOR | LR_SHARED));
    };

    const auto big   = load (GetSystemMetrics (SM_CXICON),   GetSystemMetrics (SM_CYICON));
    const auto small = load (GetSystemMetrics (SM_CXSMICON), GetSystemMetrics (SM_CYSMICON));

    if (big == nullptr || small == nullptr)
        return false;

    SendMessageW (hwnd, WM_SETICON, ICON_BIG,   reinterpret_cast<LPARAM> (big));
    SendMessageW (hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM> (small));
    return true;
}

} // namespace WindowIcon

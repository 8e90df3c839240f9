#include "platform/DoubleClickTime.h"

#include "platform/native/WindowsHeaders.h"

namespace DoubleClickTime
{

int system()
{
    // "GetDoubleClickTime function": the current double-click time in milliseconds, the
    // user's setting, at most 5000 ("SetDoubleClickTime function": 500 by default); the
    // framework itself keeps a fixed 400 there.
    return (int) GetDoubleClickTime();
}

} // namespace DoubleClickTime

#include "platform/DoubleClickTime.h"

#include "platform/native/WindowsHeaders.h"

namespace DoubleClickTime
{

int system()
{
    // "GetDoubleClickTime function": the user's setting in milliseconds (500 unless
    // changed in the mouse settings); the framework itself keeps a fixed 400 there.
    return (int) GetDoubleClickTime();
}

} // namespace DoubleClickTime

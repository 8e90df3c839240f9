#include "platform/ScreenReader.h"

namespace ScreenReader
{

bool notify (juce::Component&, Notification, const juce::String&)
{
    // The framework has no screen-reader support on Linux: there is nothing to tell.
    return false;
}

} // namespace ScreenReader

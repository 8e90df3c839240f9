/*
 * Leaves the window untouched and always reports that no icon was set.
 */
#include "platform/WindowIcon.h"

namespace WindowIcon
{

bool showProgramIcon (juce::Component&)
{
    return false;
}

} // namespace WindowIcon

#include "platform/KeyRepeat.h"

// The framework's own X11 declarations, to reach the display it opened.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

namespace KeyRepeat
{

bool repeatsWithoutReleases()
{
    // An X server sends a held key's repeats as a release and a press with the same time
    // stamp, which the framework tells from a real release only where the press is
    // already waiting in its queue; on a busy machine it sometimes is not, and a repeat
    // then reads as a new press. XkbSetDetectableAutoRepeat (XKBlib) asks the server to
    // send this client the repeats as presses alone, the release only when the key is
    // let go; it says whether the server can.
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();

    if (display == nullptr)
        return false;

    Bool supported = False;
    juce::XWindowSystemUtilities::ScopedXLock xLock;
    XkbSetDetectableAutoRepeat (display, True, &supported);
    return supported == True;
}

} // namespace KeyRepeat

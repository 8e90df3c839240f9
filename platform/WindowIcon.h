#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The program's own icon on its window's title bar and task-bar button.

    On Windows the icon is the executable's icon group 1 (app/windows/Kelvane.rc.in), the
    one Explorer shows for the file. Elsewhere the window keeps what the desktop gives it.
*/
namespace WindowIcon
{
    /** Gives the window, which must be on the desktop, the executable's icon, large and
        small. False where the program has no such icon or the window no native handle.
    */
    bool showProgramIcon (juce::Component& window);
}

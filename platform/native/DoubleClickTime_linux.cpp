/*
 * Answers with JUCE's own double-click timeout, in milliseconds, without asking the desktop.
 */
#include "platform/DoubleClickTime.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace DoubleClickTime
{

int system()
{
    return juce::MouseEvent::getDoubleClickTimeout();
}

} // namespace DoubleClickTime

#include "platform/KeyRepeat.h"

// GoogleTest before the X11 headers, whose macros (None, Bool) it would not survive.
#include <gtest/gtest.h>

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

// The press guard takes a held key's repeats for one press only where they arrive with no
// release between them. Windows sends them so; an X server must be asked.
TEST (KeyRepeat, HeldKeysRepeatWithoutReleasesOnceAsked)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "no X display";

    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    ASSERT_NE (display, nullptr);

    Bool supported = False;
    EXPECT_FALSE (XkbGetDetectableAutoRepeat (display, &supported)) << "a new client gets a release with each repeat";

    ASSERT_TRUE (KeyRepeat::repeatsWithoutReleases());
    EXPECT_TRUE (XkbGetDetectableAutoRepeat (display, &supported));
}

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#if JUCE_LINUX
 #include <dlfcn.h>
#endif

/** Puts a component in a window of its own, as the app's window holds its pages, so that
    the framework gives it an accessibility layer.

    An application ignores X protocol errors, as the framework arranges for every
    standalone program (a bare X server lacks properties a window names). A test process
    is no such application, so the same is arranged here: the framework's own X library,
    already loaded, gets a handler that ignores them.
*/
inline void putOnTheDesktop (juce::Component& c)
{
   #if JUCE_LINUX
    static const bool handled = []
    {
        using Handler = int (*) (void*, void*);
        using SetHandler = Handler (*) (Handler);

        if (auto* lib = dlopen ("libX11.so.6", RTLD_NOW | RTLD_NOLOAD))
            if (auto set = reinterpret_cast<SetHandler> (dlsym (lib, "XSetErrorHandler")))
                set ([] (void*, void*) { return 0; });

        return true;
    }();
    juce::ignoreUnused (handled);
   #endif

    c.addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    c.setVisible (true);
}

/** A click of the left mouse button on the middle of a component in a window, as the
    system hands it to the window. */
inline void clickWithTheMouse (juce::Component& c)
{
    auto* peer = c.getPeer();

    if (peer == nullptr)
        return;

    const auto at = peer->globalToLocal (c.getScreenBounds().getCentre().toFloat());
    const auto time = juce::Time::currentTimeMillis();
    using Source = juce::MouseInputSource;

    peer->handleMouseEvent (Source::InputSourceType::mouse, at, juce::ModifierKeys::leftButtonModifier,
                            Source::defaultPressure, Source::defaultOrientation, time);
    peer->handleMouseEvent (Source::InputSourceType::mouse, at, juce::ModifierKeys(),
                            Source::defaultPressure, Source::defaultOrientation, time);
}

/** Return pressed and released on whatever holds the focus in the component's window. */
inline void pressReturn (juce::Component& inWindow)
{
    if (auto* peer = inWindow.getPeer())
    {
        peer->handleKeyPress (juce::KeyPress (juce::KeyPress::returnKey));
        peer->handleKeyUpOrDown (false);
    }
}

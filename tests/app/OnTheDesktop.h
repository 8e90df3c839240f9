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

#pragma once

#include "ui/PressGuard.h"
#include "common/Sandbox.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <gtest/gtest.h>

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

/** A key going down on whatever holds the focus in the component's window, as the system
    hands it a key-down, or one of a held key's repeats: no release follows. */
inline void keyDown (juce::Component& inWindow, int keyCode)
{
    if (auto* peer = inWindow.getPeer())
    {
        peer->handleKeyUpOrDown (true);
        peer->handleKeyPress (juce::KeyPress (keyCode));
    }
}

/** A key's release, on whatever holds the focus in the component's window. */
inline void keyUp (juce::Component& inWindow)
{
    if (auto* peer = inWindow.getPeer())
        peer->handleKeyUpOrDown (false);
}

/** Gives the component the keyboard focus, again and again until it holds it: another
    test's window on the same display may hold it at first. */
inline bool takeTheFocusTo (juce::Component& c)
{
    return sandbox::pumpUntil ([&] { c.grabKeyboardFocus(); return c.hasKeyboardFocus (false); }, 20000);
}

/** Clicks the button and waits until the click has reached it, taken as a press or not. */
inline bool clickAndWaitForIt (juce::Button& button)
{
    struct Counter final : juce::Button::Listener
    {
        void buttonClicked (juce::Button*) override  { ++clicks; }
        int clicks = 0;
    };

    Counter counter;
    button.addListener (&counter);
    button.triggerClick();
    const auto reached = sandbox::pumpUntil ([&] { return counter.clicks > 0; }, 30000);
    button.removeListener (&counter);
    return reached;
}

//==============================================================================
/** Presses of one button in quick succession, each apartMs after the one before, by the
    mouse or by Return. */
struct PressChain
{
    const char* name;
    bool mouse;
    int presses;
    double apartMs;
};

/** With a double-click time of 500 ms, every press of these chains comes within it of the
    press before, and the last more than it after the first. */
inline const PressChain quickPressChains[] = { { "a triple click, 250 ms apart", true,  3, 250.0 },
                                               { "four clicks, 150 ms apart",    true,  4, 150.0 },
                                               { "three Returns, 250 ms apart",  false, 3, 250.0 },
                                               { "four Returns, 150 ms apart",   false, 4, 150.0 } };

/** A key held down while the program stalls: the system repeats it as further key-downs,
    which the program handles stallMs apart, until its release. */
struct HeldKey
{
    const char* name;
    int key;
    double stallMs;
};

inline const HeldKey heldKeys[] = { { "Return, 2 s between repeats",  juce::KeyPress::returnKey, 2000.0 },
                                    { "Return, 10 s between repeats", juce::KeyPress::returnKey, 10000.0 },
                                    { "Space, 2 s between repeats",   juce::KeyPress::spaceKey,  2000.0 } };

/** One press of the button as a user makes it: a mouse click, or Return with the focus on
    it. The focus is taken back first: another test's window on the same display may hold it. */
inline void pressAsTheUser (juce::Button& button, bool mouse)
{
    if (mouse)
    {
        clickWithTheMouse (button);
        return;
    }

    ASSERT_TRUE (takeTheFocusTo (button));
    pressReturn (button);
}

/** Makes the chain's presses on the button, moving the guards' clock between them, and
    waits for each to reach the button (taken as a press or not). */
inline void pressInAChain (juce::Button& button, const PressChain& chain, PressTiming& timing)
{
    struct Counter final : juce::Button::Listener
    {
        void buttonClicked (juce::Button*) override  { ++clicks; }
        int clicks = 0;
    };

    Counter counter;
    button.addListener (&counter);

    for (int i = 0; i < chain.presses; ++i)
    {
        if (i > 0)
            timing.advance (chain.apartMs);

        pressAsTheUser (button, chain.mouse);
        const auto reached = sandbox::pumpUntil ([&] { return counter.clicks == i + 1; });

        if (! reached)
            button.removeListener (&counter);

        ASSERT_TRUE (reached) << "press " << i;
    }

    button.removeListener (&counter);
}

#pragma once

#include "platform/ScreenReader.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

/*  What a page tells the user's screen reader beyond what its controls say: the status
    lines, the countdown and a new screen's instruction, each once, queued after the ones
    before it.
*/
namespace announcements
{
    using Kind = ScreenReader::Notification;

    /** Tells a screen reader the text, once, as coming from the component (a page).
        Where no screen reader runs, nothing happens. Message thread only. */
    void post (juce::Component& from, Kind kind, const juce::String& text);

    /** While one exists, every announcement goes to its function instead of the screen
        reader (the latest one made, where several exist). Message thread only. */
    class ScopedReceiver final
    {
    public:
        explicit ScopedReceiver (std::function<void (Kind, const juce::String&)> receiver);
        ~ScopedReceiver();

    private:
        friend void post (juce::Component&, Kind, const juce::String&);

        const std::function<void (Kind, const juce::String&)> receiver;
        ScopedReceiver* const previous;

        JUCE_DECLARE_NON_COPYABLE (ScopedReceiver)
    };
}

/** Sets a button's caption and tells a screen reader that its name changed. */
void setCaption (juce::Button& button, const juce::String& caption);

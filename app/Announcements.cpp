#include "Announcements.h"

namespace announcements
{

namespace
{
    // The receiver that stands in for the screen reader, owned by its ScopedReceiver.
    ScopedReceiver* currentReceiver = nullptr;
}

ScopedReceiver::ScopedReceiver (std::function<void (Kind, const juce::String&)> r)
    : receiver (std::move (r)), previous (currentReceiver)
{
    currentReceiver = this;
}

ScopedReceiver::~ScopedReceiver()
{
    jassert (currentReceiver == this);
    currentReceiver = previous;
}

void post (juce::Component& from, Kind kind, const juce::String& text)
{
    if (text.isEmpty())
        return;

    if (currentReceiver != nullptr)
    {
        currentReceiver->receiver (kind, text);
        return;
    }

    if (ScreenReader::notify (from, kind, text))
        return;

    // Where the system has no notifications, the framework's announcement is all there
    // is: on Windows it speaks through the system's voice while a screen reader or another
    // accessibility client is active, and does nothing otherwise.
    juce::AccessibilityHandler::postAnnouncement (text, juce::AccessibilityHandler::AnnouncementPriority::medium);
}

} // namespace announcements

void setCaption (juce::Button& button, const juce::String& caption)
{
    if (button.getButtonText() == caption)
        return;

    button.setButtonText (caption);

    if (auto* handler = button.getAccessibilityHandler())
        handler->notifyAccessibilityEvent (juce::AccessibilityEvent::titleChanged);
}

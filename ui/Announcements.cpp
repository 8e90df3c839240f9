#include "Announcements.h"

namespace announcements
{

void post (juce::Component& from, Kind kind, const juce::String& text)
{
    if (text.isEmpty())
        return;

    if (ScreenReader::notify (from, kind, text))
        return;

    // Where the system has no notifications, the framework's announcement is all there
    // is: on Windows it speaks through the system's voice while a screen reader or another
    // accessibility client is active, and does nothing otherwise.
    juce::AccessibilityHandler::postAnnouncement (text, juce::AccessibilityHandler::AnnouncementPriority::medium);
}

juce::String heard (const juce::String& instruction)
{
    return instruction.removeCharacters ("`").trim();
}

} // namespace announcements

//==============================================================================
Announcer::Announcer (juce::Component& p)
    : page (p)
{
}

Announcer::~Announcer()
{
    cancelPendingUpdate();
}

void Announcer::setInstruction (const juce::String& text, Told when)
{
    const auto newText = announcements::heard (text);

    if (newText == instruction)
        return;

    instruction = newText;
    dropWaitingInstruction();

    if (when == Told::asItComesUp && instruction.isNotEmpty())
    {
        waiting.push_back ({ announcements::Kind::instruction, instruction });
        tellSoon();
    }
}

void Announcer::statusLine (const juce::String& text)
{
    // Without the empty line that some lines begin with.
    const auto line = text.trim();

    if (line.isEmpty())
        return;

    waiting.push_back ({ announcements::Kind::statusLine, line });
    tellSoon();
}

void Announcer::pageShown()
{
    dropWaitingInstruction();

    if (instruction.isNotEmpty())
        waiting.push_front ({ announcements::Kind::instruction, instruction });

    tellSoon();
}

void Announcer::tellSoon()
{
    if (! waiting.empty() && ! held)
        triggerAsyncUpdate();
}

void Announcer::hold()
{
    held = true;
}

void Announcer::release()
{
    held = false;
    tellSoon();
}

void Announcer::divertTo (Receiver receiver)
{
    diverted = std::move (receiver);
}

void Announcer::dropWaitingInstruction()
{
    waiting.erase (std::remove_if (waiting.begin(), waiting.end(),
                                   [] (const Entry& e) { return e.kind == announcements::Kind::instruction; }),
                   waiting.end());
}

bool Announcer::windowHasTheFocus() const
{
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    return focused != nullptr && focused->getTopLevelComponent() == page.getTopLevelComponent();
}

void Announcer::handleAsyncUpdate()
{
    if (held || ! page.isShowing())
        return;

    const auto instructionCanBeHeard = windowHasTheFocus();
    std::deque<Entry> kept;

    // Taken out first: what is told may lead to more being queued.
    auto now = std::exchange (waiting, {});

    for (auto& e : now)
    {
        if (e.kind == announcements::Kind::instruction && ! instructionCanBeHeard)
            kept.push_back (std::move (e));
        else if (diverted)
            diverted (e.kind, e.text);
        else
            announcements::post (page, e.kind, e.text);
    }

    for (auto it = kept.rbegin(); it != kept.rend(); ++it)
        waiting.push_front (std::move (*it));
}

//==============================================================================
void setCaption (juce::Button& button, const juce::String& caption)
{
    if (button.getButtonText() == caption)
        return;

    auto* handler = button.getAccessibilityHandler();
    const auto nameBefore = handler != nullptr ? handler->getTitle() : juce::String();

    button.setButtonText (caption);

    // A button whose accessible name is fixed (see setTitle) keeps it: nothing to tell.
    if (handler != nullptr && handler->getTitle() != nameBefore)
        handler->notifyAccessibilityEvent (juce::AccessibilityEvent::titleChanged);
}

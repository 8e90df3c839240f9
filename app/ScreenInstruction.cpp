/*
 * Keeps one instruction pending: set and pageShown make it due, and tellIfDue posts it when the
 * page is in front of the user.
 */
#include "ScreenInstruction.h"

#include "Announcements.h"

ScreenInstruction::ScreenInstruction (juce::Component& p)
    : page (p)
{
}

void ScreenInstruction::set (const juce::String& newText)
{
    // An unchanged text does not become due again; that takes pageShown.
    if (newText == text)
        return;

    text = newText;
    // An empty text also cancels an instruction still waiting.
    due = text.isNotEmpty();

    tellIfDue();
}

void ScreenInstruction::pageShown()
{
    due = text.isNotEmpty();
}

void ScreenInstruction::tellIfDue()
{
    if (! due || ! inFrontOfUser())
        return;

    due = false;
    announcements::post (page, announcements::Kind::instruction, text.trim());
}

bool ScreenInstruction::inFrontOfUser() const
{
    if (! page.isShowing())
        return false;

    // Before the window first takes the focus, a screen reader is not reading it yet.
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    return focused != nullptr && focused->getTopLevelComponent() == page.getTopLevelComponent();
}

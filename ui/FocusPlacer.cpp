/*
 * Each screen change holds the announcer and queues one asynchronous update, however many changes
 * come before it runs. That update checks where the focus is, moves it if allowed and then
 * releases the announcer, moved or not. The last control placed and the press flag carry over from
 * one move to the next check.
 */
#include "FocusPlacer.h"

#include <utility>

FocusPlacer::FocusPlacer (juce::Component& p, std::vector<juce::Component*> c, std::vector<juce::Component*> f, Announcer& a)
    : page (p), candidates (std::move (c)), fallbacks (std::move (f)), announcer (a)
{
}

FocusPlacer::~FocusPlacer()
{
    // An update still queued must not call into a destroyed object.
    cancelPendingUpdate();
}

void FocusPlacer::screenChanged()
{
    announcer.hold();
    triggerAsyncUpdate();
}

void FocusPlacer::handleAsyncUpdate()
{
    if (focusMayMove())
        placeNow();

    // The focus event has been raised (the framework raises it inside the move): what
    // the screen says comes after it, one message later.
    announcer.release();
}

bool FocusPlacer::focusMayMove() const
{
    if (! page.isShowing())
        return false;

    // A deleted placed control reads as null, which cannot match below because a null focus has
    // already returned true.
    auto* focused = juce::Component::getCurrentlyFocusedComponent();

    // The window itself holds the focus when no control does.
    return focused == nullptr
        || focused == page.getTopLevelComponent()
        || focused == &page
        || focused->getTopLevelComponent() != page.getTopLevelComponent()
        || focused == placed.getComponent()
        || (pressedSincePlaced && page.isParentOf (focused));
}

juce::Component* FocusPlacer::shownFallback() const
{
    for (auto* c : fallbacks)
        if (c->isVisible() && c->getWantsKeyboardFocus())
            return c;

    return nullptr;
}

juce::Component* FocusPlacer::target() const
{
    for (auto* c : candidates)
        if (c->isEnabled() && c->isVisible())
            return c;

    return shownFallback();
}

void FocusPlacer::moveTo (juce::Component& c)
{
    c.grabKeyboardFocus();
    // One press allows one move, so the flag is cleared along with this.
    placed = &c;
    pressedSincePlaced = false;
}

void FocusPlacer::placeNow()
{
    if (auto* c = target())
        moveTo (*c);

    // Told even when no control could take the focus.
    announcer.tellSoon();
}

void FocusPlacer::userPressed()
{
    pressedSincePlaced = true;
}

void FocusPlacer::beforeDisabling (juce::Component& control)
{
    if (control.hasKeyboardFocus (true))
        if (auto* f = shownFallback())
            moveTo (*f);
}

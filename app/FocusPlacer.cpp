/*
 * Several screen changes in one message collapse into a single asynchronous update, which checks
 * where the focus is before moving it; placeNow skips that check.
 */
#include "FocusPlacer.h"

#include <utility>

FocusPlacer::FocusPlacer (juce::Component& p, std::vector<juce::Component*> c, juce::Component& f, ScreenInstruction& i)
    : page (p), candidates (std::move (c)), fallback (f), instruction (i)
{
}

FocusPlacer::~FocusPlacer()
{
    // AsyncUpdater expects no update to be pending when it is destroyed.
    cancelPendingUpdate();
}

void FocusPlacer::screenChanged()
{
    triggerAsyncUpdate();
}

void FocusPlacer::handleAsyncUpdate()
{
    if (focusBelongsHere())
        placeNow();
}

bool FocusPlacer::focusBelongsHere() const
{
    if (! page.isShowing())
        return false;

    // Focus in another top-level window passes too; only a control elsewhere in this window blocks
    // the move.
    auto* focused = juce::Component::getCurrentlyFocusedComponent();

    // The window itself holds the focus when no control does.
    return focused == nullptr
        || focused == page.getTopLevelComponent()
        || focused == &page
        || page.isParentOf (focused)
        || focused->getTopLevelComponent() != page.getTopLevelComponent();
}

void FocusPlacer::placeNow()
{
    instruction.tellIfDue();

    for (auto* c : candidates)
    {
        // List order is priority. isEnabled also takes the parents into account, whereas isVisible
        // reads only the candidate's own flag.
        if (c->isEnabled() && c->isVisible())
        {
            c->grabKeyboardFocus();
            return;
        }
    }

    fallback.grabKeyboardFocus();
}

void FocusPlacer::beforeDisabling (juce::Component& control)
{
    // Passing true also counts focus held by a child of the control.
    if (control.hasKeyboardFocus (true))
        fallback.grabKeyboardFocus();
}

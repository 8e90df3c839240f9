/*
 * Answers a screen reader's traversal from a fixed list, filtered by visibility anew on each call,
 * so showing or hiding a control needs no update here.
 */
#include "ReadingOrder.h"

#include <algorithm>
#include <iterator>
#include <utility>

ReadingOrder::ReadingOrder (std::vector<juce::Component*> c)
    : components (std::move (c))
{
}

std::vector<juce::Component*> ReadingOrder::shown() const
{
    std::vector<juce::Component*> result;

    for (auto* c : components)
        if (c->isVisible())
            result.push_back (c);

    return result;
}

juce::Component* ReadingOrder::getDefaultComponent (juce::Component*)
{
    const auto all = shown();
    return all.empty() ? nullptr : all.front();
}

juce::Component* ReadingOrder::getNextComponent (juce::Component* current)
{
    const auto all = shown();
    // A hidden or unlisted current gives end(), tested first because stepping past it is
    // undefined. With A and C shown and B hidden, A leads to C, and C to null.
    const auto it = std::find (all.begin(), all.end(), current);
    return it == all.end() || std::next (it) == all.end() ? nullptr : *std::next (it);
}

juce::Component* ReadingOrder::getPreviousComponent (juce::Component* current)
{
    const auto all = shown();
    const auto it = std::find (all.begin(), all.end(), current);
    return it == all.end() || it == all.begin() ? nullptr : *std::prev (it);
}

std::vector<juce::Component*> ReadingOrder::getAllComponents (juce::Component*)
{
    return shown();
}

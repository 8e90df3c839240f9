#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <vector>

/** The order in which a screen reader meets a page's controls: the reading order
    given, with disabled controls kept (they are read as unavailable) and hidden ones
    left out. The keyboard's own order is unchanged by this. */
class ReadingOrder final : public juce::ComponentTraverser
{
public:
    explicit ReadingOrder (std::vector<juce::Component*> componentsInOrder);

    juce::Component* getDefaultComponent (juce::Component* parent) override;
    juce::Component* getNextComponent (juce::Component* current) override;
    juce::Component* getPreviousComponent (juce::Component* current) override;
    std::vector<juce::Component*> getAllComponents (juce::Component* parent) override;

private:
    std::vector<juce::Component*> shown() const;

    const std::vector<juce::Component*> components;
};

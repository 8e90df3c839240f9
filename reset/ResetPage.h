#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class ResetPage final : public juce::Component
{
public:
    ResetPage() = default;
};

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class LoggingPage final : public juce::Component
{
public:
    LoggingPage() = default;
};

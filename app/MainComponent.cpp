#include "MainComponent.h"

TabView::TabView()
    : juce::TabbedComponent (juce::TabbedButtonBar::TabsAtBottom)
{
    const auto tabColour = findColour (juce::ResizableWindow::backgroundColourId);

    addTab ("Logging", tabColour, &loggingPage, false);
    addTab ("Backup & Reset", tabColour, &resetPage, false);
    setCurrentTabIndex (0);
}

TabView::~TabView() = default;

//==============================================================================
MainComponent::MainComponent()
{
    addAndMakeVisible (tabView);

    if (const auto size = sizeForDisplays (juce::Desktop::getInstance().getDisplays().displays))
        setSize (size->getWidth(), size->getHeight());
}

MainComponent::~MainComponent() = default;

void MainComponent::resized()
{
    tabView.setSize (getWidth(), getHeight());
}

std::optional<juce::Rectangle<int>> MainComponent::sizeForDisplays (const juce::Array<juce::Displays::Display>& displays)
{
    const auto* mainDisplay = std::find_if (displays.begin(), displays.end(),
                                            [] (const auto& d) { return d.isMain; });

    if (mainDisplay == displays.end())
        return std::nullopt;

    constexpr double baseWidth = 800.0, baseHeight = 500.0, aspect = 0.625;

    const double w = mainDisplay->userArea.getWidth();
    const double h = mainDisplay->userArea.getHeight();
    const double wr = w / baseWidth;
    const double hr = h / baseHeight;

    int width = (int) baseWidth, height = (int) baseHeight;

    if (std::min (wr, hr) < 1.5)
    {
        if (hr < wr)
        {
            height = (int) (h / 1.5);
            width  = (int) (height / aspect);
        }
        else
        {
            width  = (int) (w / 1.5);
            height = (int) (width * aspect);
        }
    }
    else if (std::max (wr, hr) > 4.0)
    {
        if (wr < hr)
        {
            height = (int) (h * 0.25);
            width  = (int) (height / aspect);
        }
        else
        {
            width  = (int) (w * 0.25);
            height = (int) (width * aspect);
        }
    }

    return juce::Rectangle<int> (width, height);
}

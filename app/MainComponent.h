#pragma once

#include "logging/LoggingPage.h"
#include "reset/ResetPage.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <optional>

/** The two tabs, "Logging" and "Backup & Reset", with the tab bar at the bottom.

    The pages are members: the tab component shows them but never deletes them.
*/
class TabView final : public juce::TabbedComponent
{
public:
    TabView();
    ~TabView() override;

    LoggingPage loggingPage;
    ResetPage resetPage;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TabView)
};

//==============================================================================
/** The main window's content: it sizes itself from the main display once and holds the tabs. */
class MainComponent final : public juce::Component
{
public:
    MainComponent();
    ~MainComponent() override;

    void resized() override;

    /** The size the window takes for the given display list, or nothing when no display is the main one.

        The base size is 800 by 500. A display whose usable area is less than one and a
        half times that in either direction gives two thirds of the tighter dimension; one
        more than four times as large gives a quarter of the looser one. The aspect stays
        0.625, each dimension truncated as soon as it is computed.
    */
    static std::optional<juce::Rectangle<int>> sizeForDisplays (const juce::Array<juce::Displays::Display>& displays);

    TabView tabView;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};

#pragma once

#include "logging/LoggingPage.h"
#include "reset/ResetPage.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <optional>

/** The two tabs, "Logging" and "Backup & Reset", with the tab bar at the bottom.

    The pages are members: the tab component shows them but never deletes them.

    A screen reader meets the tab bar as a native tab control is heard: a list "Tabs" of
    two selectable items, the current one selected, with the keyboard focus on the
    current tab's item (the bar's one stop for Tab). The framework's tab bar offers only
    a group of buttons, so the bar is left out of what a reader meets and an invisible
    twin lies over it: the list and its items, each over its tab, drawing nothing and
    taking no mouse; the real tabs take the clicks. Choosing a tab while the focus is on
    the bar leaves the focus on the bar, on the new tab's item.
*/
class TabView final : public juce::TabbedComponent
{
public:
    explicit TabView (ProgramExit& exit);
    ~TabView() override;

    LoggingPage loggingPage;
    ResetPage resetPage;

    /** Shows the tab; where the focus is on the tab bar, it stays there, on the new tab's
        item (Left and Right, or a reader selecting a tab from the bar). */
    void showTab (int index);

    /** True while a tab is being shown from the tab bar, whose focus stays there. */
    bool focusStaysOnTheBar() const noexcept   { return keepingTheFocusOnTheBar; }

    /** The item of the current tab, which takes the focus on the tab bar. */
    juce::Component& currentTabItem();

    /** True while the focus is on the tab bar (on the current tab's item). */
    bool tabBarHasFocus() const;

    /** The tab whose item this is, or -1. */
    int tabOfItem (const juce::Component* c) const;

    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
    std::unique_ptr<juce::ComponentTraverser> createKeyboardFocusTraverser() override;
    void resized() override;

    class TabList;

private:
    void currentTabChanged (int newCurrentTabIndex, const juce::String& newCurrentTabName) override;
    void placeTabItems();

    std::unique_ptr<TabList> tabList;
    bool keepingTheFocusOnTheBar = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TabView)
};

//==============================================================================
/** The main window's content: it sizes itself from the main display once and holds the tabs.

    It also draws the focus mark, an outline around the control that holds the keyboard
    focus, shown while the focus comes from the keyboard (and from the window's opening)
    and hidden from the first mouse press until the next key; and it switches tabs with
    Left and Right on the tab bar, and with Ctrl+Tab and Ctrl+Shift+Tab anywhere.
*/
class MainComponent final : public juce::Component,
                            private juce::FocusChangeListener,
                            private juce::KeyListener
{
public:
    /** The pages' work lists what it puts on the machine with the program's exit. */
    explicit MainComponent (ProgramExit& exit);
    ~MainComponent() override;

    void resized() override;
    void paintOverChildren (juce::Graphics& g) override;

    /** What the focus mark surrounds now (the current tab while the tab bar has the
        focus), or nothing while no mark shows. */
    juce::Component* focusMarkTarget() const;

    /** The focus mark's outline in this component's coordinates, or an empty one. */
    juce::Rectangle<float> focusMarkBounds() const;

    /** The size the window takes for the given display list, or nothing when no display is the main one.

        The base size is 800 by 500. A display whose usable area is less than one and a
        half times that in either direction gives two thirds of the tighter dimension; one
        more than four times as large gives a quarter of the looser one. The aspect stays
        0.625, each dimension truncated as soon as it is computed.
    */
    static std::optional<juce::Rectangle<int>> sizeForDisplays (const juce::Array<juce::Displays::Display>& displays);

    /** Left out of what a screen reader meets: it only holds the tabs. */
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    TabView tabView;

private:
    void globalFocusChanged (juce::Component* focused) override;
    using juce::Component::keyPressed;
    bool keyPressed (const juce::KeyPress& key, juce::Component* origin) override;
    void mouseDown (const juce::MouseEvent&) override;
    void parentHierarchyChanged() override;
    void switchTab (int step, bool focusThePage);
    void focusShownPage();

    // Whether the focus last moved by the keyboard; so it does when the window opens.
    bool focusFromKeyboard = true;

    // The window this is the content of, which also passes its keys here.
    juce::Component::SafePointer<juce::Component> window;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};

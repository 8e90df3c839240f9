#include "app/MainComponent.h"
#include "common/Sandbox.h"
#include "app/OnTheDesktop.h"

#include <gtest/gtest.h>

namespace
{
    juce::Displays::Display display (int width, int height, bool isMain)
    {
        juce::Displays::Display d;
        d.isMain = isMain;
        d.totalArea = d.userArea = { 0, 0, width, height };
        d.scale = 1.0;
        return d;
    }
}

TEST (MainComponentSize, FollowsTheMainDisplaysUsableArea)
{
    struct Case { int w, h, expectedW, expectedH; };

    const Case cases[] = {
        { 1920, 1040,  800, 500 },
        { 1366,  728,  776, 485 },   // height first, then 485 / 0.625
        { 1024,  728,  682, 426 },   // width first, then 426.25 truncated
        { 1199,  900,  799, 499 },
        { 1200,  750,  800, 500 },   // a ratio of exactly 1.5 is not below it
        { 3840, 2080,  960, 600 },
        { 2160, 3800, 1520, 950 },
        { 3200, 2000,  800, 500 },   // exactly 4 is not above it
    };

    for (const auto& c : cases)
    {
        juce::Array<juce::Displays::Display> displays;
        displays.add (display (640, 480, false));   // a secondary display is never used
        displays.add (display (c.w, c.h, true));

        const auto size = MainComponent::sizeForDisplays (displays);
        ASSERT_TRUE (size.has_value()) << c.w << "x" << c.h;
        EXPECT_EQ (size->getWidth(), c.expectedW) << c.w << "x" << c.h;
        EXPECT_EQ (size->getHeight(), c.expectedH) << c.w << "x" << c.h;
    }
}

TEST (MainComponentSize, NoMainDisplayGivesNoSize)
{
    juce::Array<juce::Displays::Display> displays;
    EXPECT_FALSE (MainComponent::sizeForDisplays (displays).has_value());

    displays.add (display (1920, 1080, false));
    EXPECT_FALSE (MainComponent::sizeForDisplays (displays).has_value());
}

TEST (TabView, LoggingFirstAndBackupSecondWithTheBarAtTheBottom)
{
    ProgramExit exit;
    MainComponent main { exit };
    auto& tabs = main.tabView;

    EXPECT_EQ (tabs.getOrientation(), juce::TabbedButtonBar::TabsAtBottom);
    EXPECT_EQ (tabs.getTabNames(), juce::StringArray ({ "Logging", "Backup & Reset" }));
    EXPECT_EQ (tabs.getCurrentTabIndex(), 0);
    EXPECT_EQ (tabs.getTabContentComponent (0), &tabs.loggingPage);
    EXPECT_EQ (tabs.getTabContentComponent (1), &tabs.resetPage);
    EXPECT_EQ (tabs.getTabBackgroundColour (0), tabs.findColour (juce::ResizableWindow::backgroundColourId));

    // Switching tabs only shows and hides the pages.
    tabs.setCurrentTabIndex (1);
    tabs.setCurrentTabIndex (0);
    EXPECT_EQ (tabs.getTabContentComponent (0), &tabs.loggingPage);
    EXPECT_EQ (main.getWidth() > 0, juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr);
}

//==============================================================================
TEST (TabView, CtrlTabSwitchesTabsFromAnywhereAndLeftRightOnTheTabBar)
{
    ProgramExit exit;
    MainComponent main { exit };
    putOnTheDesktop (main);
    auto& tabs = main.tabView;
    auto* peer = main.getPeer();
    ASSERT_NE (peer, nullptr);

    // The keys reach the window as the system's key events do, to whatever has the focus.
    const auto press = [&] (const juce::KeyPress& key) { return peer->handleKeyPress (key); };
    const auto ctrl = juce::ModifierKeys::ctrlModifier;

    struct Case { const char* name; juce::KeyPress key; bool onTheBar; int expectedTab; };
    const Case cases[] = {
        { "Ctrl+Tab",        juce::KeyPress (juce::KeyPress::tabKey, ctrl, 0),                                    false, 1 },
        { "Ctrl+Tab again",  juce::KeyPress (juce::KeyPress::tabKey, ctrl, 0),                                    false, 0 },
        { "Ctrl+Shift+Tab",  juce::KeyPress (juce::KeyPress::tabKey, ctrl | juce::ModifierKeys::shiftModifier, 0), false, 1 },
        { "Right, elsewhere", juce::KeyPress (juce::KeyPress::rightKey),                                          false, 1 },
        { "Right on the bar", juce::KeyPress (juce::KeyPress::rightKey),                                          true,  0 },
        { "Left on the bar",  juce::KeyPress (juce::KeyPress::leftKey),                                           true,  1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        if (c.onTheBar)
            tabs.getTabbedButtonBar().grabKeyboardFocus();
        else
            main.grabKeyboardFocus();

        press (c.key);
        EXPECT_EQ (tabs.getCurrentTabIndex(), c.expectedTab);

        if (c.onTheBar && juce::Component::getCurrentlyFocusedComponent() != nullptr)
        {
            EXPECT_TRUE (tabs.getTabbedButtonBar().hasKeyboardFocus (false)) << "the focus stays on the bar";
        }
    }
}

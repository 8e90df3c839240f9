#include "ui/Announcements.h"
#include "app/MainComponent.h"
#include "logging/WorkflowScreens.h"
#include "logging/PageProbe.h"
#include "reset/ResetPageProbe.h"
#include "common/Sandbox.h"
#include "ui/HeardByAReader.h"
#include "ui/OnTheDesktop.h"

#include <gtest/gtest.h>

namespace
{
    juce::Displays::Display display (int width, int height, bool isMain)
    {
        juce::Displays::Display d;
        // The flag is what sizeForDisplays has to pick a display by; the position in the list says
        // nothing. With a scale of 1.0 the expected sizes compare directly with the widths and
        // heights given.
        d.isMain = isMain;
        d.totalArea = d.userArea = { 0, 0, width, height };
        d.scale = 1.0;
        return d;
    }
}

TEST (MainComponentSize, FollowsTheMainDisplaysUsableArea)
{
    struct Case { int w, h, expectedW, expectedH; };

    // The rows fit a base of 800 x 500, kept while the display is 1.5 to 4 times that in both
    // directions. Below 1.5 the tighter side is divided by 1.5: 728 / 500 is 1.456, so 728 / 1.5
    // gives 485. Above 4 the side is divided by 4: 3840 / 4 is 960 wide and 960 * 0.625 is 600
    // high, while 3800 / 4 is 950 high and 950 / 0.625 is 1520 wide.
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
        // It goes in first, so code that simply took the first entry would size for 640 x 480 and
        // fail.
        displays.add (display (640, 480, false));   // a secondary display is never used
        displays.add (display (c.w, c.h, true));

        const auto size = MainComponent::sizeForDisplays (displays);
        // Must stop the test here, since the lines below dereference the optional.
        ASSERT_TRUE (size.has_value()) << c.w << "x" << c.h;
        EXPECT_EQ (size->getWidth(), c.expectedW) << c.w << "x" << c.h;
        EXPECT_EQ (size->getHeight(), c.expectedH) << c.w << "x" << c.h;
    }
}

TEST (MainComponentSize, NoMainDisplayGivesNoSize)
{
    juce::Array<juce::Displays::Display> displays;
    EXPECT_FALSE (MainComponent::sizeForDisplays (displays).has_value());

    // A list that has displays but no main one counts like an empty list; the secondary display is
    // not used as a substitute.
    displays.add (display (1920, 1080, false));
    EXPECT_FALSE (MainComponent::sizeForDisplays (displays).has_value());
}

TEST (TabView, LoggingFirstAndBackupSecondWithTheBarAtTheBottom)
{
    // Declared before the component that is given it, so it is destroyed after it.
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
    // Coming back must show the very same page object, so the pointer is compared again after the
    // round trip.
    tabs.setCurrentTabIndex (0);
    EXPECT_EQ (tabs.getTabContentComponent (0), &tabs.loggingPage);
    // Both sides are booleans, so the check also holds on a machine without a display: no primary
    // display then has to go with a width of zero.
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
            tabs.currentTabItem().grabKeyboardFocus();
        else
            main.grabKeyboardFocus();

        press (c.key);
        EXPECT_EQ (tabs.getCurrentTabIndex(), c.expectedTab);

        if (c.onTheBar && juce::Component::getCurrentlyFocusedComponent() != nullptr)
        {
            // On the new tab's item, as a native tab control keeps it.
            EXPECT_EQ (juce::Component::getCurrentlyFocusedComponent(), &tabs.currentTabItem()) << "the focus stays on the bar";
            EXPECT_TRUE (tabs.tabBarHasFocus());
            EXPECT_EQ (main.focusMarkTarget(), tabs.getTabbedButtonBar().getTabButton (c.expectedTab));
        }
    }
}

//==============================================================================
namespace
{
    /** The main component in a window as the app has it, read through the framework's
        accessibility layer, with the announcements recorded. */
    struct ReadWindow
    {
        ReadWindow()
        {
            // Each page has its own receiver; both record here. Nothing is told before
            // the window shows.
            const auto record = [this] (bool fromLogging, announcements::Kind kind, const juce::String& text)
            {
                if (kind == announcements::Kind::instruction)
                    instructions.add (text);

                if (fromLogging)
                    toldByLogging.add (text);

                auto* focused = juce::Component::getCurrentlyFocusedComponent();
                told.add (text + " @ " + (focused != nullptr ? focused->getTitle() : juce::String ("nothing")));
            };

            loggingAnnouncer().divertTo (heard::countingTheMarker (markersHeard, [record] (auto kind, const auto& text) { record (true, kind, text); }));
            resetAnnouncer().divertTo (heard::countingTheMarker (markersHeard, [record] (auto kind, const auto& text) { record (false, kind, text); }));

            window.setContentNonOwned (&main, true);
            putOnTheDesktop (window);
        }

        Announcer& loggingAnnouncer()   { return LoggingPageProbe { main.tabView.loggingPage }.announcer(); }
        Announcer& resetAnnouncer()     { return ResetPageProbe { main.tabView.resetPage }.announcer(); }

        /** Runs the message loop until the page of the chosen tab has told everything it holds now. */
        bool shownPageToldAll()
        {
            return heard::allTold (main.tabView.getCurrentTabIndex() == 0 ? loggingAnnouncer() : resetAnnouncer(), markersHeard);
        }

        /** The logging page's first screen has come up. */
        bool firstScreenShown()
        {
            LoggingPageProbe logging { main.tabView.loggingPage };
            return sandbox::pumpUntil ([&] { return logging.actionCaption() == "NEXT"; }, 30000);
        }

        ~ReadWindow()
        {
            // Detaches main without deleting it, before the members are destroyed.
            window.clearContentComponent();
        }

        juce::AccessibilityHandler& handler()
        {
            auto* h = window.getAccessibilityHandler();

            if (h == nullptr)
            {
                ADD_FAILURE() << "the window has no accessibility handler";
                // The function returns a reference, so with no handler there is nothing it could
                // return after recording the failure.
                std::abort();
            }

            return *h;
        }

        // Searches depth first below the window, whose own title is not compared. With equal
        // titles the first in tree order wins; without a match the result is null, which callers
        // must check.
        juce::AccessibilityHandler* find (const juce::String& title)
        {
            // A std::function rather than auto, so that the lambda can name itself for the
            // recursion.
            std::function<juce::AccessibilityHandler* (juce::AccessibilityHandler&)> search = [&] (juce::AccessibilityHandler& h)
                -> juce::AccessibilityHandler*
            {
                for (auto* child : h.getChildren())
                {
                    if (child->getTitle() == title)
                        return child;

                    if (auto* found = search (*child))
                        return found;
                }

                return nullptr;
            };

            return search (handler());
        }

        ProgramExit exit;
        MainComponent main { exit };
        juce::DocumentWindow window { "ZAVO Kelvane", juce::Colours::black, 0, false };

        // The instructions told, everything told with the element that held the focus, and
        // what the logging page told.
        juce::StringArray instructions, told, toldByLogging;
        int markersHeard = 0;
    };
}

TEST (TabView, TabsReadAsAListOfSelectableItemsWithTheFocusOnTheCurrentOne)
{
    ReadWindow w;
    auto* bar = w.find ("Tabs");
    ASSERT_NE (bar, nullptr);
    EXPECT_EQ (bar->getRole(), juce::AccessibilityRole::list);

    const auto tabs = bar->getChildren();
    ASSERT_EQ (tabs.size(), 2u);

    const auto selected = [&] { return std::vector<bool> { tabs[0]->getCurrentState().isSelected(),
                                                           tabs[1]->getCurrentState().isSelected() }; };

    for (size_t i = 0; i < tabs.size(); ++i)
    {
        EXPECT_EQ (tabs[i]->getTitle(), i == 0 ? "Logging" : "Backup & Reset");
        EXPECT_EQ (tabs[i]->getRole(), juce::AccessibilityRole::listItem);
        EXPECT_TRUE (tabs[i]->getCurrentState().isSelectable()) << i;
        EXPECT_TRUE (tabs[i]->getChildren().empty()) << i;
    }

    // Only the real tabs take the mouse, and they lie under their items.
    auto& tabBar = w.main.tabView.getTabbedButtonBar();

    for (int i = 0; i < 2; ++i)
    {
        auto* tab = tabBar.getTabButton (i);
        EXPECT_EQ (w.main.getComponentAt (w.main.getLocalPoint (tab, tab->getLocalBounds().getCentre())), tab) << i;
        EXPECT_EQ (tabs[(size_t) i]->getComponent().getScreenBounds(), tab->getScreenBounds()) << i;
    }

    EXPECT_EQ (selected(), (std::vector<bool> { true, false }));

    // The bar is one stop for Tab: the current tab's item. (The window takes the focus
    // once the X server has shown it.)
    ASSERT_TRUE (sandbox::pumpUntil ([&] { w.main.tabView.currentTabItem().grabKeyboardFocus();
                                           return tabs[0]->hasFocus (false); }, 30000));

    // Selecting (UI Automation's SelectionItem.Select runs the press action) shows the
    // tab, and the focus moves with the selection, staying on the bar.
    EXPECT_TRUE (tabs[1]->getActions().invoke (juce::AccessibilityActionType::press));
    EXPECT_EQ (w.main.tabView.getCurrentTabIndex(), 1);
    EXPECT_EQ (selected(), (std::vector<bool> { false, true }));
    EXPECT_TRUE (tabs[1]->hasFocus (false));
    EXPECT_FALSE (tabs[0]->getComponent().getWantsKeyboardFocus());

    EXPECT_TRUE (tabs[0]->getActions().invoke (juce::AccessibilityActionType::press));
    EXPECT_EQ (w.main.tabView.getCurrentTabIndex(), 0);
    EXPECT_EQ (selected(), (std::vector<bool> { true, false }));
    EXPECT_TRUE (tabs[0]->hasFocus (false));

    // Selected while the focus is on a page, the tab's page takes the focus: the hidden
    // page hands its focus to the bar on the way, which does not keep it.
    w.main.tabView.loggingPage.focusWhatTheScreenAsksFor();
    ASSERT_TRUE (w.main.tabView.loggingPage.hasKeyboardFocus (true));
    EXPECT_TRUE (tabs[1]->getActions().invoke (juce::AccessibilityActionType::press));
    EXPECT_TRUE (w.main.tabView.resetPage.hasKeyboardFocus (true));
    EXPECT_FALSE (w.main.tabView.tabBarHasFocus());
}

TEST (TabView, EveryElementAReaderMeetsHasAName)
{
    ReadWindow w;
    ASSERT_TRUE (w.firstScreenShown());

    // What only holds other elements is left out, not listed unnamed.
    ASSERT_NE (w.main.getAccessibilityHandler(), nullptr);
    EXPECT_TRUE (w.main.getAccessibilityHandler()->isIgnored());
    ASSERT_NE (w.main.tabView.getAccessibilityHandler(), nullptr);
    EXPECT_TRUE (w.main.tabView.getAccessibilityHandler()->isIgnored());

    for (int tab : { 0, 1 })
    {
        SCOPED_TRACE (tab);
        w.main.tabView.setCurrentTabIndex (tab);

        juce::StringArray unnamed, seen;
        // Collects the whole tree under the window, with a path of role numbers and shortened
        // titles that tells where an unnamed element sits.
        std::function<void (juce::AccessibilityHandler&, const juce::String&)> walk = [&] (juce::AccessibilityHandler& h, const juce::String& path)
        {
            for (auto* child : h.getChildren())
            {
                const auto here = path + "/" + juce::String ((int) child->getRole()) + ":" + child->getTitle().substring (0, 20);
                seen.add (here);

                // A title of blanks alone counts as no name. The walk still goes on below such an
                // element, so one run reports them all.
                if (child->getTitle().trim().isEmpty())
                    unnamed.add (here);

                walk (*child, here);
            }
        };

        walk (w.handler(), "window");
        // A tree with nothing in it would pass this check, which is why the lookups after it
        // require known elements.
        EXPECT_TRUE (unnamed.isEmpty()) << unnamed.joinIntoString ("\n") << "\nof\n" << seen.joinIntoString ("\n");

        // The shown page, the bar and its two tabs are there.
        EXPECT_NE (w.find (tab == 0 ? "Logging" : "Backup & Reset"), nullptr);
        EXPECT_NE (w.find ("Tabs"), nullptr);
    }
}

TEST (TabView, ChoosingATabTellsItsInstructionOnceAsItComesUp)
{
    ReadWindow w;
    auto* peer = w.window.getPeer();
    ASSERT_NE (peer, nullptr);

    // The window takes the focus, and the logging page's first screen is told.
    ASSERT_TRUE (w.firstScreenShown());
    ASSERT_TRUE (sandbox::pumpUntil ([&] { auto& page = w.main.tabView.loggingPage;
                                           if (! page.hasKeyboardFocus (true)) page.focusWhatTheScreenAsksFor();
                                           return page.hasKeyboardFocus (true); }, 30000));
    ASSERT_TRUE (sandbox::pumpUntil ([&] { return w.instructions.size() == 1; }, 30000));
    EXPECT_TRUE (w.instructions[0].startsWith ("Please CLOSE all ZAVO applications & plugins"));

    const juce::String explanation ("Press BACKUP & RESET to back up the ZAVO FX 2 configurations before it is reset.");
    const auto ctrlTab = juce::KeyPress (juce::KeyPress::tabKey, juce::ModifierKeys::ctrlModifier, 0);

    // Each time a tab comes up its instruction is told once, right after the focus lands
    // on its page (the tab view moves the focus as it shows the page).
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE (round);
        w.instructions.clear();
        peer->handleKeyPress (ctrlTab);
        ASSERT_TRUE (w.shownPageToldAll());
        EXPECT_EQ (w.instructions, juce::StringArray (explanation));
        EXPECT_TRUE (w.main.tabView.resetPage.hasKeyboardFocus (true));

        w.instructions.clear();
        peer->handleKeyPress (ctrlTab);
        ASSERT_TRUE (w.shownPageToldAll());
        ASSERT_EQ (w.instructions.size(), 1);
        EXPECT_TRUE (w.instructions[0].startsWith ("Please CLOSE all ZAVO applications & plugins"));
        EXPECT_TRUE (w.main.tabView.loggingPage.hasKeyboardFocus (true));
    }
}

TEST (TabView, OnReturnToATabItsScreensInstructionAndTheLinesThatCameMeanwhileAreHeardAfterTheFocusLanded)
{
    ReadWindow w;
    auto& tabs = w.main.tabView;
    auto* peer = w.window.getPeer();
    ASSERT_NE (peer, nullptr);
    ASSERT_TRUE (w.firstScreenShown());

    // On the tab bar, as a keyboard user reaches it.
    ASSERT_TRUE (sandbox::pumpUntil ([&] { tabs.currentTabItem().grabKeyboardFocus(); return tabs.tabBarHasFocus(); }, 30000));
    ASSERT_TRUE (w.shownPageToldAll());

    const auto switchTo = [&] (const juce::KeyPress& key)
    {
        w.told.clear();
        peer->handleKeyPress (key);
        ASSERT_TRUE (w.shownPageToldAll());
        EXPECT_TRUE (tabs.tabBarHasFocus());
    };

    const juce::KeyPress right (juce::KeyPress::rightKey), left (juce::KeyPress::leftKey);

    switchTo (right);
    EXPECT_EQ (w.told, juce::StringArray ("Press BACKUP & RESET to back up the ZAVO FX 2 configurations before it is reset."
                                          " @ Backup & Reset"));

    // The logging page goes on while its tab is hidden; nothing of it is heard then, while
    // the shown reset page, armed by its button's press action, tells what that brought
    // up. (Anything the logging page told later than this check would come before its
    // instruction on the return below.)
    w.toldByLogging.clear();
    screens::beforeEnableLog() (tabs.loggingPage);
    screens::enableLog() (tabs.loggingPage);
    screens::statusLine ("Enabling logging") (tabs.loggingPage);
    screens::statusLine ("Logging enabled") (tabs.loggingPage);

    auto* action = w.find ("BACKUP & RESET");
    ASSERT_NE (action, nullptr);
    action->getActions().invoke (juce::AccessibilityActionType::press);
    ASSERT_TRUE (sandbox::pumpUntil ([&] { return w.find ("BACKUP & RESET (confirm?)") != nullptr; }, 30000));
    ASSERT_TRUE (w.shownPageToldAll());
    EXPECT_TRUE (w.toldByLogging.isEmpty()) << w.toldByLogging.joinIntoString ("\n");

    // Back: the busy screen's instruction (what its button says), then the lines in order,
    // all after the focus landed on the tab.
    switchTo (left);
    EXPECT_EQ (w.told, (juce::StringArray { "ENABLING ... @ Logging", "Enabling logging @ Logging", "Logging enabled @ Logging" }));

    // And the reset page, armed, asks for the confirmation, not for the first press.
    switchTo (right);
    EXPECT_EQ (w.told, juce::StringArray ("Press BACKUP & RESET (confirm?) to confirm BACKUP & RESET @ Backup & Reset"));
}

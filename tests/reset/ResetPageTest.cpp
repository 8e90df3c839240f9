#include "ProductFolderFixture.h"
#include "common/Sandbox.h"
#include "product/ProductLocations.h"
#include "reset/ResetPage.h"
#include "ResetPageProbe.h"
#include "ui/Announcements.h"

#include "ui/HeardByAReader.h"
#include "ui/OnTheDesktop.h"

#include <gtest/gtest.h>

using namespace resetfixture;

using ResetPageTest = FreshProductFolders;

namespace
{
    const juce::String idleCaption ("BACKUP & RESET");
    const juce::String armedCaption ("BACKUP & RESET (confirm?)");
    const juce::String doneCaption ("SEE BACKUP");

    const juce::StringArray confirmationLines { "Ready to BACKUP & RESET",
                                                "Please click again to confirm BACKUP & RESET" };

    juce::File documentsRoot()  { return makerDocumentsFolder().getParentDirectory(); }

    template <typename ComponentType>
    ComponentType& child (juce::Component& parent, int indexAmongItsType)
    {
        for (auto* c : parent.getChildren())
            if (auto* typed = dynamic_cast<ComponentType*> (c))
                if (indexAmongItsType-- == 0)
                    return *typed;

        ADD_FAILURE() << "no such child";
        std::abort();
    }

    struct ClickWatcher final : juce::Button::Listener
    {
        void buttonClicked (juce::Button*) override  { ++clicks; }
        int clicks = 0;
    };

    /** The page as the user meets it, acting through actions the test can count. */
    struct PageUnderTest
    {
        // The clicks of these tests stand for a user's separate clicks, so none falls
        // within a double-click time.
        PageUnderTest()
        {
            timing().setDoubleClickTime (0);
            page.setSize (800, 500);
        }

        /** The page's own clock and double-click time. */
        PressTiming& timing()             { return ResetPageProbe { page }.pressTiming(); }
        Announcer& announcer()            { return ResetPageProbe { page }.announcer(); }

        juce::TextButton& actionButton()  { return child<juce::TextButton> (page, 0); }
        juce::TextButton& closeButton()   { return child<juce::TextButton> (page, 1); }
        juce::Label& label()              { return child<juce::Label> (page, 0); }
        juce::TextEditor& log()           { return child<juce::TextEditor> (page, 0); }

        juce::String caption()            { return actionButton().getButtonText(); }

        /** The log's lines; every line ends in a line feed, so a trailing remnant means a fault. */
        juce::StringArray lines()
        {
            auto text = log().getText();
            EXPECT_TRUE (text.isEmpty() || text.endsWithChar ('\n')) << text;
            return juce::StringArray::fromLines (text.upToLastOccurrenceOf ("\n", false, false));
        }

        /** Clicks the real button and runs the message loop until its handler has run. */
        static void click (juce::Button& button)
        {
            ClickWatcher watcher;
            button.addListener (&watcher);
            button.triggerClick();
            EXPECT_TRUE (sandbox::pumpUntil ([&] { return watcher.clicks > 0; }));
            button.removeListener (&watcher);
        }

        void clickAction (int times = 1)  { for (int i = 0; i < times; ++i) click (actionButton()); }

        int quits = 0;
        juce::Array<juce::File> reveals;

        ResetPage page { ResetPage::Actions { [this] { ++quits; },
                                              [this] (const juce::File& f) { reveals.add (f); } } };
    };

    // Each case of a table starts afresh, as each test does.
    void startWithoutDocuments()  { documentsRoot().deleteRecursively(); }
}

//==============================================================================
TEST_F (ResetPageTest, StartsIdleWithItsExplanation)
{
    PageUnderTest p;

    EXPECT_EQ (p.label().getText(),
               "Press `BACKUP & RESET` to back up the ZAVO FX 2 configurations before it is reset.\n\n");
    EXPECT_EQ (p.caption(), idleCaption);
    EXPECT_EQ (p.closeButton().getButtonText(), "CLOSE");

    // The log is for reading only: the user cannot type into it or clear it, and the
    // mouse does nothing there; the keyboard can reach it, to read it.
    EXPECT_TRUE (p.log().isEmpty());
    EXPECT_TRUE (p.log().isReadOnly());
    EXPECT_TRUE (p.log().isMultiLine());

    for (const auto& key : { juce::KeyPress ('x'), juce::KeyPress (juce::KeyPress::returnKey),
                             juce::KeyPress ('v', juce::ModifierKeys::commandModifier, 0) })
        p.log().keyPressed (key);

    EXPECT_TRUE (p.log().isEmpty());

    bool clicksOnIt = true, clicksInside = true;
    p.log().getInterceptsMouseClicks (clicksOnIt, clicksInside);
    EXPECT_FALSE (clicksOnIt || clicksInside);
}

TEST_F (ResetPageTest, ASingleClickOnlyArms)
{
    makeProductFolder (productDocumentsFolder);
    const auto before = snapshot (documentsRoot());

    PageUnderTest p;
    p.clickAction();

    EXPECT_EQ (p.caption(), armedCaption);
    EXPECT_EQ (p.lines(), confirmationLines);
    EXPECT_EQ (snapshot (documentsRoot()), before);
    EXPECT_TRUE (p.reveals.isEmpty());
    EXPECT_EQ (p.quits, 0);
}

TEST_F (ResetPageTest, TwoClicksBackUpAndLaterClicksOnlyReveal)
{
    makeProductFolder (productDocumentsFolder);
    const auto roaming = makeRoamingFolder (productSettingsFile, productAppDataFolder());
    const auto content = snapshot (productDocumentsFolder);
    const auto roamingBefore = snapshot (roaming);

    PageUnderTest p;
    p.clickAction (2);

    EXPECT_EQ (p.caption(), doneCaption);
    auto expectedLines = confirmationLines;
    expectedLines.add ("BACKUP & RESET done");
    EXPECT_EQ (p.lines(), expectedLines);

    EXPECT_FALSE (productDocumentsFolder.exists());
    const auto backups = backupsIn (makerDocumentsFolder());
    ASSERT_EQ (backups.size(), 1);
    EXPECT_EQ (snapshot (backups[0]), content);
    EXPECT_EQ (snapshot (roaming), roamingBefore);
    EXPECT_TRUE (p.reveals.isEmpty());

    // The product makes its folder again; the page still only shows the first backup.
    makeProductFolder (productDocumentsFolder, "again");
    const auto recreated = snapshot (productDocumentsFolder);
    p.clickAction (2);

    EXPECT_EQ (p.reveals, (juce::Array<juce::File> { backups[0], backups[0] }));
    EXPECT_EQ (snapshot (productDocumentsFolder), recreated);
    EXPECT_EQ (backupsIn (makerDocumentsFolder()), backups);
    EXPECT_EQ (p.caption(), doneCaption);
    EXPECT_EQ (p.lines(), expectedLines);
}

TEST_F (ResetPageTest, AFailedAttemptReturnsToIdleAndTheNextClickArmsAgain)
{
    struct Case { const char* name; bool folderPresent; bool blockBackupNames; };
    const Case cases[] = { { "folder absent", false, false },
                           { "an entry already at the backup name", true, true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        startWithoutDocuments();

        if (c.folderPresent)
            makeProductFolder (productDocumentsFolder);

        if (c.blockBackupNames)
            for (const auto& stamp : nextTimestamps())
                sandbox::writeBytes (makerDocumentsFolder().getChildFile ("ZAVO_FX2_BACKUP_" + stamp), "not a backup");

        const auto before = snapshot (documentsRoot());

        PageUnderTest p;
        p.clickAction (2);

        EXPECT_EQ (p.caption(), idleCaption);
        auto expectedLines = confirmationLines;
        expectedLines.add ("Failed to BACKUP & RESET");
        EXPECT_EQ (p.lines(), expectedLines);
        EXPECT_EQ (snapshot (documentsRoot()), before);

        // The log only grows: the confirmation comes again below the failure.
        p.clickAction();
        EXPECT_EQ (p.caption(), armedCaption);
        expectedLines.addArray (confirmationLines);
        EXPECT_EQ (p.lines(), expectedLines);
        EXPECT_TRUE (p.reveals.isEmpty());
    }
}

TEST_F (ResetPageTest, StaysArmedWhileAnotherTabIsShown)
{
    makeProductFolder (productDocumentsFolder);

    PageUnderTest p;
    juce::Component otherPage;
    juce::TabbedComponent tabs (juce::TabbedButtonBar::TabsAtBottom);
    tabs.setSize (800, 540);
    tabs.addTab ("Logging", juce::Colours::grey, &otherPage, false);
    tabs.addTab ("Backup & Reset", juce::Colours::grey, &p.page, false);

    tabs.setCurrentTabIndex (1);
    p.clickAction();
    tabs.setCurrentTabIndex (0);
    tabs.setCurrentTabIndex (1);
    p.clickAction();

    EXPECT_EQ (p.caption(), doneCaption);
    EXPECT_EQ (backupsIn (makerDocumentsFolder()).size(), 1);
}

TEST_F (ResetPageTest, CloseQuitsInEveryStage)
{
    struct Case { const char* name; int actionClicks; bool folderPresent; const char* caption; };
    const Case cases[] = { { "idle",                 0, true,  "BACKUP & RESET" },
                           { "armed",                1, true,  "BACKUP & RESET (confirm?)" },
                           { "done",                 2, true,  "SEE BACKUP" },
                           { "idle after a failure", 2, false, "BACKUP & RESET" } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        startWithoutDocuments();

        if (c.folderPresent)
            makeProductFolder (productDocumentsFolder);

        PageUnderTest p;
        p.clickAction (c.actionClicks);
        ASSERT_EQ (p.caption(), c.caption);
        const auto lines = p.lines();
        const auto disk = snapshot (documentsRoot());

        PageUnderTest::click (p.closeButton());

        // It quits without a question, and the quit is all it does.
        EXPECT_EQ (p.quits, 1);
        EXPECT_EQ (p.caption(), c.caption);
        EXPECT_EQ (p.lines(), lines);
        EXPECT_EQ (snapshot (documentsRoot()), disk);
        EXPECT_TRUE (p.reveals.isEmpty());
    }
}

TEST_F (ResetPageTest, LaysOutItsGridWithGapsOfAWidth64th)
{
    struct Case { int width, height; };
    const Case cases[] = { { 800, 500 }, { 1280, 800 }, { 333, 207 }, { 40, 600 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.width) + "x" + juce::String (c.height));

        PageUnderTest p;
        p.page.setSize (c.width, c.height);

        // Worked out from the rule: margins of the whole-pixel gap, then the tracks
        // 6fr, 1fr, 1fr over 3fr, 1fr with gaps of width / 64 between them.
        const double gap = c.width / 64.0;
        const int margin = (int) gap;
        const double innerW = c.width - 2 * margin, innerH = c.height - 2 * margin;
        const double colW[] = { (innerW - gap) * 3 / 4, (innerW - gap) / 4 };
        const double rowH[] = { (innerH - 2 * gap) * 6 / 8, (innerH - 2 * gap) / 8, (innerH - 2 * gap) / 8 };
        const double colX[] = { (double) margin, margin + colW[0] + gap };
        const double rowY[] = { (double) margin, margin + rowH[0] + gap, margin + rowH[0] + rowH[1] + 2 * gap };

        struct Item { const char* name; juce::Component& component; double x, y, w, h; };
        const Item items[] = {
            { "label",  p.label(),        colX[0], rowY[0], innerW,               rowH[0] },
            { "action", p.actionButton(), colX[1], rowY[1], colW[1],              rowH[1] },
            { "close",  p.closeButton(),  colX[1], rowY[2], colW[1],              rowH[2] },
            { "log",    p.log(),          colX[0], rowY[1], colW[0],              rowH[1] + gap + rowH[2] },
        };

        for (const auto& item : items)
        {
            SCOPED_TRACE (item.name);
            const auto b = item.component.getBounds();

            // The grid rounds to whole pixels; a wrong track, area or gap is off by far more.
            EXPECT_NEAR (b.getX(),      item.x, 1.0);
            EXPECT_NEAR (b.getY(),      item.y, 1.0);
            EXPECT_NEAR (b.getRight(),  item.x + item.w, 1.0);
            EXPECT_NEAR (b.getBottom(), item.y + item.h, 1.0);
        }

        EXPECT_FLOAT_EQ (p.label().getFont().getHeight(), (float) c.height / 16.0f);
        EXPECT_FLOAT_EQ (p.log().getFont().getHeight(), (float) c.height / 32.0f);
    }
}

TEST_F (ResetPageTest, AResizeChangesTheFontOfLaterLogLinesOnly)
{

    PageUnderTest p;
    p.clickAction();   // two lines at 500 / 32

    p.page.setSize (1600, 1000);
    EXPECT_FLOAT_EQ (p.label().getFont().getHeight(), 1000.0f / 16.0f);

    p.clickAction();   // the failure line, at 1000 / 32
    ASSERT_EQ (p.lines().size(), 3);

    // A line's caret is as tall as the font it was written in. The first line is left
    // out: JUCE 7 measures it with the editor's current font, whatever it was written in.
    const auto text = p.log().getText();
    const auto secondLine = text.indexOfChar ('\n') + 1;
    const auto thirdLine = text.upToLastOccurrenceOf ("\n", false, false).lastIndexOfChar ('\n') + 1;

    EXPECT_NEAR (p.log().getCaretRectangleForCharIndex (secondLine).getHeight(), 500.0 / 32, 1.5);
    EXPECT_NEAR (p.log().getCaretRectangleForCharIndex (thirdLine).getHeight(), 1000.0 / 32, 1.5);
}

//==============================================================================
namespace
{
    /** The page in a window of its own, read through the framework's accessibility layer,
        with every announcement recorded instead of spoken. */
    struct ReadPage : PageUnderTest
    {
        ReadPage()
        {
            // Nothing is told before the page shows.
            announcer().divertTo (heard::countingTheMarker (markersHeard, [this] (announcements::Kind kind, const juce::String& text)
            {
                (kind == announcements::Kind::instruction ? instructions : announced).add (text);
            }));

            putOnTheDesktop (page);
        }

        /** Runs the message loop until the page has told everything it holds now. */
        bool allTold()  { return heard::allTold (announcer(), markersHeard); }

        /** Gives the window the keyboard focus, as the system does when it is activated. */
        bool focusTheWindow()
        {
            return sandbox::pumpUntil ([&]
            {
                if (! page.hasKeyboardFocus (true))
                    page.focusWhatTheScreenAsksFor();

                return page.hasKeyboardFocus (true);
            }, 20000);
        }

        juce::AccessibilityHandler& handler()
        {
            auto* h = page.getAccessibilityHandler();

            if (h == nullptr)
            {
                ADD_FAILURE() << "the page has no accessibility handler";
                std::abort();
            }

            return *h;
        }

        juce::StringArray titles()
        {
            juce::StringArray t;

            for (auto* child : handler().getChildren())
                t.add (child->getTitle());

            return t;
        }

        // The status lines in announced, the explanations told in instructions.
        juce::StringArray announced, instructions;
        int markersHeard = 0;
    };
}

TEST_F (ResetPageTest, ReadsAsItShowsAndAnnouncesTheArmingAndTheOutcome)
{
    makeProductFolder (productDocumentsFolder);
    const juce::String explanation ("Press `BACKUP & RESET` to back up the ZAVO FX 2 configurations before it is reset.\n\n");

    ReadPage p;
    EXPECT_EQ (p.handler().getTitle(), "Backup & Reset");

    // The explanation is the label's, told once as the page comes up; no description
    // repeats it when the focus lands.
    EXPECT_EQ (p.handler().getDescription(), "");

    // Reading order: the explanation, the buttons, then the log left of them.
    const auto children = p.handler().getChildren();
    ASSERT_EQ (children.size(), 4u);
    const juce::AccessibilityRole roles[] = { juce::AccessibilityRole::label, juce::AccessibilityRole::button,
                                              juce::AccessibilityRole::button, juce::AccessibilityRole::staticText };

    for (size_t i = 0; i < children.size(); ++i)
    {
        EXPECT_EQ (children[i]->getRole(), roles[i]) << i;
        EXPECT_TRUE (children[i]->getComponent().isEnabled()) << i;
    }

    EXPECT_EQ (p.titles(), (juce::StringArray { explanation, "BACKUP & RESET", "CLOSE", "Status log" }));
    EXPECT_TRUE (p.announced.isEmpty());

    // The press action of the operation's button is a click, and its caption follows.
    EXPECT_TRUE (children[1]->getActions().invoke (juce::AccessibilityActionType::press));
    ASSERT_TRUE (sandbox::pumpUntil ([&] { return p.caption() == armedCaption; }));
    EXPECT_EQ (p.titles()[1], armedCaption);
    EXPECT_TRUE (sandbox::pumpUntil ([&] { return p.announced == confirmationLines; }));

    children[1]->getActions().invoke (juce::AccessibilityActionType::press);
    ASSERT_TRUE (sandbox::pumpUntil ([&] { return p.caption() == doneCaption; }));
    EXPECT_EQ (p.titles()[1], doneCaption);

    auto expected = confirmationLines;
    expected.add ("BACKUP & RESET done");
    EXPECT_TRUE (sandbox::pumpUntil ([&] { return p.announced == expected; }));

    auto* text = children[3]->getTextInterface();
    ASSERT_NE (text, nullptr);
    EXPECT_TRUE (text->isReadOnly());
    EXPECT_EQ (text->getText ({ 0, text->getTotalNumCharacters() }), expected.joinIntoString ("\n") + "\n");

    // The whole log is also its value, read-only.
    auto* value = children[3]->getValueInterface();
    ASSERT_NE (value, nullptr);
    EXPECT_TRUE (value->isReadOnly());
    EXPECT_EQ (value->getCurrentValueAsString(), expected.joinIntoString ("\n") + "\n");

    for (auto* child : children)
        EXPECT_EQ (child->getDescription(), "") << child->getTitle();
}

TEST_F (ResetPageTest, TheExplanationIsHeardOnceEachTimeThePageComesUp)
{
    // Said without the backticks that the label shows around the caption.
    const juce::String explanation ("Press BACKUP & RESET to back up the ZAVO FX 2 configurations before it is reset.");

    ReadPage p;

    // Nothing before the window has the focus; then once, after the button took it.
    ASSERT_TRUE (p.allTold());
    EXPECT_TRUE (p.instructions.isEmpty());
    ASSERT_TRUE (p.focusTheWindow());
    EXPECT_TRUE (sandbox::pumpUntil ([&] { return p.instructions == juce::StringArray (explanation); }));
    EXPECT_TRUE (p.actionButton().hasKeyboardFocus (false));

    // Presses and their status lines tell it no more.
    PageUnderTest::click (p.actionButton());
    p.page.focusWhatTheScreenAsksFor();
    ASSERT_TRUE (p.allTold());
    EXPECT_EQ (p.instructions, juce::StringArray (explanation));
    EXPECT_EQ (p.announced, confirmationLines);
}

TEST_F (ResetPageTest, AChainOfQuickPressesOnlyArmsHoweverLong)
{
    makeProductFolder (productDocumentsFolder);
    const auto before = snapshot (documentsRoot());

    for (const auto& c : quickPressChains)
    {
        SCOPED_TRACE (c.name);

        ReadPage p;
        p.timing().setDoubleClickTime (500);
        p.timing().advance (1000.0);
        ASSERT_NO_FATAL_FAILURE (pressInAChain (p.actionButton(), c, p.timing()));

        // Armed by the first press; the later ones, though the last comes more than a
        // double-click time after the first, confirmed nothing.
        EXPECT_EQ (p.caption(), armedCaption);
        EXPECT_EQ (p.lines(), confirmationLines);
        EXPECT_EQ (snapshot (documentsRoot()), before);
    }
}

/** A key held down on the button: the system repeats it as further key-downs until its
    release, however late the program gets to them. A repeat that counted as a press would
    confirm the reset the user only asked for. */
TEST_F (ResetPageTest, AHeldKeyOnlyArmsHoweverLateItsRepeatsAreHandled)
{
    for (const auto& c : heldKeys)
    {
        SCOPED_TRACE (c.name);
        startWithoutDocuments();
        makeProductFolder (productDocumentsFolder);
        const auto before = snapshot (documentsRoot());

        ReadPage p;
        p.timing().setDoubleClickTime (500);
        p.timing().advance (1000.0);
        auto& action = p.actionButton();
        ASSERT_TRUE (takeTheFocusTo (action));

        keyDown (action, c.key);
        ASSERT_TRUE (sandbox::pumpUntil ([&] { return p.caption() == armedCaption; }));

        for (int i = 0; i < 3; ++i)
        {
            p.timing().advance (c.stallMs);
            keyDown (action, c.key);
        }

        keyUp (action);

        // Every repeat was handled (each message posted before is handled, and what the page
        // holds to tell is told) and none confirmed.
        ASSERT_TRUE (sandbox::pumpPostedMessages());
        ASSERT_TRUE (p.allTold());
        EXPECT_EQ (p.caption(), armedCaption);
        EXPECT_EQ (p.lines(), confirmationLines);
        EXPECT_EQ (snapshot (documentsRoot()), before);

        // Released, the key presses again: the confirmation.
        p.timing().advance (600.0);
        keyDown (action, c.key);
        keyUp (action);
        EXPECT_TRUE (sandbox::pumpUntil ([&] { return p.caption() == doneCaption; }));
        EXPECT_FALSE (productDocumentsFolder.exists());
        EXPECT_EQ (backupsIn (makerDocumentsFolder()).size(), 1);
    }
}

TEST_F (ResetPageTest, AFailureIsAnnounced)
{
    ReadPage p;
    p.clickAction (2);

    auto expected = confirmationLines;
    expected.add ("Failed to BACKUP & RESET");
    EXPECT_TRUE (sandbox::pumpUntil ([&] { return p.announced == expected; }));
}

TEST_F (ResetPageTest, ADoubleClickOnlyArmsAndTheConfirmationCountsAfterTheDoubleClickTime)
{
    makeProductFolder (productDocumentsFolder);
    const auto before = snapshot (documentsRoot());

    PageUnderTest p;
    p.timing().setDoubleClickTime (500);
    p.timing().advance (1000.0);

    // Both clicks of a double-click: the second comes at once after the caption changed,
    // on a clock that stands still however long the clicks take to arrive.
    p.clickAction (2);

    EXPECT_EQ (p.caption(), armedCaption);
    EXPECT_EQ (p.lines(), confirmationLines);
    EXPECT_EQ (snapshot (documentsRoot()), before);
    EXPECT_TRUE (backupsIn (makerDocumentsFolder()).isEmpty());

    // A click once the double-click time has passed confirms.
    p.timing().advance (600.0);
    p.clickAction();
    EXPECT_EQ (p.caption(), doneCaption);
    EXPECT_FALSE (productDocumentsFolder.exists());
    EXPECT_EQ (backupsIn (makerDocumentsFolder()).size(), 1);
}

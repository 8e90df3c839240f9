#include "PageProbe.h"
#include "common/Sandbox.h"
#include "logging/WorkflowScreens.h"
#include "ui/Announcements.h"

#include "ui/HeardByAReader.h"
#include "ui/OnTheDesktop.h"

#include <gtest/gtest.h>
#include <atomic>

namespace
{
    /** A page whose steps never run: these tests look only at the page itself. */
    WorkflowActions idleActions()
    {
        WorkflowActions a;
        a.enableLogging = a.collectInformation = a.exportZip = [] (LogCollector& c) { c.postEvent (event::Done{}); };
        a.quit = [] {};
        a.reveal = [] (const juce::File&) {};
        a.deleteCrashDumpKey = [] (LogCollector&) {};
        return a;
    }

    void expectNear (juce::Rectangle<int> actual, juce::Rectangle<float> expected, const char* what)
    {
        EXPECT_NEAR (actual.getX(), expected.getX(), 1.0) << what;
        EXPECT_NEAR (actual.getY(), expected.getY(), 1.0) << what;
        EXPECT_NEAR (actual.getRight(), expected.getRight(), 1.0) << what;
        EXPECT_NEAR (actual.getBottom(), expected.getBottom(), 1.0) << what;
    }
}

class LoggingPageLayout : public testing::Test
{
protected:
    ProgramExit exit;
    LoggingPage page { exit, idleActions() };
    LoggingPageProbe view { page };

    void SetUp() override
    {
        ASSERT_TRUE (sandbox::pumpUntil ([&] { return view.actionCaption() == "NEXT"; }));
    }
};

TEST_F (LoggingPageLayout, GridAt800By600)
{
    page.setSize (800, 600);

    // gap 12.5, margin 12: the grid is 776 x 576 at (12, 12). Rows 1:1:2:4 and
    // columns 3:1 share what the gaps leave.
    const float gap = 12.5f, x0 = 12.0f, y0 = 12.0f;
    const float rowUnit = (576.0f - 3 * gap) / 8.0f;
    const float colUnit = (776.0f - gap) / 4.0f;
    const float rowTop[] = { y0, y0 + rowUnit + gap, y0 + 2 * (rowUnit + gap), y0 + 4 * rowUnit + 3 * gap };
    const float leftWidth = 3 * colUnit, rightX = x0 + leftWidth + gap;

    expectNear (view.instructionLabel().getBounds(), { x0, rowTop[0], leftWidth, 4 * rowUnit + 2 * gap }, "label");
    expectNear (view.actionButton().getBounds(),     { rightX, rowTop[0], colUnit, rowUnit }, "action button");
    expectNear (view.closeButton().getBounds(),      { rightX, rowTop[1], colUnit, rowUnit }, "close button");
    expectNear (view.spinner().getBounds(),          { rightX, rowTop[2], colUnit, 2 * rowUnit }, "spinner");
    expectNear (view.statusLog().getBounds(),        { x0, rowTop[3], 776.0f, 4 * rowUnit }, "log");

    EXPECT_FLOAT_EQ (view.instructionLabel().getFont().getHeight(), 37.5f);
    EXPECT_FLOAT_EQ (view.statusLog().getFont().getHeight(), 18.75f);
}

TEST_F (LoggingPageLayout, TinyAndFlatPagesLayOutWithoutFailing)
{
    // Narrower than 64 pixels: no margin, a gap below one pixel.
    page.setSize (50, 300);
    EXPECT_EQ (view.statusLog().getX(), 0);
    EXPECT_EQ (view.statusLog().getRight(), 50);
    EXPECT_EQ (view.statusLog().getBottom(), 300);

    // Less tall than twice its margin: the grid gets an area of zero height and still
    // lays out, the log spanning the width less the margins.
    page.setSize (1000, 20);
    EXPECT_EQ (view.statusLog().getX(), 15);
    EXPECT_EQ (view.statusLog().getWidth(), 970);

    for (auto* c : page.getChildren())
        EXPECT_GE (c->getHeight(), 0);
}

TEST_F (LoggingPageLayout, ResizeChangesTheFontOfLaterLinesOnly)
{
    page.setSize (800, 400);
    page.appendStatusLine ("small line");
    page.setSize (800, 1600);
    page.appendStatusLine ("large line");

    auto& log = view.statusLog();
    const auto text = log.getText();
    const auto small = text.indexOf ("small line");
    const auto large = text.indexOf ("large line");

    const auto smallHeight = log.getTextBounds ({ small, small + 10 }).getBounds().getHeight();
    const auto largeHeight = log.getTextBounds ({ large, large + 10 }).getBounds().getHeight();

    EXPECT_GT (largeHeight, smallHeight * 3) << "the later line uses a font four times the size";
    EXPECT_FLOAT_EQ (log.getFont().getHeight(), 50.0f);
}

TEST_F (LoggingPageLayout, LinesAreAppendedAtTheEndWhereverTheCaretIs)
{
    page.appendStatusLine ("second");
    view.statusLog().setCaretPosition (0);
    page.appendStatusLine ("third");

    EXPECT_EQ (view.log(), "ZAVO Kelvane initialized\nsecond\nthird\n");
}

//==============================================================================
TEST_F (LoggingPageLayout, CountdownShowsFifteenCaptionsThenEnablesTheButton)
{
    page.setActionButton ("NEXT", true);
    page.setCloseButton ("CLOSE", true);
    page.startCountdown ("COLLECT");

    juce::StringArray captions { view.actionCaption() };
    EXPECT_FALSE (view.actionEnabled());
    EXPECT_TRUE (view.countdownRunning());

    while (view.countdownRunning() && captions.size() < 20)
    {
        view.tickCountdown();
        captions.add (view.actionCaption());

        if (view.countdownRunning())
        {
            EXPECT_FALSE (view.actionEnabled()) << captions[captions.size() - 1];
        }
    }

    juce::StringArray expected;

    for (int s = 15; s >= 1; --s)
        expected.add ("COLLECT (" + juce::String (s) + " sec)");

    expected.add ("COLLECT");

    EXPECT_EQ (captions, expected);
    EXPECT_TRUE (view.actionEnabled());
    EXPECT_TRUE (view.closeEnabled()) << "the countdown leaves the close button alone";
}

TEST_F (LoggingPageLayout, CountdownTicksOncePerSecond)
{
    // The caption is looked at between messages of this thread, which also runs the
    // timer: the first change is one tick, and it comes no sooner than a second after the
    // start, however late this thread gets to look.
    const auto start = juce::Time::getMillisecondCounterHiRes();
    page.startCountdown ("COLLECT");
    ASSERT_TRUE (sandbox::pumpUntil ([&] { return view.actionCaption() != "COLLECT (15 sec)"; }, 30000));
    const auto elapsed = juce::Time::getMillisecondCounterHiRes() - start;

    EXPECT_EQ (view.actionCaption(), "COLLECT (14 sec)");
    EXPECT_GE (elapsed, 990.0);
}

//==============================================================================
namespace
{
    /** What a screen reader meets on the page, read through the framework's own interface. */
    struct ReadItem
    {
        juce::AccessibilityRole role;
        juce::String title;
        bool enabled;

        bool operator== (const ReadItem& other) const
        {
            return role == other.role && title == other.title && enabled == other.enabled;
        }
    };

    std::ostream& operator<< (std::ostream& os, const ReadItem& item)
    {
        return os << "{role " << (int) item.role << ", \"" << item.title << "\", "
                  << (item.enabled ? "enabled" : "disabled") << "}";
    }

    std::vector<ReadItem> readTree (juce::AccessibilityHandler& page)
    {
        std::vector<ReadItem> items;

        for (auto* child : page.getChildren())
            items.push_back ({ child->getRole(), child->getTitle(), child->getComponent().isEnabled() });

        return items;
    }

    juce::AccessibilityHandler* childTitled (juce::AccessibilityHandler& page, const juce::String& title)
    {
        for (auto* child : page.getChildren())
            if (child->getTitle() == title)
                return child;

        return nullptr;
    }

    using Role = juce::AccessibilityRole;
}

//==============================================================================
namespace
{
    /** Idle actions whose quitting is counted once it has come back to the message thread. */
    WorkflowActions countingQuits (std::shared_ptr<int> quits)
    {
        auto a = idleActions();
        a.quit = [quits] { juce::MessageManager::callAsync ([quits] { ++*quits; }); };
        return a;
    }

    /** Presses CLOSE, which on the first two screens only asks to quit, and waits until that
        has come back to the message thread. The clicks and the collector's events are handled
        in order, and the page's updates run in the order they were posted: the page has then
        handled every press made before, and shows what each brought up, so that a check made
        now that one did nothing would see what it did. CLOSE's guard must take this press:
        its caption changed, and it was pressed, more than a double-click time ago. False
        when the action button's caption changes first (an earlier press was taken: on the
        screen it brought up, CLOSE may do nothing), or stops being one the screen shows
        (a countdown's captions), or the quit does not come. */
    bool pressCloseAndWaitForIt (LoggingPageProbe& view, const int& quits,
                                 const std::function<bool (const juce::String&)>& stillShowsTheScreen)
    {
        const auto before = quits;
        view.closeButton().triggerClick();
        sandbox::pumpUntil ([&] { return quits > before || ! stillShowsTheScreen (view.actionCaption()); }, 30000);
        return quits > before && stillShowsTheScreen (view.actionCaption());
    }

    bool pressCloseAndWaitForIt (LoggingPageProbe& view, const int& quits)
    {
        const auto caption = view.actionCaption();
        return pressCloseAndWaitForIt (view, quits, [caption] (const juce::String& now) { return now == caption; });
    }
}

/** The page in a window of its own, so that the framework gives it an accessibility
    layer; every announcement is recorded instead of spoken, with the control that held
    the focus when it was made. */
class LoggingPageReader : public OpenLoggingPage
{
protected:
    struct Said
    {
        announcements::Kind kind;
        juce::String text, focusedAt;
    };

    std::vector<Said> said;
    int markersHeard = 0;
    std::shared_ptr<int> quits = std::make_shared<int> (0);

    void SetUp() override
    {
        // Nothing is told before the page shows.
        open (countingQuits (quits));
        view->announcer().divertTo (heard::countingTheMarker (markersHeard, [this] (announcements::Kind kind, const juce::String& text)
        {
            auto* focused = juce::Component::getCurrentlyFocusedComponent();
            said.push_back ({ kind, text, focused == nullptr ? juce::String ("nothing") : focusName (*focused) });
        }));
        page->setSize (800, 500);
        putOnTheDesktop (*page);
    }

    /** Runs the message loop until the page has told everything it holds now. */
    bool allTold()  { return heard::allTold (view->announcer(), markersHeard); }

    static juce::String focusName (juce::Component& c)
    {
        if (auto* b = dynamic_cast<juce::Button*> (&c))
            return b->getButtonText();

        return c.getTitle().isNotEmpty() ? c.getTitle() : juce::String ("the window");
    }

    /** The status lines announced, in order. */
    juce::StringArray statusLines() const
    {
        juce::StringArray lines;

        for (const auto& s : said)
            if (s.kind == announcements::Kind::statusLine)
                lines.add (s.text);

        return lines;
    }

    /** Gives the window the keyboard focus, as the system does when it is activated. */
    bool focusTheWindow()
    {
        return sandbox::pumpUntil ([&]
        {
            if (! page->hasKeyboardFocus (true))
                page->focusWhatTheScreenAsksFor();

            return page->hasKeyboardFocus (true);
        }, 20000);
    }

    juce::AccessibilityHandler& handler()
    {
        auto* h = page->getAccessibilityHandler();

        if (h == nullptr)
        {
            ADD_FAILURE() << "the page has no accessibility handler";
            std::abort();
        }

        return *h;
    }

    void apply (const PageUpdate& update)  { update (*page); }
};

TEST_F (LoggingPageReader, EveryScreenReadsAsItShows)
{
    const juce::String log ("Status log");

    struct Case
    {
        const char* screen;
        std::function<PageUpdate()> update;
        std::vector<ReadItem> expected;
        const char* description;
    };

    const char* const showInfoText = "Please CLOSE all ZAVO applications & plugins\n\n"
                                     "Make sure all ZAVO applications & plugins are CLOSED, and press `NEXT` to continue\n\n";
    const char* const beforeText = "Make sure all ZAVO applications & plugins are CLOSED\n\n"
                                   "Press `ENABLE LOGGING` to allow ZAVO to record logs\n\n";
    const char* const runText = "Run the ZAVO app / plugins\n\nReproduce the steps that cause the issue\n\n"
                                "After the issue occurs, press `COLLECT` to start gathering logs\n\n";

    // The busy screens keep the instruction of the screen before them. The countdown's
    // button keeps the name it counts down to (its caption changes every second, and the
    // automation id is built from the name).
    const Case cases[] = {
        { "ShowInfo", screens::showInfo,
          { { Role::label, showInfoText, true }, { Role::button, "NEXT", true }, { Role::button, "CLOSE", true },
            { Role::staticText, log, true } }, showInfoText },
        { "BeforeEnableLog", screens::beforeEnableLog,
          { { Role::label, beforeText, true }, { Role::button, "ENABLE LOGGING", true }, { Role::button, "CLOSE", true },
            { Role::staticText, log, true } }, beforeText },
        { "EnableLog", screens::enableLog,
          { { Role::label, beforeText, true }, { Role::button, "ENABLING ...", false }, { Role::button, "CLOSE", false },
            { Role::progressBar, "Busy", true }, { Role::staticText, log, true } }, beforeText },
        { "RunZavo", [] { return [] (LoggingPage& p) { screens::hideSpinner() (p); screens::runZavo() (p); }; },
          { { Role::label, runText, true }, { Role::button, "COLLECT", false }, { Role::button, "CLOSE", true },
            { Role::staticText, log, true } }, runText },
        { "CollectInfo", screens::collectInfo,
          { { Role::label, runText, true }, { Role::button, "COLLECTING ...", false }, { Role::button, "CLOSE", false },
            { Role::progressBar, "Busy", true }, { Role::staticText, log, true } }, runText },
        { "Export", screens::exportZip,
          { { Role::label, runText, true }, { Role::button, "EXPORTING ...", false }, { Role::button, "CLOSE", false },
            { Role::progressBar, "Busy", true }, { Role::staticText, log, true } }, runText },
        { "Finish", [] { return [] (LoggingPage& p) { screens::hideSpinner() (p); screens::finish() (p); }; },
          { { Role::label, "Please send the zip file to Corvantis\n\n", true }, { Role::button, "SEE ZIP FILE", true },
            { Role::button, "CLOSE", true }, { Role::staticText, log, true } }, "Please send the zip file to Corvantis\n\n" },
        { "Fail", screens::fail,
          { { Role::label, "Something failed\n\nPress `RETRY` to start again\n\n", true }, { Role::button, "RETRY", true },
            { Role::button, "CLOSE", true }, { Role::staticText, log, true } }, "Something failed\n\nPress `RETRY` to start again\n\n" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.screen);
        apply (c.update());

        EXPECT_EQ (readTree (handler()), c.expected);
        EXPECT_EQ (handler().getTitle(), "Logging");

        // The instruction is told as the screen comes up and read from the label; no
        // description repeats it when the focus lands on a control or enters the page.
        EXPECT_EQ (handler().getDescription(), "");

        for (auto* child : handler().getChildren())
            EXPECT_EQ (child->getDescription(), "") << child->getTitle();

        EXPECT_EQ (readTree (handler()).front().title, c.description);
    }
}

TEST_F (LoggingPageReader, EachScreenIsHeardOnceAfterItsFocusMoved)
{
    using Kind = announcements::Kind;
    const auto instruction = [] (const char* text) { return announcements::heard (text); };

    // The first screen came up before the window had the focus, when no screen reader
    // reads it yet: only its status line has been told.
    ASSERT_TRUE (allTold());
    ASSERT_EQ (said.size(), 1u);
    EXPECT_EQ (said[0].text, "ZAVO Kelvane initialized");

    // The window takes the focus, which lands on NEXT: the instruction follows it, said
    // without the backticks that the label shows.
    ASSERT_TRUE (focusTheWindow());
    ASSERT_TRUE (sandbox::pumpUntil ([&] { return said.size() == 2; }));
    EXPECT_EQ (said[1].kind, Kind::instruction);
    EXPECT_EQ (said[1].text, "Please CLOSE all ZAVO applications & plugins\n\n"
                             "Make sure all ZAVO applications & plugins are CLOSED, and press NEXT to continue");
    EXPECT_EQ (said[1].focusedAt, "NEXT");

    struct Expected { Kind kind; juce::String text; };

    struct Step
    {
        const char* name;
        std::function<void()> run;
        std::vector<Expected> said;   // in order, each once the focus is where the step leaves it
        const char* focusAfterwards;
    };

    const auto update = [this] (std::function<PageUpdate()> make) { return [this, make] { apply (make()); }; };
    const auto afterBusy = [this] (std::function<PageUpdate()> make)
    {
        return [this, make] { apply (screens::hideSpinner()); apply (make()); };
    };

    // A reader cuts speech short when the focus moves: every instruction and line of a
    // screen comes after its focus has moved. A busy screen puts the focus on the busy
    // indicator and tells no instruction (its lines tell what goes on).
    const Step steps[] = {
        { "BeforeEnableLog", update (screens::beforeEnableLog),
          { { Kind::instruction, instruction ("Make sure all ZAVO applications & plugins are CLOSED\n\n"
                                              "Press `ENABLE LOGGING` to allow ZAVO to record logs\n\n") } },
          "ENABLE LOGGING" },
        { "EnableLog", update (screens::enableLog), {}, "Busy" },
        { "a status line", [this] { apply (screens::statusLine ("Logging enabled")); },
          { { Kind::statusLine, "Logging enabled" } }, "Busy" },
        { "RunZavo", afterBusy (screens::runZavo),
          { { Kind::instruction, instruction ("Run the ZAVO app / plugins\n\nReproduce the steps that cause the issue\n\n"
                                              "After the issue occurs, press `COLLECT` to start gathering logs\n\n") },
            { Kind::statusLine, "COLLECT (15 sec)" },
            { Kind::statusLine, "Please run ZAVO until issues occur" } },
          "CLOSE" },
        { "the countdown's end", [this] { while (view->countdownRunning()) view->tickCountdown(); },
          { { Kind::statusLine, "COLLECT available" } }, "COLLECT" },
        { "CollectInfo", update (screens::collectInfo), {}, "Busy" },
        { "Export", afterBusy (screens::exportZip), {}, "Busy" },
        { "Finish", afterBusy (screens::finish),
          { { Kind::instruction, "Please send the zip file to Corvantis" } }, "SEE ZIP FILE" },
        { "Fail", update (screens::fail),
          { { Kind::instruction, "Something failed\n\nPress RETRY to start again" },
            { Kind::statusLine, "Failure encountered" } },
          "RETRY" },
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.name);
        said.clear();
        step.run();

        // The focus moves once the update has run.
        EXPECT_TRUE (sandbox::pumpUntil ([&] { auto* f = juce::Component::getCurrentlyFocusedComponent();
                                               return f != nullptr && focusName (*f) == step.focusAfterwards; }))
            << "the focus is on " << (juce::Component::getCurrentlyFocusedComponent() != nullptr
                                        ? focusName (*juce::Component::getCurrentlyFocusedComponent()) : juce::String ("nothing"));
        ASSERT_TRUE (allTold());
        ASSERT_EQ (said.size(), step.said.size());

        for (size_t i = 0; i < said.size(); ++i)
        {
            EXPECT_EQ (said[i].kind, step.said[i].kind) << i;
            EXPECT_EQ (said[i].text, step.said[i].text) << i;
            EXPECT_EQ (said[i].focusedAt, step.focusAfterwards) << i << ": " << said[i].text;
        }

        // A hidden busy indicator keeps no place in the reading order.
        if (juce::String (step.focusAfterwards) != "Busy")
        {
            EXPECT_FALSE (view->spinner().isVisible());
        }
    }
}

TEST_F (LoggingPageReader, TheCountdownsEndMovesTheFocusOnlyFromWhereThePagePutIt)
{
    ASSERT_TRUE (focusTheWindow());

    struct Case { const char* name; std::function<juce::Component&()> userGoesTo; const char* focusAfterwards; };
    const Case cases[] = {
        { "left where the page put it", [this]() -> juce::Component& { return view->closeButton(); }, "COLLECT" },
        { "moved to the log",           [this]() -> juce::Component& { return view->statusLog(); },   "Status log" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        apply (screens::runZavo());
        ASSERT_TRUE (sandbox::pumpUntil ([&] { return view->closeButton().hasKeyboardFocus (false); }));

        // What the screen had to say is told before the countdown's end is listened for.
        c.userGoesTo().grabKeyboardFocus();
        ASSERT_TRUE (allTold());
        said.clear();

        while (view->countdownRunning())
            view->tickCountdown();

        // The line is told once the focus has gone where it goes.
        ASSERT_TRUE (allTold());
        ASSERT_EQ (said.size(), 1u);

        auto* focused = juce::Component::getCurrentlyFocusedComponent();
        ASSERT_NE (focused, nullptr);
        EXPECT_EQ (focusName (*focused), c.focusAfterwards);
        EXPECT_EQ (said[0].text, "COLLECT available");
        EXPECT_EQ (said[0].focusedAt, c.focusAfterwards);
    }
}

TEST_F (LoggingPageReader, WhatComesWhileThePageIsHiddenIsToldOnItsReturnAfterTheScreensInstruction)
{
    ASSERT_TRUE (focusTheWindow());
    auto& log = view->statusLog();

    struct Case
    {
        const char* name;
        std::function<void()> whileHidden;
        juce::String instruction;
        juce::StringArray lines;
    };

    // What is heard on return is what the screen shows now: a busy screen's instruction
    // is what its button says, not the label's, which names a button that is disabled.
    const Case cases[] = {
        { "a busy step", [this] { apply (screens::beforeEnableLog()); apply (screens::enableLog());
                                  apply (screens::statusLine ("Enabling logging")); apply (screens::statusLine ("Logging enabled")); },
          "ENABLING ...", { "Enabling logging", "Logging enabled" } },
        { "the countdown, to its end", [this] { apply (screens::hideSpinner()); apply (screens::runZavo());
                                                while (view->countdownRunning()) view->tickCountdown(); },
          "Run the ZAVO app / plugins\n\nReproduce the steps that cause the issue\n\n"
          "After the issue occurs, press COLLECT to start gathering logs",
          { "COLLECT (15 sec)", "Please run ZAVO until issues occur", "COLLECT available" } },
        { "collecting and exporting", [this] { apply (screens::collectInfo()); apply (screens::statusLine ("Collecting system info"));
                                               apply (screens::hideSpinner()); apply (screens::exportZip());
                                               apply (screens::statusLine ("File exported - ZAVO_LOG_20250307090503.zip")); },
          "EXPORTING ...", { "Collecting system info", "File exported - ZAVO_LOG_20250307090503.zip" } },
        { "the finish", [this] { apply (screens::hideSpinner()); apply (screens::finish());
                                 apply (screens::statusLine ("Temporary files removed")); },
          "Please send the zip file to Corvantis", { "Temporary files removed" } },
        { "a failure", [this] { apply (screens::fail()); },
          "Something failed\n\nPress RETRY to start again", { "Failure encountered" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        // As the tab view hides a page whose tab is not chosen; the focus is elsewhere,
        // and what the page had to say has been told.
        log.grabKeyboardFocus();
        ASSERT_TRUE (allTold());
        page->setVisible (false);
        said.clear();

        // The messages its updates posted have been handled, and nothing was told. What a
        // chain of them told later still lands in said before the return's instruction,
        // which the checks below would see.
        c.whileHidden();
        ASSERT_TRUE (sandbox::pumpPostedMessages());
        EXPECT_TRUE (said.empty()) << said.size() << " told while hidden";

        page->setVisible (true);
        ASSERT_TRUE (focusTheWindow());
        ASSERT_TRUE (allTold());

        juce::StringArray lines;

        for (size_t i = 1; i < said.size(); ++i)
            lines.add (said[i].text);

        ASSERT_FALSE (said.empty());
        EXPECT_EQ (said[0].kind, announcements::Kind::instruction);
        EXPECT_EQ (said[0].text, c.instruction);
        EXPECT_EQ (lines, c.lines);
    }
}

TEST_F (LoggingPageReader, TheLogReadsAsReadOnlyTextWithEveryLine)
{
    apply (screens::statusLine ("Logging enabled"));

    auto* log = childTitled (handler(), "Status log");
    ASSERT_NE (log, nullptr);
    ASSERT_NE (log->getTextInterface(), nullptr);

    auto& text = *log->getTextInterface();
    EXPECT_TRUE (text.isReadOnly());
    EXPECT_EQ (text.getText ({ 0, text.getTotalNumCharacters() }), "ZAVO Kelvane initialized\nLogging enabled\n");

    // The whole log is its value too, which a reader says when the log takes the focus;
    // nobody can set it.
    auto* value = log->getValueInterface();
    ASSERT_NE (value, nullptr);
    EXPECT_TRUE (value->isReadOnly());
    EXPECT_EQ (value->getCurrentValueAsString(), "ZAVO Kelvane initialized\nLogging enabled\n");
    value->setValueAsString ("cleared");
    text.setText ("cleared");
    EXPECT_EQ (view->log(), "ZAVO Kelvane initialized\nLogging enabled\n");

    apply (screens::statusLine ("Crash reports enabled"));
    EXPECT_EQ (value->getCurrentValueAsString(), "ZAVO Kelvane initialized\nLogging enabled\nCrash reports enabled\n");
}

TEST_F (LoggingPageReader, ThePressActionTakesTheStepAClickTakes)
{
    auto* next = childTitled (handler(), "NEXT");
    ASSERT_NE (next, nullptr);
    EXPECT_TRUE (next->getActions().invoke (juce::AccessibilityActionType::press));
    EXPECT_TRUE (waitForCaption ("ENABLE LOGGING"));

    // During the countdown the press does nothing, as a click does not: CLOSE, pressed
    // after it, is handled while the page still counts down.
    apply (screens::runZavo());
    auto* collect = childTitled (handler(), "COLLECT");
    ASSERT_NE (collect, nullptr);
    collect->getActions().invoke (juce::AccessibilityActionType::press);
    ASSERT_TRUE (pressCloseAndWaitForIt (*view, *quits, [] (const juce::String& caption) { return caption.startsWith ("COLLECT ("); }))
        << "the page shows " << view->actionCaption();
    EXPECT_FALSE (view->actionEnabled());

    {
        std::lock_guard<std::mutex> lock (view->collector().queueMutex);
        EXPECT_TRUE (view->collector().eventQueue.empty());
    }
}

TEST_F (LoggingPageReader, EachStatusLineAndTheCountdownAreAnnouncedOnce)
{
    apply (screens::beforeEnableLog());
    apply (screens::enableLog());

    for (const auto* line : { "Enabling logging", "Logging enabled", "Enabling crash reports", "Crash reports enabled" })
        apply (screens::statusLine (line));

    apply (screens::hideSpinner());
    apply (screens::runZavo());
    ASSERT_TRUE (allTold());

    while (view->countdownRunning())
        view->tickCountdown();

    ASSERT_TRUE (allTold());
    apply (screens::collectInfo());
    apply (screens::statusLine ("Collecting system info"));
    apply (screens::statusLine ("File exported - ZAVO_LOG_20250307090503.zip"));
    ASSERT_TRUE (allTold());

    // Screens without a status line say nothing; the countdown speaks at its start and end only.
    EXPECT_EQ (statusLines(), (juce::StringArray { "ZAVO Kelvane initialized",
                                               "Enabling logging", "Logging enabled",
                                               "Enabling crash reports", "Crash reports enabled",
                                               "COLLECT (15 sec)", "Please run ZAVO until issues occur",
                                               "COLLECT available",
                                               "Collecting system info",
                                               "File exported - ZAVO_LOG_20250307090503.zip" }));
}

/** The second click of a double-click lands on what the first one brought up. */
class LoggingPageDoubleClick : public OpenLoggingPage
{
protected:
    std::shared_ptr<int> quits = std::make_shared<int> (0);

    void SetUp() override  { open (countingQuits (quits)); }
};

TEST_F (LoggingPageDoubleClick, AClickJustAfterACaptionChangeIsNoPressOnlyWhereAPressJustCameBefore)
{
    // The page's workflow is on its first screen: a press taken on the action button
    // moves it on, and the next screen's caption comes up.
    struct Case { const char* name; bool pressBefore; bool taken; };
    const Case cases[] = {
        // The second click of a double-click lands on what the first brought up.
        { "a press brought the caption up", true,  false },
        // A caption that changed by itself (the countdown's end) follows no click.
        { "the caption came up by itself",  false, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        // However slow the machine, the click comes well within this.
        timing->setDoubleClickTime (60000);
        timing->advance (120000.0);

        if (c.pressBefore)
        {
            // Its press asks to quit, which changes nothing on the page.
            ASSERT_TRUE (clickAndWaitForIt (view->closeButton()));
        }

        page->setActionButton ("RETRY", true);
        page->setActionButton ("COLLECT", true);

        if (c.taken)
        {
            view->actionButton().triggerClick();
            EXPECT_TRUE (waitForCaption ("ENABLE LOGGING"));
        }
        else
        {
            ASSERT_TRUE (clickAndWaitForIt (view->actionButton()));

            // A minute on, CLOSE's press is taken; once it is handled, so is every press before.
            timing->advance (60000.0);
            ASSERT_TRUE (pressCloseAndWaitForIt (*view, *quits)) << "the page shows " << view->actionCaption();
            EXPECT_EQ (view->actionCaption(), "COLLECT");
        }
    }
}

TEST_F (LoggingPageDoubleClick, APressJustAfterTheCountdownEndsIsTaken)
{
    timing->setDoubleClickTime (60000);
    timing->advance (120000.0);
    page->startCountdown ("COLLECT");

    while (view->countdownRunning())
        view->tickCountdown();

    view->actionButton().triggerClick();
    EXPECT_TRUE (waitForCaption ("ENABLE LOGGING"));
}

TEST_F (LoggingPageDoubleClick, ADoubleClickOnNextMovesOneScreen)
{
    // The first click comes after the double-click time; the second at the same moment,
    // on a clock that stands still however long the clicks take to arrive.
    timing->setDoubleClickTime (500);
    timing->advance (600.0);
    view->actionButton().triggerClick();
    view->actionButton().triggerClick();

    ASSERT_TRUE (waitForCaption ("ENABLE LOGGING"));
    ASSERT_TRUE (pressCloseAndWaitForIt (*view, *quits)) << "the page shows " << view->actionCaption();
    EXPECT_EQ (view->actionCaption(), "ENABLE LOGGING");
    EXPECT_FALSE (view->spinnerVisible());

    // A click once the time has passed is a press again.
    timing->advance (600.0);
    view->actionButton().triggerClick();
    EXPECT_TRUE (sandbox::pumpUntil ([&] { return view->actionCaption() != "ENABLE LOGGING"; }));
}

//==============================================================================
/** Presses in quick succession, by mouse and by Return, at chosen moments. */
class LoggingPagePresses : public OpenLoggingPage
{
protected:
    std::atomic<int> enables { 0 };
    std::atomic<bool> enablingEnds { true };   // else the busy screen stays until the test ends it
    std::shared_ptr<int> quits = std::make_shared<int> (0);

    /** A fresh page in a window, on its first screen. */
    void reopen()
    {
        view.reset();
        page.reset();
        enables = 0;

        auto actions = countingQuits (quits);
        actions.enableLogging = [this] (LogCollector& c)
        {
            ++enables;

            if (enablingEnds)
                c.postEvent (event::Done{});
        };
        open (std::move (actions));
        page->setSize (800, 500);
        putOnTheDesktop (*page);
    }

    /** A fresh page with the system's double-click time, 500 ms, and a clock that moves
        only as the test's steps do. */
    void reopenWithAStoppedClock()
    {
        reopen();
        timing->setDoubleClickTime (500);
        timing->advance (1000.0);
    }
};

TEST_F (LoggingPagePresses, AChainOfQuickPressesIsOnePressHoweverLong)
{
    for (const auto& c : quickPressChains)
    {
        SCOPED_TRACE (c.name);
        reopen();

        // The system's double-click time, and a clock that moves only as the presses do.
        timing->setDoubleClickTime (500);
        timing->advance (1000.0);

        auto& next = view->actionButton();
        ASSERT_NO_FATAL_FAILURE (pressInAChain (next, c, *timing));

        // The first press took the step; every later one belonged to it, even those more
        // than a double-click time after the first.
        ASSERT_TRUE (waitForCaption ("ENABLE LOGGING"));
        ASSERT_TRUE (pressCloseAndWaitForIt (*view, *quits)) << "the page shows " << view->actionCaption();
        EXPECT_EQ (view->actionCaption(), "ENABLE LOGGING");
        EXPECT_EQ (enables.load(), 0);

        // Once the chain has ended, a press counts again.
        timing->advance (600.0);
        pressAsTheUser (next, c.mouse);

        EXPECT_TRUE (sandbox::pumpUntil ([&] { return enables.load() == 1; }));
    }
}

/** A key held down: the system repeats it as further key-downs until its release. The
    clock stands still but for the test's steps, as a program that stalled sees it. */
TEST_F (LoggingPagePresses, AHeldKeyTakesOneStepHoweverLateItsRepeatsAreHandled)
{
    for (const auto& c : heldKeys)
    {
        SCOPED_TRACE (c.name);
        reopenWithAStoppedClock();

        auto& next = view->actionButton();
        ASSERT_TRUE (takeTheFocusTo (next));
        keyDown (next, c.key);
        ASSERT_TRUE (waitForCaption ("ENABLE LOGGING"));

        // The repeats that queued up while the program stalled, handled long after the press.
        for (int i = 0; i < 3; ++i)
        {
            timing->advance (c.stallMs);
            keyDown (next, c.key);
        }

        keyUp (next);
        ASSERT_TRUE (pressCloseAndWaitForIt (*view, *quits)) << "the page shows " << view->actionCaption();
        EXPECT_EQ (view->actionCaption(), "ENABLE LOGGING");
        EXPECT_EQ (enables.load(), 0);

        // Released, the key presses again.
        timing->advance (600.0);
        keyDown (next, c.key);
        keyUp (next);
        EXPECT_TRUE (sandbox::pumpUntil ([&] { return enables.load() == 1; }));
    }
}

TEST_F (LoggingPagePresses, AKeyReleasedOnTheBusyIndicatorIsReleased)
{
    enablingEnds = false;
    reopenWithAStoppedClock();

    pressAsTheUser (view->actionButton(), false);
    ASSERT_TRUE (waitForCaption ("ENABLE LOGGING"));
    timing->advance (600.0);

    // Return goes down on ENABLE LOGGING; the busy screen takes the focus to the spinner,
    // where the key repeats and is released.
    keyDown (view->actionButton(), juce::KeyPress::returnKey);
    ASSERT_TRUE (sandbox::pumpUntil ([&] { return view->spinner().hasKeyboardFocus (false); }));
    EXPECT_EQ (enables.load(), 1);
    keyDown (view->spinner(), juce::KeyPress::returnKey);
    keyUp (view->spinner());

    view->collector().postEvent (event::Done{});
    ASSERT_TRUE (sandbox::pumpUntil ([&] { return view->closeEnabled() && ! view->spinnerVisible(); }));

    // Return on the next button, soon after: a press.
    timing->advance (600.0);
    ASSERT_TRUE (takeTheFocusTo (view->closeButton()));
    keyDown (view->closeButton(), juce::KeyPress::returnKey);
    keyUp (view->closeButton());
    EXPECT_TRUE (sandbox::pumpUntil ([&] { return *quits == 1; }, 30000)) << "the page shows " << view->actionCaption();
}

TEST_F (LoggingPagePresses, AKeyHeldAsTheWindowLosesTheFocusIsReleasedWithIt)
{
    reopenWithAStoppedClock();

    auto& next = view->actionButton();
    ASSERT_TRUE (takeTheFocusTo (next));
    keyDown (next, juce::KeyPress::returnKey);
    ASSERT_TRUE (waitForCaption ("ENABLE LOGGING"));

    // Another window takes the focus, and with it the key's release; then the focus comes back.
    auto* peer = page->getPeer();
    ASSERT_NE (peer, nullptr);
    peer->handleFocusLoss();
    peer->handleFocusGain();
    ASSERT_TRUE (takeTheFocusTo (next));

    // Return, soon after: a press.
    timing->advance (600.0);
    keyDown (next, juce::KeyPress::returnKey);
    keyUp (next);
    EXPECT_TRUE (sandbox::pumpUntil ([&] { return enables.load() == 1; }));
}

//==============================================================================
/** Two pages in one process, each with the press timing and the listener a test chose
    for it: neither page's choice reaches the other. */
TEST (TwoLoggingPages, EachGoesByItsOwnPressTimingAndTellsOnlyItsOwnListener)
{
    struct OnePage
    {
        OnePage (ProgramExit& exit, int doubleClickMs)
            : page (exit, countingQuits (quits))
        {
            // A clock that stands still, however long the clicks take to arrive.
            view.pressTiming().setDoubleClickTime (doubleClickMs);
            view.pressTiming().advance (120000.0);
            view.announcer().divertTo (heard::countingTheMarker (markersHeard, [this] (announcements::Kind kind, const juce::String& text)
            {
                if (kind == announcements::Kind::statusLine)
                    lines.add (text);
            }));
            page.setSize (800, 500);
            putOnTheDesktop (page);
        }

        std::shared_ptr<int> quits = std::make_shared<int> (0);
        LoggingPage page;
        LoggingPageProbe view { page };
        juce::StringArray lines;   // the status lines told
        int markersHeard = 0;
    };

    ProgramExit exit;
    OnePage slow (exit, 60000), quick (exit, 0);
    ASSERT_TRUE (sandbox::pumpUntil ([&] { return slow.view.actionCaption() == "NEXT" && quick.view.actionCaption() == "NEXT"; }, 30000));

    // Two clicks at once on NEXT: within the slow page's double-click time they are one
    // press; the quick page takes both, and its idle enablement fails.
    for (auto* p : { &slow, &quick })
    {
        ASSERT_TRUE (clickAndWaitForIt (p->view.actionButton()));
        ASSERT_TRUE (clickAndWaitForIt (p->view.actionButton()));
    }

    EXPECT_TRUE (sandbox::pumpUntil ([&] { return quick.view.actionCaption() == "RETRY"; }, 30000)) << quick.view.actionCaption();

    // A minute on, the slow page's CLOSE is taken: once it is handled, so was every click before.
    ASSERT_TRUE (sandbox::pumpUntil ([&] { return slow.view.actionCaption() != "NEXT"; }, 30000));
    ASSERT_EQ (slow.view.actionCaption(), "ENABLE LOGGING");
    slow.view.pressTiming().advance (60000.0);
    ASSERT_TRUE (pressCloseAndWaitForIt (slow.view, *slow.quits)) << "the slow page shows " << slow.view.actionCaption();
    EXPECT_EQ (*quick.quits, 0);

    // Each listener heard its own page, and only it.
    ASSERT_TRUE (heard::allTold (slow.view.announcer(), slow.markersHeard));
    ASSERT_TRUE (heard::allTold (quick.view.announcer(), quick.markersHeard));
    EXPECT_EQ (slow.lines, juce::StringArray ({ "ZAVO Kelvane initialized" }));
    EXPECT_EQ (quick.lines, juce::StringArray ({ "ZAVO Kelvane initialized", "Failure encountered" }));
}

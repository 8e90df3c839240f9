#include "PageProbe.h"
#include "common/Sandbox.h"
#include "logging/WorkflowScreens.h"
#include "app/Announcements.h"

#include "app/OnTheDesktop.h"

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
        a.deleteCrashDumpKey = [] {};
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
    std::optional<announcements::ScopedReceiver> receiver;

    void SetUp() override
    {
        receiver.emplace ([this] (announcements::Kind kind, const juce::String& text)
        {
            auto* focused = juce::Component::getCurrentlyFocusedComponent();
            said.push_back ({ kind, text, focused == nullptr ? juce::String ("nothing") : focusName (*focused) });
        });
        open (idleActions());
        page->setSize (800, 500);
        putOnTheDesktop (*page);
    }

    void TearDown() override
    {
        OpenLoggingPage::TearDown();
        receiver.reset();
    }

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

    // The busy screens keep the instruction of the screen before them.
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
          { { Role::label, runText, true }, { Role::button, "COLLECT (15 sec)", false }, { Role::button, "CLOSE", true },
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

TEST_F (LoggingPageReader, EachScreensInstructionIsHeardOnceAheadOfTheControlThatTakesTheFocus)
{
    using Kind = announcements::Kind;
    const auto instruction = [] (const char* text) { return juce::String (text).trim(); };

    // The first screen came up before the window had the focus, when no screen reader
    // reads it yet: only its status line has been told.
    ASSERT_EQ (said.size(), 1u);
    EXPECT_EQ (said[0].text, "ZAVO Kelvane initialized");

    // The window takes the focus, which lands on NEXT: the instruction follows it.
    ASSERT_TRUE (focusTheWindow());
    ASSERT_EQ (said.size(), 2u);
    EXPECT_EQ (said[1].kind, Kind::instruction);
    EXPECT_EQ (said[1].text, instruction ("Please CLOSE all ZAVO applications & plugins\n\n"
                                          "Make sure all ZAVO applications & plugins are CLOSED, and press `NEXT` to continue\n\n"));
    EXPECT_EQ (said[1].focusedAt, "NEXT");

    struct Expected { Kind kind; juce::String text; juce::String focusedAt; };

    struct Step
    {
        const char* name;
        std::function<void()> run;
        std::vector<Expected> said;   // in order; focusedAt only where it is checked
        const char* focusAfterwards;
    };

    const auto update = [this] (std::function<PageUpdate()> make) { return [this, make] { apply (make()); }; };
    const auto afterBusy = [this] (std::function<PageUpdate()> make)
    {
        return [this, make] { apply (screens::hideSpinner()); apply (make()); };
    };

    // Each new instruction is told before the screen's focus moves (the focus is still
    // where the screen before left it), and exactly once; a busy screen keeps the
    // instruction and tells none.
    const Step steps[] = {
        { "BeforeEnableLog", update (screens::beforeEnableLog),
          { { Kind::instruction, instruction ("Make sure all ZAVO applications & plugins are CLOSED\n\n"
                                              "Press `ENABLE LOGGING` to allow ZAVO to record logs\n\n"), "NEXT" } },
          "ENABLE LOGGING" },
        { "EnableLog", update (screens::enableLog), {}, "Status log" },
        { "a status line", [this] { apply (screens::statusLine ("Logging enabled")); },
          { { Kind::statusLine, "Logging enabled", {} } }, "Status log" },
        { "RunZavo", afterBusy (screens::runZavo),
          { { Kind::instruction, instruction ("Run the ZAVO app / plugins\n\nReproduce the steps that cause the issue\n\n"
                                              "After the issue occurs, press `COLLECT` to start gathering logs\n\n"), "Status log" },
            { Kind::statusLine, "COLLECT (15 sec)", {} },
            { Kind::statusLine, "Please run ZAVO until issues occur", {} } },
          "CLOSE" },
        { "the countdown's end", [this] { while (view->countdownRunning()) view->tickCountdown(); },
          { { Kind::statusLine, "COLLECT available", {} } }, "COLLECT" },
        { "CollectInfo", update (screens::collectInfo), {}, "Status log" },
        { "Export", update (screens::exportZip), {}, "Status log" },
        { "Finish", afterBusy (screens::finish),
          { { Kind::instruction, "Please send the zip file to Corvantis", "Status log" } }, "SEE ZIP FILE" },
        { "Fail", update (screens::fail),
          { { Kind::instruction, "Something failed\n\nPress `RETRY` to start again", "SEE ZIP FILE" },
            { Kind::statusLine, "Failure encountered", {} } },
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
        sandbox::pumpFor (50);

        ASSERT_EQ (said.size(), step.said.size());

        for (size_t i = 0; i < said.size(); ++i)
        {
            EXPECT_EQ (said[i].kind, step.said[i].kind) << i;
            EXPECT_EQ (said[i].text, step.said[i].text) << i;

            if (step.said[i].focusedAt.isNotEmpty())
            {
                EXPECT_EQ (said[i].focusedAt, step.said[i].focusedAt) << i;
            }
        }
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

    // During the countdown the press does nothing, as a click does not.
    apply (screens::runZavo());
    auto* collect = childTitled (handler(), "COLLECT (15 sec)");
    ASSERT_NE (collect, nullptr);
    collect->getActions().invoke (juce::AccessibilityActionType::press);
    sandbox::pumpFor (200);
    EXPECT_EQ (view->actionCaption(), "COLLECT (15 sec)");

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

    while (view->countdownRunning())
        view->tickCountdown();

    apply (screens::collectInfo());
    apply (screens::statusLine ("Collecting system info"));
    apply (screens::statusLine ("File exported - ZAVO_LOG_20250307090503.zip"));

    // Screens without a status line say nothing; the countdown speaks at its start and end only.
    EXPECT_EQ (statusLines(), (juce::StringArray { "ZAVO Kelvane initialized",
                                               "Enabling logging", "Logging enabled",
                                               "Enabling crash reports", "Crash reports enabled",
                                               "COLLECT (15 sec)", "Please run ZAVO until issues occur",
                                               "COLLECT available",
                                               "Collecting system info",
                                               "File exported - ZAVO_LOG_20250307090503.zip" }));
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
        screen it brought up, CLOSE may do nothing) or the quit does not come. */
    bool pressCloseAndWaitForIt (LoggingPageProbe& view, const int& quits)
    {
        const auto before = quits;
        const auto caption = view.actionCaption();
        view.closeButton().triggerClick();
        sandbox::pumpUntil ([&] { return quits > before || view.actionCaption() != caption; }, 30000);
        return quits > before && view.actionCaption() == caption;
    }

    /** Clicks the button and waits until the click has reached it, taken as a press or not. */
    bool clickAndWaitForIt (juce::Button& button)
    {
        struct Counter final : juce::Button::Listener
        {
            void buttonClicked (juce::Button*) override  { ++clicks; }
            int clicks = 0;
        };

        Counter counter;
        button.addListener (&counter);
        button.triggerClick();
        const auto reached = sandbox::pumpUntil ([&] { return counter.clicks > 0; }, 30000);
        button.removeListener (&counter);
        return reached;
    }
}

/** The second click of a double-click lands on what the first one brought up. */
class LoggingPageDoubleClick : public OpenLoggingPage
{
protected:
    std::shared_ptr<int> quits = std::make_shared<int> (0);

    void SetUp() override  { open (countingQuits (quits)); }
};

TEST_F (LoggingPageDoubleClick, AClickJustAfterTheCaptionChangedIsNoPress)
{
    // However slow the machine, the click comes well within this.
    timing->setDoubleClickTime (60000);
    page->setActionButton ("NEXT", true);
    page->setActionButton ("RETRY", true);
    ASSERT_TRUE (clickAndWaitForIt (view->actionButton()));

    // CLOSE last changed when the page opened; a minute later its press is taken.
    timing->advance (60000.0);
    ASSERT_TRUE (pressCloseAndWaitForIt (*view, *quits)) << "the page shows " << view->actionCaption();
    EXPECT_EQ (view->actionCaption(), "RETRY");
    std::lock_guard<std::mutex> lock (view->collector().queueMutex);
    EXPECT_TRUE (view->collector().eventQueue.empty());
}

TEST_F (LoggingPageDoubleClick, ADoubleClickOnNextMovesOneScreen)
{
    // The first click comes after the double-click time; the second at once after it.
    timing->setDoubleClickTime (500);
    sandbox::pumpFor (600);
    view->actionButton().triggerClick();
    view->actionButton().triggerClick();

    ASSERT_TRUE (waitForCaption ("ENABLE LOGGING"));
    ASSERT_TRUE (pressCloseAndWaitForIt (*view, *quits)) << "the page shows " << view->actionCaption();
    EXPECT_EQ (view->actionCaption(), "ENABLE LOGGING");
    EXPECT_FALSE (view->spinnerVisible());

    // A click once the time has passed is a press again.
    sandbox::pumpFor (600);
    view->actionButton().triggerClick();
    EXPECT_TRUE (sandbox::pumpUntil ([&] { return view->actionCaption() != "ENABLE LOGGING"; }));
}

//==============================================================================
/** Presses in quick succession, by mouse and by Return, at chosen moments. */
class LoggingPagePresses : public OpenLoggingPage
{
protected:
    std::atomic<int> enables { 0 };
    std::shared_ptr<int> quits = std::make_shared<int> (0);

    /** A fresh page in a window, on its first screen. */
    void reopen()
    {
        view.reset();
        page.reset();
        enables = 0;

        auto actions = countingQuits (quits);
        actions.enableLogging = [this] (LogCollector& c) { ++enables; c.postEvent (event::Done{}); };
        open (std::move (actions));
        page->setSize (800, 500);
        putOnTheDesktop (*page);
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

#include "PageProbe.h"
#include "common/Sandbox.h"

#include <gtest/gtest.h>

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
    LoggingPage page { idleActions() };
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

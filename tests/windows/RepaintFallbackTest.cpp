#include <gtest/gtest.h>

#include "app/RepaintFallback.h"
#include "common/Sandbox.h"
#include "platform/WindowIcon.h"

#include <windows.h>

/*  Under Wine 8 the DXGI vertical-blank wait never fires, and JUCE 7 on Windows sends a
    window's repaint requests only when it does: without the fallback a window paints
    once and then never again. These tests open a real window and count its paints.
*/

namespace
{
    struct PaintCounter final : public juce::Component
    {
        PaintCounter()
        {
            setOpaque (true);
            setSize (320, 200);
            addToDesktop (juce::ComponentPeer::windowHasTitleBar);
            setVisible (true);
        }

        ~PaintCounter() override
        {
            removeFromDesktop();
        }

        void paint (juce::Graphics& g) override
        {
            ++paints;
            g.fillAll (juce::Colours::darkslategrey);
        }

        int paints = 0;
    };
}

TEST (RepaintFallback, KeepsAWindowRepaintingWhereNoVerticalBlankArrives)
{
    PaintCounter window;
    ASSERT_TRUE (sandbox::pumpUntil ([&] { return window.paints > 0; }, 10000)) << "the first paint comes from the system";

    RepaintFallback::install();
    auto* fallback = RepaintFallback::getInstance();
    ASSERT_NE (fallback, nullptr);

    ASSERT_TRUE (sandbox::pumpUntil ([&] { return fallback->isFlushing() || fallback->getVBlankCount() > 0; }, 20000));
    RecordProperty ("vblanks", std::to_string (fallback->getVBlankCount()));

    if (fallback->getVBlankCount() == 0)
        EXPECT_TRUE (fallback->isFlushing()) << "no vertical blank: the fallback sends the repaints";
    else
        EXPECT_FALSE (fallback->isFlushing()) << "vertical blanks arrive: JUCE's own path does the work";

    for (int i = 0; i < 5; ++i)
    {
        const auto before = window.paints;
        window.repaint();
        // The limit only ends the wait for a repaint that does not come: a busy machine
        // may take its time.
        ASSERT_TRUE (sandbox::pumpUntil ([&] { return window.paints > before; }, 10000)) << "repaint " << i;
    }
}

TEST (RepaintFallback, StaysIdleWhileNoWindowIsOnScreen)
{
    RepaintFallback::install();
    auto* fallback = RepaintFallback::getInstance();
    ASSERT_NE (fallback, nullptr);

    sandbox::pumpFor (2 * (int) RepaintFallback::silenceBeforeFlushingMs);
    EXPECT_FALSE (fallback->isFlushing());

    {
        PaintCounter window;
        window.setVisible (false);
        sandbox::pumpFor (2 * (int) RepaintFallback::silenceBeforeFlushingMs);
        EXPECT_FALSE (fallback->isFlushing()) << "a hidden window is not on screen";
    }

    RepaintFallback::install();
    EXPECT_EQ (RepaintFallback::getInstance(), fallback) << "installing twice keeps the one fallback";
}

// The program's icon on a window: this test program carries the same icon group 1 as the
// executable (see CMakeLists.txt), and the window answers WM_GETICON with it.
TEST (WindowIcon, WindowGetsTheProgramsIconLargeAndSmall)
{
    PaintCounter window;
    const auto hwnd = static_cast<HWND> (window.getWindowHandle());
    ASSERT_NE (hwnd, nullptr);

    EXPECT_EQ (SendMessageW (hwnd, WM_GETICON, ICON_BIG, 0), 0) << "no icon of its own before";
    ASSERT_TRUE (WindowIcon::showProgramIcon (window));

    EXPECT_NE (SendMessageW (hwnd, WM_GETICON, ICON_BIG, 0), 0);
    EXPECT_NE (SendMessageW (hwnd, WM_GETICON, ICON_SMALL, 0), 0);
}

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Keeps the program's windows repainting where the display sends no vertical blanks.

    On Windows, JUCE 7 collects a window's repaint requests and sends them to the window
    only when a DXGI vertical-blank wait fires. Where that wait never fires (Wine 8 leaves
    it unimplemented; a display without a DXGI output gets no waiting thread at all), a
    window paints once and then never again.

    The fallback watches the vertical blanks that the program's window peers report. Once
    a window has been on screen for a while without a single one, it starts a timer of its
    own, about 60 times a second, that sends every window's pending repaints itself. When
    vertical blanks arrive again it goes back to watching, and JUCE's own path does the work.

    Watching rather than asking which platform this is (for example Wine's ntdll exports):
    the failing piece is the vertical-blank source, and it also fails on real Windows
    without a DXGI output, while a later Wine that implements the wait needs no help.
    On Linux, JUCE's peers report timer-driven vertical blanks, so the fallback only watches.
*/
class RepaintFallback final : private juce::Timer,
                              private juce::ComponentPeer::VBlankListener,
                              private juce::DeletedAtShutdown
{
public:
    /** Starts the fallback for the whole program; further calls do nothing. Message thread only. */
    static void install();

    /** The installed fallback, or nullptr. */
    static RepaintFallback* getInstance() noexcept;

    /** True while the fallback's own timer sends the pending repaints: vertical blanks are
        missing and a window is on screen.
    */
    bool isFlushing() const noexcept         { return flushing; }

    /** How many vertical blanks the program's windows have reported so far. */
    juce::int64 getVBlankCount() const noexcept  { return vBlankCount; }

    /** How long a window may be on screen without a vertical blank before the fallback starts. */
    static constexpr double silenceBeforeFlushingMs = 500.0;

    /** The rate at which the fallback sends pending repaints. */
    static constexpr int flushRateHz = 60;

    ~RepaintFallback() override;

private:
    RepaintFallback();

    void timerCallback() override;
    void onVBlank() override;

    void listenToPeers();
    bool anyPeerOnScreen() const;
    void setFlushing (bool shouldFlush);

    static constexpr int watchIntervalMs = 100;

    double lastVBlankMs = 0.0;
    double firstOnScreenMs = 0.0;
    juce::int64 vBlankCount = 0;
    bool vBlanksMissing = false, flushing = false;

    static RepaintFallback* instance;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RepaintFallback)
};

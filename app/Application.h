#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>
#include <optional>

/** The application object: it creates, owns and destroys the one main window. */
class KelvaneApplication final : public juce::JUCEApplication
{
public:
    KelvaneApplication();
    ~KelvaneApplication() override;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;

    void initialise (const juce::String& commandLine) override;
    void shutdown() override;

    void anotherInstanceStarted (const juce::String& commandLine) override;
    void systemRequestedQuit() override;

    /** How long the exit waits for the collector thread before the program removes what
        the run left behind itself and ends the process. */
    static constexpr int exitGraceMilliseconds = 3000;

    /** The way out for everything that asks the program to end: the close buttons, the
        system (the end of the user's session on Windows) and the stop signals (SIGTERM,
        SIGINT, SIGHUP elsewhere). The window goes away at once, the exit watchdog starts,
        and the message loop ends; the collector then stops and removes the temporary
        files on its way out. Message thread.
    */
    void requestExit();

    /** The user's session is ending (Windows' WM_ENDSESSION): everything requestExit does,
        and the collector is stopped and the clean-up done before this returns, because
        the system may end the process at any moment after that. Message thread. */
    void endSessionNow();

    //==============================================================================
    /** The fixed-size main window with the native title bar; its close button quits. */
    class MainWindow final : public juce::DocumentWindow
    {
    public:
        explicit MainWindow (juce::String name);
        ~MainWindow() override;

        void closeButtonPressed() override;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
    };

private:
    class ExitWatchdog;
    class StopSignals;

    void beginExit();

    std::unique_ptr<ExitWatchdog> exitWatchdog;
    std::unique_ptr<StopSignals> stopSignals;
    std::optional<MainWindow> mainWindow;
};

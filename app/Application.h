#pragma once

#include "lifetime/ProgramExit.h"
#include "platform/SessionEnd.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>
#include <optional>

class InstanceLock;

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

    /** The way out for everything that asks the program to end: the close buttons and
        the system's requests (the stop signals on Linux, the start of the session's end
        on Windows). The window goes away at once, the exit begins (its watchdog guards
        the rest of the way), and the message loop ends; the collector then stops and
        removes the temporary files on its way out. Message thread.
    */
    void requestExit();

    /** The user's session is ending now (Windows' WM_ENDSESSION; on Linux the X server
        went away): the exit begins and the collector is stopped and the clean-up done
        before this returns, because the process may end at any moment after that. The
        window is left alone, as its display may be gone. Message thread. */
    void endSessionNow();

    //==============================================================================
    /** The fixed-size main window with the native title bar; its close button quits. */
    class MainWindow final : public juce::DocumentWindow
    {
    public:
        MainWindow (juce::String name, ProgramExit& exit);
        ~MainWindow() override;

        void closeButtonPressed() override;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
    };

private:
    void beginExit();

    // Declared first, so that it outlives the window and the collector it holds.
    ProgramExit programExit;
    std::optional<MainWindow> mainWindow;
    std::unique_ptr<SessionEnd> sessionEnd;
    std::unique_ptr<InstanceLock> instanceLock;
};

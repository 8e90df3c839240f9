#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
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
    std::optional<MainWindow> mainWindow;
};

#pragma once

#include "LogCollector.h"
#include "ui/FocusPlacer.h"
#include "ui/PressGuard.h"
#include "ui/StatusLog.h"
#include "ui/Spinner.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** The "Logging" tab: the instruction for the current step, the two buttons, the busy
    indicator and the growing log of status lines.

    The page decides nothing about the workflow. Its buttons post events to the
    collector, and everything it shows is set by the page updates the collector posts.
*/
class LoggingPage final : public juce::Component,
                          private juce::Timer
{
public:
    /** The page's collector lists the run's temporary items with the program's exit. */
    explicit LoggingPage (ProgramExit& exit, WorkflowActions actions = WorkflowActions::standard());
    ~LoggingPage() override;

    void resized() override;

    //==============================================================================
    // The operations that page updates call, on the message thread.
    void setInstruction (const juce::String& text);
    void setActionButton (const juce::String& caption, bool enabled);
    void setCloseButton (const juce::String& caption, bool enabled);
    void setSpinnerVisible (bool visible);
    void appendStatusLine (const juce::String& text);

    /** Counts 15 seconds down on the action button, disabled, then shows the caption enabled. */
    void startCountdown (const juce::String& caption);

    //==============================================================================
    /** Gives the keyboard focus to the control the screen asks for: the action button
        where it is enabled, else CLOSE where that is, else the busy indicator while it
        shows, else the log. */
    void focusWhatTheScreenAsksFor();

    std::unique_ptr<juce::ComponentTraverser> createFocusTraverser() override;
    void visibilityChanged() override;
    void focusOfChildComponentChanged (FocusChangeType cause) override;

private:
    friend struct LoggingPageProbe;

    void initComponents();
    void updateCountdownText();
    void timerCallback() override;
    void setButton (juce::Button& button, const juce::String& caption, bool enabled);
    void updateHeardInstruction();

    LogCollector collector;

    StatusLog statusLog;
    juce::TextButton actionButton;
    juce::TextButton closeButton;
    juce::Label instructionLabel;
    Spinner spinner;

    int countdownSeconds = 0;
    juce::String countdownCaption;

    // Against presses the user did not mean, and for what a screen reader hears and
    // where the keyboard focus goes after a screen change.
    PressGuard pressGuard;
    Announcer announcer { *this };
    FocusPlacer focusPlacer { *this, { &actionButton, &closeButton }, { &spinner, &statusLog }, announcer };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoggingPage)
};

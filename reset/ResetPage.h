#pragma once

#include "ui/FocusPlacer.h"
#include "ui/PressGuard.h"
#include "ui/StatusLog.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>
#include <optional>

/** The "Backup & Reset" tab: a fixed text explaining the operation, a button that runs
    it after a second, confirming click, a CLOSE button and a log of what happened.

    Everything runs on the message thread, inside the clicks and in resized(). After a
    successful backup the button reveals the backup folder and never runs the operation
    again; after a failure the next click asks for confirmation once more.
*/
class ResetPage final : public juce::Component
{
public:
    /** What the page does outside itself. */
    struct Actions
    {
        std::function<void()> quit;                          // CLOSE
        std::function<void (const juce::File&)> reveal;      // a click once the backup exists
    };

    /** CLOSE quits the application; the backup is revealed in the system's file manager. */
    ResetPage();

    /** The same page acting through other actions, so that what it asks for can be observed. */
    explicit ResetPage (Actions actionsToUse);

    ~ResetPage() override;

    void resized() override;

    /** Gives the keyboard focus to the operation's button (CLOSE where it is disabled). */
    void focusWhatTheScreenAsksFor();

    std::unique_ptr<juce::ComponentTraverser> createFocusTraverser() override;
    void visibilityChanged() override;
    void focusOfChildComponentChanged (FocusChangeType cause) override;

private:
    friend struct ResetPageProbe;

    //==============================================================================
    // Where the two-click confirmation stands.
    enum class Stage : int
    {
        idle  = 0,   // nothing asked yet, or the last attempt failed
        armed = 1,   // the first click asked for confirmation
        done  = 2    // backed up; backupFolder holds the backup
    };

    void initComponents();
    void actionButtonClicked();
    void appendStatusLine (const juce::String& line);
    void setActionCaption (const juce::String& caption);
    void setStage (Stage newStage);

    //==============================================================================
    // First, so that it outlives the buttons whose clicks call it.
    const Actions actions;

    juce::Label instructionLabel;
    juce::TextButton actionButton;
    juce::TextButton closeButton;
    StatusLog statusLog;

    Stage stage = Stage::idle;
    std::optional<juce::File> backupFolder;

    // Against presses the user did not mean: the confirming click counts only once the
    // double-click time has passed since the button asked for it.
    PressGuard pressGuard;

    // What a screen reader hears (the explanation, or what the stage asks for, once each
    // time the tab comes up; the lines, also those that came while the tab was hidden),
    // and the focus.
    Announcer announcer { *this };
    FocusPlacer focusPlacer { *this, { &actionButton, &closeButton }, { &statusLog }, announcer };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ResetPage)
};

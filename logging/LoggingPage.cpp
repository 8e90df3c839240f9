#include "LoggingPage.h"

#include "ui/ReadingOrder.h"

LoggingPage::LoggingPage (ProgramExit& exit, WorkflowActions actions)
    : collector (*this, exit, std::move (actions)),
      spinner (getLookAndFeel().findColour (juce::TextEditor::textColourId))
{
    initComponents();
}

LoggingPage::~LoggingPage() = default;

void LoggingPage::initComponents()
{
    // For a screen reader: the page is one group, named like its tab, whose controls it
    // lists in reading order (createFocusTraverser); each screen's instruction is told
    // once as it comes up, and what the page says waits while its tab is not chosen
    // (Announcer).
    setTitle ("Logging");
    setFocusContainerType (juce::Component::FocusContainerType::focusContainer);

    instructionLabel.setJustificationType (juce::Justification::topLeft);
    addAndMakeVisible (instructionLabel);

    // Tab goes through the buttons, then the log; Return and Space press a button.
    actionButton.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    actionButton.setExplicitFocusOrder (1);
    actionButton.onClick = [this]
    {
        if (pressGuard.accept (actionButton))
        {
            focusPlacer.userPressed();
            collector.postEvent (event::Action{});
        }
    };
    pressGuard.watch (actionButton);
    addAndMakeVisible (actionButton);

    closeButton.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    closeButton.setExplicitFocusOrder (2);
    closeButton.onClick = [this]
    {
        if (pressGuard.accept (closeButton))
        {
            focusPlacer.userPressed();
            collector.postEvent (event::Close{});
        }
    };
    pressGuard.watch (closeButton);
    pressGuard.watchKeysWithin (*this);
    addAndMakeVisible (closeButton);

    addChildComponent (spinner);

    statusLog.setColour (juce::TextEditor::textColourId, getLookAndFeel().findColour (juce::TextEditor::textColourId));
    statusLog.setMultiLine (true, true);
    statusLog.setLineSpacing (1.2f);
    statusLog.setExplicitFocusOrder (3);
    addAndMakeVisible (statusLog);
}

std::unique_ptr<juce::ComponentTraverser> LoggingPage::createFocusTraverser()
{
    return std::make_unique<ReadingOrder> (std::vector<juce::Component*> { &instructionLabel, &actionButton, &closeButton,
                                                                           &spinner, &statusLog });
}

void LoggingPage::focusWhatTheScreenAsksFor()
{
    focusPlacer.placeNow();
}

void LoggingPage::visibilityChanged()
{
    if (isVisible())
        announcer.pageShown();
}

void LoggingPage::focusOfChildComponentChanged (FocusChangeType)
{
    // The window gave the focus to a control here by itself (when it opened or was
    // activated, or the tab was chosen with the mouse): the reader has just said the
    // control; the instruction follows it.
    if (hasKeyboardFocus (true))
        announcer.tellSoon();

    pressGuard.pageFocusChanged();
}

void LoggingPage::resized()
{
    const auto gap = (float) getWidth() * 0.015625f;
    const auto margin = (int) gap;

    using Track = juce::Grid::TrackInfo;
    using Fr = juce::Grid::Fr;

    juce::Grid grid;
    grid.columnGap = juce::Grid::Px (gap);
    grid.rowGap = juce::Grid::Px (gap);
    grid.templateRows    = { Track (Fr (1)), Track (Fr (1)), Track (Fr (2)), Track (Fr (4)) };
    grid.templateColumns = { Track (Fr (3)), Track (Fr (1)) };

    grid.items = {
        juce::GridItem (instructionLabel).withArea (1, 1, 4, 2),
        juce::GridItem (statusLog).withArea (4, 1, 5, 3),
        juce::GridItem (actionButton).withArea (1, 2, 2, 3),
        juce::GridItem (closeButton).withArea (2, 2, 3, 3),
        juce::GridItem (spinner).withArea (3, 2, 4, 3),
    };

    const auto area = getLocalBounds();
    grid.performLayout (juce::Rectangle<int> (area.getX() + margin, area.getY() + margin,
                                              juce::jmax (0, area.getWidth() - 2 * margin),
                                              juce::jmax (0, area.getHeight() - 2 * margin)));

    instructionLabel.setFont (juce::Font ((float) getHeight() * 0.0625f));
    statusLog.setFont (juce::Font ((float) getHeight() * 0.03125f));
}

//==============================================================================
void LoggingPage::setInstruction (const juce::String& text)
{
    instructionLabel.setText (text, juce::dontSendNotification);
    announcer.setInstruction (text, Announcer::Told::asItComesUp);
}

void LoggingPage::updateHeardInstruction()
{
    // A busy screen keeps the instruction of the screen before it on the label, which
    // names a button that is now disabled: on return to the tab a reader hears what the
    // busy button says instead. Its status lines tell the rest.
    announcer.setInstruction (spinner.isBusy() ? actionButton.getButtonText() : instructionLabel.getText(),
                              Announcer::Told::onReturn);
}

void LoggingPage::setButton (juce::Button& button, const juce::String& caption, bool enabled)
{
    // A click that lands within the double-click time after the button changed was
    // aimed at what it showed before.
    if (caption != button.getButtonText() || (enabled && ! button.isEnabled()))
        pressGuard.captionChanged (button);

    if (! enabled)
        focusPlacer.beforeDisabling (button);

    setCaption (button, caption);
    button.setEnabled (enabled);
}

void LoggingPage::setActionButton (const juce::String& caption, bool enabled)
{
    // A screen's caption is the button's name again (a countdown fixed it).
    actionButton.setTitle ({});
    setButton (actionButton, caption, enabled);
    focusPlacer.screenChanged();

    if (spinner.isBusy())
        updateHeardInstruction();
}

void LoggingPage::setCloseButton (const juce::String& caption, bool enabled)
{
    setButton (closeButton, caption, enabled);
    focusPlacer.screenChanged();
}

void LoggingPage::setSpinnerVisible (bool visible)
{
    // The busy indicator takes the focus while it shows, where a native program puts it
    // while it works; the lines come as announcements meanwhile. No screen change comes
    // with its hiding: the next screen, which follows at once, moves the focus on.
    spinner.setBusy (visible);
    updateHeardInstruction();
}

void LoggingPage::appendStatusLine (const juce::String& text)
{
    statusLog.appendLine (text);

    // Read out once, for those who cannot see the log.
    announcer.statusLine (text);
}

void LoggingPage::startCountdown (const juce::String& caption)
{
    countdownSeconds = 15;
    countdownCaption = caption;

    // The caption changes every second; the button's accessible name (and so the
    // automation id that the framework builds from it) stays the caption it counts down
    // to. The countdown is told at its start and its end.
    auto* handler = actionButton.getAccessibilityHandler();
    const auto nameBefore = handler != nullptr ? handler->getTitle() : juce::String();
    actionButton.setTitle (caption);
    updateCountdownText();

    if (handler != nullptr && handler->getTitle() != nameBefore)
        handler->notifyAccessibilityEvent (juce::AccessibilityEvent::titleChanged);

    startTimer (1000);

    focusPlacer.screenChanged();
    announcer.statusLine (actionButton.getButtonText());
}

void LoggingPage::updateCountdownText()
{
    // Each second changes the caption, but the screen stays: the focus stays where it is.
    setButton (actionButton, countdownCaption + " (" + juce::String (countdownSeconds) + " sec)", false);
}

void LoggingPage::timerCallback()
{
    if (--countdownSeconds > 0)
    {
        updateCountdownText();
        return;
    }

    setButton (actionButton, countdownCaption, true);
    actionButton.setTitle ({});
    stopTimer();

    // The timer's own change: the focus moves to COLLECT only from where the page put
    // it, and the line is told once it has.
    focusPlacer.screenChanged();
    announcer.statusLine (countdownCaption + " available");
}

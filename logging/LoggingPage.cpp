#include "LoggingPage.h"

LoggingPage::LoggingPage (WorkflowActions actions)
    : collector (*this, std::move (actions)),
      spinner (getLookAndFeel().findColour (juce::TextEditor::textColourId))
{
    initComponents();
}

LoggingPage::~LoggingPage() = default;

void LoggingPage::initComponents()
{
    instructionLabel.setJustificationType (juce::Justification::topLeft);
    addAndMakeVisible (instructionLabel);

    actionButton.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    actionButton.onClick = [this] { collector.postEvent (event::Action{}); };
    addAndMakeVisible (actionButton);

    closeButton.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    closeButton.onClick = [this] { collector.postEvent (event::Close{}); };
    addAndMakeVisible (closeButton);

    addChildComponent (spinner);

    statusLog.setColour (juce::TextEditor::textColourId, getLookAndFeel().findColour (juce::TextEditor::textColourId));
    statusLog.setMultiLine (true, true);
    statusLog.setLineSpacing (1.2f);
    statusLog.setReadOnly (true);
    statusLog.setEnabled (false);
    addAndMakeVisible (statusLog);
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
}

void LoggingPage::setActionButton (const juce::String& caption, bool enabled)
{
    actionButton.setButtonText (caption);
    actionButton.setEnabled (enabled);
}

void LoggingPage::setCloseButton (const juce::String& caption, bool enabled)
{
    closeButton.setButtonText (caption);
    closeButton.setEnabled (enabled);
}

void LoggingPage::setSpinnerVisible (bool visible)
{
    spinner.setVisible (visible);
}

void LoggingPage::appendStatusLine (const juce::String& text)
{
    statusLog.moveCaretToEnd();
    statusLog.insertTextAtCaret (text);
    statusLog.insertTextAtCaret ("\n");
}

void LoggingPage::startCountdown (const juce::String& caption)
{
    countdownSeconds = 15;
    countdownCaption = caption;
    updateCountdownText();
    startTimer (1000);
}

void LoggingPage::updateCountdownText()
{
    actionButton.setButtonText (countdownCaption + " (" + juce::String (countdownSeconds) + " sec)");
    actionButton.setEnabled (false);
}

void LoggingPage::timerCallback()
{
    if (--countdownSeconds > 0)
    {
        updateCountdownText();
        return;
    }

    actionButton.setButtonText (countdownCaption);
    actionButton.setEnabled (true);
    stopTimer();
}

#include "ResetPage.h"

#include "BackupAndReset.h"
#include "ui/ReadingOrder.h"
#include "product/ProductLocations.h"
#include "platform/FileReveal.h"

namespace
{
    // Every caption and message of the page is composed from this one name.
    const juce::String operationName ("BACKUP & RESET");

    // Built once, before any page exists.
    const juce::String instructionText = "Press `" + operationName + "` to back up the "
                                         + juce::String (productName)
                                         + " configurations before it is reset.\n\n";

    // The label keeps the explanation whatever the stage; a reader who comes back to the
    // tab hears what the button asks for now.
    const juce::String armedInstruction = "Press `" + operationName + " (confirm?)` to confirm " + operationName;
    const juce::String doneInstruction = operationName + " done\n\nPress `SEE BACKUP` to show the backup";
}

//==============================================================================
ResetPage::ResetPage()
    : ResetPage (Actions { [] { juce::JUCEApplicationBase::quit(); },
                           [] (const juce::File& file) { FileReveal::revealFile (file); } })
{
}

ResetPage::ResetPage (Actions actionsToUse)
    : actions (std::move (actionsToUse))
{
    initComponents();
}

ResetPage::~ResetPage() = default;

void ResetPage::initComponents()
{
    // For a screen reader: one group named like its tab, with its controls in reading
    // order (createFocusTraverser); the explanation is told once as the tab comes up.
    setTitle ("Backup & Reset");
    announcer.setInstruction (instructionText, Announcer::Told::asItComesUp);
    setFocusContainerType (juce::Component::FocusContainerType::focusContainer);

    instructionLabel.setText (instructionText, juce::dontSendNotification);
    instructionLabel.setJustificationType (juce::Justification::topLeft);
    addAndMakeVisible (instructionLabel);

    actionButton.setButtonText (operationName);
    actionButton.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    actionButton.setExplicitFocusOrder (1);
    actionButton.onClick = [this]
    {
        if (pressGuard.accept (actionButton))
            actionButtonClicked();
    };
    pressGuard.watch (actionButton);
    addAndMakeVisible (actionButton);

    closeButton.setButtonText ("CLOSE");
    closeButton.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    closeButton.setExplicitFocusOrder (2);
    closeButton.onClick = [this]
    {
        if (pressGuard.accept (closeButton) && actions.quit != nullptr)
            actions.quit();
    };
    pressGuard.watch (closeButton);
    pressGuard.watchKeysWithin (*this);
    addAndMakeVisible (closeButton);

    // Fixed on the editor itself, so that the disabled editor keeps the normal text colour.
    statusLog.setColour (juce::TextEditor::textColourId, findColour (juce::TextEditor::textColourId));
    statusLog.setMultiLine (true);
    statusLog.setLineSpacing (1.2f);

    // The log sits left of the buttons; Tab still meets the buttons first.
    statusLog.setExplicitFocusOrder (3);
    addAndMakeVisible (statusLog);
}

std::unique_ptr<juce::ComponentTraverser> ResetPage::createFocusTraverser()
{
    return std::make_unique<ReadingOrder> (std::vector<juce::Component*> { &instructionLabel, &actionButton,
                                                                           &closeButton, &statusLog });
}

void ResetPage::focusWhatTheScreenAsksFor()
{
    focusPlacer.placeNow();
}

void ResetPage::visibilityChanged()
{
    if (isVisible())
        announcer.pageShown();
}

void ResetPage::focusOfChildComponentChanged (FocusChangeType)
{
    // The focus came here by other means than the focus placer: the reader has just said
    // the control; the explanation follows it.
    if (hasKeyboardFocus (true))
        announcer.tellSoon();

    pressGuard.pageFocusChanged();
}

void ResetPage::setStage (Stage newStage)
{
    stage = newStage;

    // Told on return only: the lines of the click that moved the stage say it now.
    announcer.setInstruction (stage == Stage::armed ? armedInstruction
                                                    : stage == Stage::done ? doneInstruction : instructionText,
                              Announcer::Told::onReturn);
}

void ResetPage::setActionCaption (const juce::String& caption)
{
    if (caption != actionButton.getButtonText())
        pressGuard.captionChanged (actionButton);

    setCaption (actionButton, caption);
}

//==============================================================================
void ResetPage::resized()
{
    using Track = juce::Grid::TrackInfo;
    using Fr = juce::Grid::Fr;

    const auto gap = (float) getWidth() * 0.015625f;

    juce::Grid grid;
    grid.columnGap = juce::Grid::Px (gap);
    grid.rowGap = juce::Grid::Px (gap);
    grid.templateRows = { Track (Fr (6)), Track (Fr (1)), Track (Fr (1)) };
    grid.templateColumns = { Track (Fr (3)), Track (Fr (1)) };

    grid.items = { juce::GridItem (instructionLabel).withArea (1, 1, 2, 3),
                   juce::GridItem (actionButton).withArea (2, 2, 3, 3),
                   juce::GridItem (closeButton).withArea (3, 2, 4, 3),
                   juce::GridItem (statusLog).withArea (2, 1, 4, 2) };

    // Rectangle::reduced floors the width and height at 0.
    grid.performLayout (getLocalBounds().reduced ((int) gap));

    instructionLabel.setFont (juce::Font ((float) getHeight() * 0.0625f));

    // Only text inserted from now on takes this font; earlier lines keep theirs.
    statusLog.setFont (juce::Font ((float) getHeight() * 0.03125f));
}

//==============================================================================
void ResetPage::actionButtonClicked()
{
    switch (stage)
    {
        case Stage::idle:
            setActionCaption (operationName + " (confirm?)");
            appendStatusLine ("Ready to " + operationName);
            appendStatusLine ("Please click again to confirm " + operationName);
            setStage (Stage::armed);
            break;

        case Stage::armed:
            // Synchronous: the page shows nothing until the rename returns.
            backupFolder = backupAndResetSettings();

            if (backupFolder.has_value())
            {
                setActionCaption ("SEE BACKUP");
                appendStatusLine (operationName + " done");
                setStage (Stage::done);
            }
            else
            {
                setActionCaption (operationName);
                appendStatusLine ("Failed to " + operationName);
                setStage (Stage::idle);
            }
            break;

        case Stage::done:
            // A failure to show it is silent; the page stays done.
            if (actions.reveal != nullptr)
                actions.reveal (*backupFolder);
            break;
    }
}

void ResetPage::appendStatusLine (const juce::String& line)
{
    statusLog.appendLine (line);

    // Read out once: the arming and the outcome reach those who cannot see the log.
    announcer.statusLine (line);
}

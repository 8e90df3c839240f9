/*
 * Gives tests a view of one logging page: its texts and states are read afresh from the page's own
 * widgets on each call, and the widgets and collector are handed out by reference so a test can
 * act on them. Nothing is cached, so a reading taken after a click or tick shows the page as it
 * then is.
 */
#pragma once

#include "logging/LoggingPage.h"

/** Reads what the logging page shows, and reaches its collector, for the tests. */
struct LoggingPageInspector
{
    /* Not owned: the page must outlive this object and each reference it returns. */
    LoggingPage& page;

    juce::String instruction() const      { return page.instructionLabel.getText(); }
    juce::String actionCaption() const    { return page.actionButton.getButtonText(); }
    bool actionEnabled() const            { return page.actionButton.isEnabled(); }
    juce::String closeCaption() const     { return page.closeButton.getButtonText(); }
    bool closeEnabled() const             { return page.closeButton.isEnabled(); }
    bool spinnerVisible() const           { return page.spinner.isVisible(); }
    juce::String log() const              { return page.statusLog.getText(); }
    juce::StringArray logLines() const
    {
        auto lines = juce::StringArray::fromLines (log());

        /* Text ending in a newline splits into a last empty entry: "a\nb\n" gives "a", "b", "",
           and two lines remain. */
        if (! lines.isEmpty() && lines[lines.size() - 1].isEmpty())
            lines.remove (lines.size() - 1);

        return lines;
    }

    juce::Button& actionButton()          { return page.actionButton; }
    juce::Button& closeButton()           { return page.closeButton; }
    juce::Label& instructionLabel()       { return page.instructionLabel; }
    juce::TextEditor& statusLog()         { return page.statusLog; }
    juce::Component& spinner()            { return page.spinner; }
    LogCollector& collector()             { return page.collector; }

    /* Runs the timer callback directly, so a test need not wait for the interval. */
    void tickCountdown()                  { page.timerCallback(); }
    bool countdownRunning() const         { return page.isTimerRunning(); }
};

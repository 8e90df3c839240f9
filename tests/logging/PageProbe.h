#pragma once

#include "common/Sandbox.h"
#include "logging/LoggingPage.h"

#include <gtest/gtest.h>
#include <optional>

/** Reads what the logging page shows, and reaches its collector, for the tests. */
struct LoggingPageProbe
{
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
    PressTiming& pressTiming()            { return page.pressGuard.timing(); }
    Announcer& announcer()                { return page.announcer; }

    void tickCountdown()                  { page.timerCallback(); }
    bool countdownRunning() const         { return page.isTimerRunning(); }
};

/** A logging page opened by the test with the actions it chooses; it closes with the test. */
class OpenLoggingPage : public testing::Test
{
protected:
    ProgramExit exit;   // as the application owns it; it outlives the page
    PressTiming* timing = nullptr;   // the page's own
    std::unique_ptr<LoggingPage> page;
    std::unique_ptr<LoggingPageProbe> view;

    /** Opens the page and waits for its first screen. Its presses stand for separate
        clicks of a user, so none falls within a double-click time. */
    void open (WorkflowActions actions)
    {
        page = std::make_unique<LoggingPage> (exit, std::move (actions));
        view = std::make_unique<LoggingPageProbe> (LoggingPageProbe { *page });
        timing = &view->pressTiming();
        timing->setDoubleClickTime (0);
        ASSERT_TRUE (waitForCaption ("NEXT"));
    }

    void TearDown() override
    {
        timing = nullptr;
        view.reset();
        page.reset();
    }

    bool waitForCaption (const juce::String& caption, int timeoutMs = 30000)
    {
        return sandbox::pumpUntil ([&] { return view->actionCaption() == caption; }, timeoutMs);
    }
};

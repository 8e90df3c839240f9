#pragma once

#include "PageInspector.h"
#include "common/Sandbox.h"
#include "platform/Registry.h"

#include <map>

#include <gtest/gtest.h>

/** A logging page with the real work steps; only quitting and revealing are recorded
    instead of done, since a test has no application to quit and no file manager. */
class RealWorkflow : public testing::Test
{
protected:
    std::atomic<int> quits { 0 };
    std::unique_ptr<LoggingPage> page;
    std::unique_ptr<LoggingPageInspector> view;

    void start()
    {
        auto a = WorkflowActions::standard();
        a.quit = [this] { ++quits; };
        a.reveal = [] (const juce::File&) {};

        page = std::make_unique<LoggingPage> (a);
        view = std::make_unique<LoggingPageInspector> (LoggingPageInspector { *page });
        ASSERT_TRUE (waitForCaption ("NEXT"));
    }

    void TearDown() override
    {
        view.reset();
        page.reset();
    }

    bool waitForCaption (const juce::String& caption, int timeoutMs = 30000)
    {
        return sandbox::pumpUntil ([&] { return view->actionCaption() == caption; }, timeoutMs);
    }

    /** NEXT, then ENABLE LOGGING; waits for the step's outcome screen. */
    bool enableLogging()
    {
        view->actionButton().triggerClick();

        if (! waitForCaption ("ENABLE LOGGING"))
            return false;

        view->actionButton().triggerClick();
        return sandbox::pumpUntil ([&] { return view->actionCaption() == "COLLECT (15 sec)"
                                             || view->actionCaption() == "RETRY"; }, 30000);
    }

    /** What the log holds after its first line. */
    juce::StringArray linesAfterStart() const
    {
        auto lines = view->logLines();
        lines.remove (0);
        return lines;
    }

    /** The values of the product's crash-dump key, by name. */
    static std::map<juce::String, Registry::Value> crashDumpValues();
};

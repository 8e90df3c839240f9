#pragma once

#include "PageProbe.h"
#include "common/Sandbox.h"
#include "platform/Registry.h"

#include <map>

#include <gtest/gtest.h>

/** A logging page with the real work steps; only quitting and revealing are recorded
    instead of done, since a test has no application to quit and no file manager. */
class RealWorkflow : public OpenLoggingPage
{
protected:
    std::atomic<int> quits { 0 };

    /** The app's own actions, but for quitting and revealing. */
    WorkflowActions actions()
    {
        auto a = WorkflowActions::standard();
        a.quit = [this] { ++quits; };
        a.reveal = [] (const juce::File&) {};
        return a;
    }

    void start()  { open (actions()); }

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

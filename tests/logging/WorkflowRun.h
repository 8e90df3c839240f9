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
    // Counted once they have come back to the message thread.
    std::shared_ptr<int> quits = std::make_shared<int> (0);

    /** The app's own actions, but for quitting and revealing. */
    WorkflowActions actions()
    {
        auto a = WorkflowActions::standard();
        a.quit = [q = quits] { juce::MessageManager::callAsync ([q] { ++*q; }); };
        a.reveal = [] (const juce::File&) {};
        return a;
    }

    /** Asks the run to close (on every screen but a busy one, it quits) and waits until
        that has come back to the message thread. The collector takes an event only once
        the state it is in has been entered, and the page's updates run in the order they
        were posted: the work of the screen shown now (a finished run's clean-up and its
        lines) is then done and shown. */
    bool closeAndWaitForIt()
    {
        const auto before = *quits;
        view->collector().postEvent (event::Close{});
        return sandbox::pumpUntil ([&] { return *quits > before; }, 60000);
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

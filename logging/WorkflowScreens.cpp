/*
 * Builds the changes that show each workflow step on the page. Calling a function here touches
 * nothing: it returns an update that acts only when it is run with the page, so captions and texts
 * are captured by value. A busy screen leaves the earlier instruction and its spinner in place, so
 * hideSpinner has to run before the next screen.
 */
#include "WorkflowScreens.h"

#include "LoggingPage.h"

namespace screens
{

namespace
{
    PageUpdate busy (const juce::String& caption)
    {
        // The spinner first, so that the focus goes straight to it as the buttons are
        // disabled, not to the log on the way.
        return [caption] (LoggingPage& p)
        {
            p.setSpinnerVisible (true);
            // With the spinner already busy, this also makes the new caption, such as "EXPORTING
            // ...", what a screen reader hears on return to the tab.
            p.setActionButton (caption, false);
            p.setCloseButton ("CLOSE", false);
        };
    }
}

PageUpdate showInfo()
{
    return [] (LoggingPage& p)
    {
        p.setInstruction ("Please CLOSE all ZAVO applications & plugins\n\n"
                          "Make sure all ZAVO applications & plugins are CLOSED, and press `NEXT` to continue\n\n");
        p.setActionButton ("NEXT", true);
        p.setCloseButton ("CLOSE", true);
        p.appendStatusLine ("ZAVO Kelvane initialized");
    };
}

PageUpdate beforeEnableLog()
{
    return [] (LoggingPage& p)
    {
        p.setInstruction ("Make sure all ZAVO applications & plugins are CLOSED\n\n"
                          "Press `ENABLE LOGGING` to allow ZAVO to record logs\n\n");
        p.setActionButton ("ENABLE LOGGING", true);
        p.setCloseButton ("CLOSE", true);
    };
}

PageUpdate enableLog()    { return busy ("ENABLING ..."); }
PageUpdate collectInfo()  { return busy ("COLLECTING ..."); }
PageUpdate exportZip()    { return busy ("EXPORTING ..."); }

PageUpdate runZavo()
{
    return [] (LoggingPage& p)
    {
        p.setInstruction ("Run the ZAVO app / plugins\n\n"
                          "Reproduce the steps that cause the issue\n\n"
                          "After the issue occurs, press `COLLECT` to start gathering logs\n\n");
        // Takes the place of setActionButton: the button starts disabled as "COLLECT (15 sec)" and
        // is enabled at the fifteenth tick, while CLOSE works throughout.
        p.startCountdown ("COLLECT");
        p.setCloseButton ("CLOSE", true);
        p.appendStatusLine ("\nPlease run ZAVO until issues occur");
    };
}

PageUpdate finish()
{
    return [] (LoggingPage& p)
    {
        p.setInstruction ("Please send the zip file to Corvantis\n\n");
        // The button posts the same event whatever its caption, so a new caption here does not
        // change what a press does.
        p.setActionButton ("SEE ZIP FILE", true);
        p.setCloseButton ("CLOSE", true);
    };
}

PageUpdate fail()
{
    return [] (LoggingPage& p)
    {
        p.setInstruction ("Something failed\n\nPress `RETRY` to start again\n\n");
        p.setActionButton ("RETRY", true);
        p.setCloseButton ("CLOSE", true);
        p.appendStatusLine ("Failure encountered");
    };
}

PageUpdate hideSpinner()
{
    // Both buttons stay disabled after this; the screen that follows enables them.
    return [] (LoggingPage& p) { p.setSpinnerVisible (false); };
}

PageUpdate statusLine (const juce::String& text)
{
    return [text] (LoggingPage& p) { p.appendStatusLine (text); };
}

} // namespace screens

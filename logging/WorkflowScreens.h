#pragma once

#include "LogCollector.h"

/*  What the logging page shows at each step of the workflow, as page updates. A screen
    sets only what it names; everything else keeps what earlier updates left.
*/
namespace screens
{
    PageUpdate showInfo();
    PageUpdate beforeEnableLog();
    PageUpdate enableLog();
    PageUpdate runZavo();
    PageUpdate collectInfo();
    PageUpdate exportZip();
    PageUpdate finish();
    PageUpdate fail();

    /** What a busy state's leave posts. */
    PageUpdate hideSpinner();

    /** One line appended to the log; the text is copied into the update. */
    PageUpdate statusLine (const juce::String& text);
}

#pragma once

#include "ui/Announcements.h"
#include "common/Sandbox.h"

/*  Listening to a page's announcer in a test, with a positive control. A marker line told
    behind everything the announcer holds comes out after all of it: once the marker is
    heard, the page has told everything it had to tell by then (an instruction that the
    window cannot hear yet stays kept, as it would for a reader), and a check that nothing
    more was told judges what the page did, not how fast the machine is.
*/
namespace heard
{
    /** A line no page says. */
    inline const juce::String marker ("(the marker: everything before it was told)");

    /** A receiver that counts the marker and hands everything else to record. */
    inline Announcer::Receiver countingTheMarker (int& markersHeard, Announcer::Receiver record)
    {
        return [&markersHeard, record = std::move (record)] (announcements::Kind kind, const juce::String& text)
        {
            if (text == marker)
                ++markersHeard;
            else
                record (kind, text);
        };
    }

    /** Tells the marker behind what the announcer holds now (through a receiver made by
        countingTheMarker) and runs the message loop until it is heard. False when it is
        not: the page is hidden, or a focus move it asked for never came. */
    inline bool allTold (Announcer& announcer, const int& markersHeard, int timeoutMs = 30000)
    {
        const auto before = markersHeard;
        announcer.statusLine (marker);
        return sandbox::pumpUntil ([&] { return markersHeard > before; }, timeoutMs);
    }
}

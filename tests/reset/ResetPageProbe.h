#pragma once

#include "reset/ResetPage.h"

/** Reaches what the reset page keeps for itself and a test sets: the clock and double-click
    time of its press guard, and its announcer. */
struct ResetPageProbe
{
    ResetPage& page;

    PressTiming& pressTiming()   { return page.pressGuard.timing(); }
    Announcer& announcer()       { return page.announcer; }
};

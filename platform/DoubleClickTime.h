#pragma once

/** The time within which a second click belongs to the first. */
namespace DoubleClickTime
{
    /** In milliseconds: the user's setting on Windows, the framework's value elsewhere. */
    int system();
}

#pragma once

#include <juce_core/juce_core.h>

/** The user's folders that the product keeps its files in, as this platform names them.

    On Windows these are the shell folders of the current user. Elsewhere they are the
    nearest equivalents, all derived from the user's home folder and the XDG variables,
    so that a process started with another HOME sees another set of folders.
*/
namespace UserFolders
{
    /** The documents folder (Windows: CSIDL_PERSONAL; Linux: the XDG documents folder). */
    juce::File documents();

    /** The roaming application-data folder (Windows: CSIDL_APPDATA; Linux: ~/.config). */
    juce::File roamingAppData();

    /** The local application-data folder (Windows: CSIDL_LOCAL_APPDATA; Linux: $XDG_DATA_HOME, else ~/.local/share). */
    juce::File localAppData();

    /** The user's profile folder (Windows: CSIDL_PROFILE; Linux: the home folder). */
    juce::File profile();

    /** The product's fixed log folder: C:\cvlog on Windows, ~/cvlog elsewhere.

        Elsewhere it stays inside the user's home folder rather than in a shared,
        world-writable place, where another user could put a link in its place.
    */
    juce::File rootLogFolder();
}

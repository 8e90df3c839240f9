#pragma once

#include <juce_core/juce_core.h>

/** Shows a file, or a folder, selected in the desktop's file manager.

    On Windows this is juce::File::revealToUser, run on the message thread. Elsewhere JUCE's version hands the
    parent folder's path to a shell in double quotes, so a folder name holding "$(...)"
    or a backquote would run as a command; here every program runs with its arguments
    and no shell. The file manager is first asked through the freedesktop
    org.freedesktop.FileManager1.ShowItems call (with dbus-send), which selects the file;
    where that fails (no dbus-send, no file manager answering) the parent folder is
    opened with xdg-open.
*/
namespace FileReveal
{
    /** Starts showing the file on a background thread of its own and returns at once,
        so that neither the message thread nor the collector thread waits for the
        desktop. Failures are silent.
    */
    void revealFile (const juce::File& file);

    /** Which way revealFileAndWait went. */
    enum class Outcome
    {
        shownSelected,   // the file manager accepted the ShowItems call
        openedFolder,    // ShowItems failed; xdg-open was run on the parent folder
        failed           // neither could be run
    };

    /** What revealFile does, on the calling thread; it waits for the programs it runs
        (at most a few seconds each). For tests and diagnostics.
    */
    Outcome revealFileAndWait (const juce::File& file);

    /** The file's "file://" URI, each byte of its UTF-8 path outside the unreserved
        characters and "/" percent-encoded, commas included: dbus-send splits an
        array argument at commas.
    */
    juce::String fileUri (const juce::File& file);
}

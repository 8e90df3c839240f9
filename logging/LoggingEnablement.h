#pragma once

#include "TemporaryFiles.h"

#include <juce_core/juce_core.h>
#include <optional>
#include <vector>

/*  Switching on the product's two diagnostic sources: its own debug log (a switch file
    and the drive-root log folder) and Windows' local crash dumps for its executable.
*/

/** The switch file's exact content (written with CR LF line ends: 38 bytes). */
constexpr const char* debugJsonText = "\n{\n    \"DEBUG_LOG_ENABLE\": true\n}\n";

/** Writes "debug.json" into the product's documents folder, creating the folder (and any
    missing folder above it) if needed. The folders it made are appended to createdFolders,
    the innermost first; when the write fails, those that are still empty are removed again.
*/
std::optional<juce::File> writeDebugJson (std::vector<juce::File>* createdFolders = nullptr);

/** Writes the switch file and makes sure the root log folder exists; returns what now exists
    and is to be removed at the end: the switch file, then the log folder with its content,
    then the folders that were made for the switch file (folderIfEmpty, the innermost first,
    so that each is empty by the time it is looked at). A folder that was there before is
    not listed. Empty when the switch file could not be written. */
std::vector<TemporaryFiles::Item> enableDebugLogging();

/** Writes the three crash-dump settings of the product's executable, and notes whether
    their parent key, Windows Error Reporting's LocalDumps, had to be created for them. */
bool enableCrashDumps();

/** Deletes the product's crash-dump key; then also LocalDumps, where an enableCrashDumps
    of this process created it and it is now empty (no values, no sub-keys). A LocalDumps
    that was there before is never touched. True when the product's key was deleted. */
bool disableCrashDumps();

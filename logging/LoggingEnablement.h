#pragma once

#include "lifetime/TemporaryFiles.h"

#include <juce_core/juce_core.h>
#include <optional>
#include <vector>

/*  Switching on the product's two diagnostic sources: its own debug log (a switch file
    and the drive-root log folder) and Windows' local crash dumps for its executable.
*/

/** The switch file's exact content (written with CR LF line ends: 38 bytes). */
constexpr const char* debugJsonText = "\n{\n    \"DEBUG_LOG_ENABLE\": true\n}\n";

/** The folders a run works in, each held by its identity (with the folder above it) from
    the first look, at ENABLE LOGGING, to the clean-up: every later use goes through them. */
struct HeldFolders
{
    LinkSafe::Root rootLog, productDocuments, makerDocuments;
};

/** Writes "debug.json" into the product's documents folder, creating the folder (and any
    missing folder above it) if needed. Where temporary is given, each folder it makes
    (folderIfEmpty, the innermost first) and then the switch file are listed there before
    they are made, and dropped again when making them failed; folders made for a write
    that failed are removed again while they are empty. held (when given) gets the product
    and maker documents folders as they were written in.
*/
std::optional<juce::File> writeDebugJson (TemporaryFiles* temporary = nullptr, HeldFolders* held = nullptr);

/** Writes the switch file and makes sure the root log folder exists, listing in temporary
    each item before it is made: the switch file and the folders made for it (see
    writeDebugJson), then the log folder with its content. A log folder that was there
    before is not listed: it stays with everything in it. False when the switch file could
    not be written; the log folder is then not touched. held (when given) gets the folders
    it worked in, the log folder among them, for the rest of the run to use. */
bool enableDebugLogging (TemporaryFiles& temporary, HeldFolders* held = nullptr);

/** What Windows Error Reporting's LocalDumps, the parent of the product's crash-dump key,
    held when a run first opened it: whether it may go with the product's key. Each run
    keeps its own, from its first enableCrashDumps to its disableCrashDumps. */
enum class LocalDumpsNote { notLooked, onlyOurs, someoneElses };

/** Writes the three crash-dump settings of the product's executable. The first time in a
    run (note not looked yet), it notes what LocalDumps holds before anything is written. */
bool enableCrashDumps (LocalDumpsNote& note);

/** Deletes the product's crash-dump key; then also LocalDumps, where the note says it was
    missing or held nothing but the product's key when the run first opened it, and it is
    now empty (no values, no sub-keys). A LocalDumps that held anything else then is never
    touched. True when the product's key was deleted; the note is then not looked yet again. */
bool disableCrashDumps (LocalDumpsNote& note);

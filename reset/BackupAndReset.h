#pragma once

#include <juce_core/juce_core.h>
#include <optional>

/** Backs up and resets the product's configuration in one step: renames the product's
    documents folder to a sibling named after it with "_BACKUP_" and the current
    timestamp, so that the product starts from a clean configuration while the former
    one is kept whole in the backup.

    Returns the backup folder, or nothing when the folder is missing or the rename was
    refused; in that case nothing has changed. Nothing is copied, written or deleted, and
    an entry that already stands at the backup name is never replaced.
*/
std::optional<juce::File> backupAndResetSettings();

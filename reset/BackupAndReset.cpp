#include "BackupAndReset.h"

#include "product/ProductLocations.h"

#include "platform/LinkSafeFiles.h"

std::optional<juce::File> backupAndResetSettings()
{
    const auto& folder = productDocumentsFolder;

    // Without the folder there is nothing to back up; not even the time is taken.
    if (! folder.exists())
        return std::nullopt;

    const auto backup = folder.getParentDirectory()
                              .getChildFile (folder.getFileName() + "_BACKUP_" + currentTimestamp());

    // Both share one parent, so this is a rename of the whole folder: it happens
    // entirely or not at all, and the folder keeps its content if it is refused. Only the
    // folder that was checked is renamed, never a link in its place, and nothing that
    // already stands at the backup's name (even a dangling link) is replaced.
    if (! LinkSafe::renameFolder (folder, backup))
        return std::nullopt;

    return backup;
}

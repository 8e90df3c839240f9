#include "BackupAndReset.h"

#include "logging/ProductLocations.h"

#if JUCE_WINDOWS
 #ifndef NOMINMAX
  #define NOMINMAX
 #endif
 #ifndef WIN32_LEAN_AND_MEAN
  #define WIN32_LEAN_AND_MEAN
 #endif
 #include <windows.h>
#else
 #include <cerrno>
 #include <cstdio>
 #include <fcntl.h>
 #include <sys/stat.h>
 #include <unistd.h>
 #if JUCE_LINUX || JUCE_ANDROID
  #include <sys/syscall.h>
 #endif
#endif

namespace
{

#if ! JUCE_WINDOWS
/*  Used only where the file system cannot rename without replacing. Between the look
    and the rename another process could create the target, and rename(2) would then
    replace an empty folder there; the no-replace calls below have no such gap.
*/
bool renameIfTargetIsFree (const char* source, const char* target)
{
    struct stat info;

    if (::lstat (target, &info) == 0 || errno != ENOENT)
        return false;

    return ::rename (source, target) == 0;
}
#endif

/*  Renames source to target in one step, failing when anything, even a dangling link,
    already stands at target. juce::File::moveFileTo deletes what is at the destination
    first, which would lose a file that happened to carry the backup's name.
*/
bool renameWithoutReplacing (const juce::File& source, const juce::File& target)
{
   #if JUCE_WINDOWS
    // Without MOVEFILE_REPLACE_EXISTING the move fails on an existing target, and
    // without MOVEFILE_COPY_ALLOWED it is a rename, never a copy and delete.
    return ::MoveFileExW (source.getFullPathName().toWideCharPointer(),
                          target.getFullPathName().toWideCharPointer(),
                          0) != 0;
   #else
    const auto sourceName = source.getFullPathName();
    const auto targetName = target.getFullPathName();
    const auto sourcePath = sourceName.toRawUTF8();
    const auto targetPath = targetName.toRawUTF8();

    #if JUCE_MAC
     if (::renamex_np (sourcePath, targetPath, RENAME_EXCL) == 0)
         return true;

     if (errno != ENOTSUP)
         return false;
    #elif defined (RENAME_NOREPLACE)
     if (::renameat2 (AT_FDCWD, sourcePath, AT_FDCWD, targetPath, RENAME_NOREPLACE) == 0)
         return true;

     // EINVAL: this file system has no no-replace rename; ENOSYS: nor has the kernel.
     if (errno != EINVAL && errno != ENOSYS)
         return false;
    #elif defined (SYS_renameat2)
     // A C library older than the call itself: reach the kernel directly (flag 1 is RENAME_NOREPLACE).
     if (::syscall (SYS_renameat2, AT_FDCWD, sourcePath, AT_FDCWD, targetPath, 1u) == 0)
         return true;

     if (errno != EINVAL && errno != ENOSYS)
         return false;
    #endif

    return renameIfTargetIsFree (sourcePath, targetPath);
   #endif
}

} // namespace

std::optional<juce::File> backupAndResetSettings()
{
    const auto& folder = productDocumentsFolder;

    // Without the folder there is nothing to back up; not even the time is taken.
    if (! folder.exists())
        return std::nullopt;

    const auto backup = folder.getParentDirectory()
                              .getChildFile (folder.getFileName() + "_BACKUP_" + currentTimestamp());

    // Both share one parent, so this is a rename of the whole folder: it happens
    // entirely or not at all, and the folder keeps its content if it is refused.
    if (! renameWithoutReplacing (folder, backup))
        return std::nullopt;

    return backup;
}

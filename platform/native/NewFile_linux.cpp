/*
 * Creates a file, writes it at explicit offsets and moves it to its final name without replacing
 * what is there. create fills the handle that writeAt and commit use; commit syncs, closes and
 * then moves, so the handle is spent even if the move fails. Functions that return int give 0 or
 * an errno value.
 */
#include "platform/NewFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace NewFile
{

namespace
{
    // EEXIST means the target name is taken, whichever way is used.
    int moveWithoutReplacing (const char* from, const char* to)
    {
       #if defined (SYS_renameat2)
        constexpr unsigned int renameNoReplace = 1;   // RENAME_NOREPLACE

        if (syscall (SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, renameNoReplace) == 0)
            return 0;

        // Anything but "not supported here" is the real answer.
        if (errno != EINVAL && errno != ENOSYS)
            return errno;
       #endif

        // A hard link is refused when the name exists; then the temporary name goes.
        if (::link (from, to) != 0)
            return errno;

        ::unlink (from);
        return 0;
    }

    void syncFolder (const juce::File& folder)
    {
        const auto dir = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

        if (dir >= 0)
        {
            ::fsync (dir);
            ::close (dir);
        }
    }
}

bool nameTaken (const juce::File& file)
{
    // lstat does not follow links, so a dangling symbolic link counts as taken too.
    struct stat info;
    return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0;
}

int create (const juce::File& file, Handle& handle)
{
    const auto fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);

    if (fd < 0)
        return errno;

    handle.value = fd;
    return 0;
}

bool isNameTakenError (int error) noexcept
{
    return error == EEXIST;
}

int writeAt (Handle handle, int64_t offset, const void* data, size_t size)
{
    auto* bytes = static_cast<const uint8_t*> (data);

    while (size > 0)
    {
        // pwrite may write less than asked: of 100 bytes, a result of 60 leaves 40 for offset +
        // 60.
        const auto result = ::pwrite ((int) handle.value, bytes, size, (off_t) offset);

        if (result < 0)
        {
            if (errno == EINTR)
                continue;

            return errno;
        }

        // Without progress the loop would never end.
        if (result == 0)
            return EIO;

        bytes += result;
        size -= (size_t) result;
        offset += (int64_t) result;
    }

    return 0;
}

int commit (Handle& handle, const juce::File& file, const juce::File& target)
{
    // The data must be on disk before the name points at it, or a crash could leave a
    // complete-looking archive with holes.
    if (::fsync ((int) handle.value) != 0)
        return errno;

    const auto closed = ::close ((int) handle.value);
    // Cleared before the result is checked: Linux frees the descriptor even when close fails, and
    // its number may be reused.
    handle.value = -1;

    if (closed != 0)
        return errno;

    if (const auto error = moveWithoutReplacing (file.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()))
        return error;

    // Makes the new folder entry durable; a failure goes unreported, as the move is already done.
    syncFolder (target.getParentDirectory());
    return 0;
}

void close (Handle& handle)
{
    if (handle.isValid())
        ::close ((int) handle.value);

    handle.value = -1;
}

void remove (const juce::File& file)
{
    ::unlink (file.getFullPathName().toRawUTF8());
}

} // namespace NewFile

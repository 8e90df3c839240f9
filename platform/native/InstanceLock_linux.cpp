#include "platform/InstanceLock.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    /** The folder below the home folder that holds the lock where the runtime folder cannot. */
    constexpr const char* ownFolderName = ".kelvane-runtime";

    /** A folder of this user's that nobody else may write in or list: ours, mode 0700. */
    bool isPrivateFolder (int folder)
    {
        struct stat status {};
        return ::fstat (folder, &status) == 0 && S_ISDIR (status.st_mode)
                 && status.st_uid == ::geteuid() && (status.st_mode & 07777) == 0700;
    }

    /** The user's runtime folder: the system hands it over by path, and what was opened is judged. */
    int openRuntimeFolder()
    {
        const auto* path = std::getenv ("XDG_RUNTIME_DIR");

        if (path == nullptr || path[0] != '/')
            return -1;

        const auto folder = ::open (path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);

        if (folder >= 0 && ! isPrivateFolder (folder))
        {
            ::close (folder);
            return -1;
        }

        return folder;
    }

    /** Our own folder in the home folder, made where missing; a link at its name is not followed. */
    int openOwnFolder()
    {
        const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName();
        const auto homeFolder = ::open (home.toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

        if (homeFolder < 0)
            return -1;

        ::mkdirat (homeFolder, ownFolderName, 0700);
        const auto folder = ::openat (homeFolder, ownFolderName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close (homeFolder);

        if (folder >= 0 && ! isPrivateFolder (folder))
        {
            ::close (folder);
            return -1;
        }

        return folder;
    }
}

InstanceLock::InstanceLock (const juce::String& programName)
{
    auto folder = openRuntimeFolder();

    if (folder < 0)
        folder = openOwnFolder();

    if (folder < 0)
        return;

    // Nobody else can make a name in the folder, so the file is ours; still, no link at
    // its name is followed and a FIFO is not waited for.
    const auto name = programName + ".lock";
    const auto file = ::openat (folder, name.toRawUTF8(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    ::close (folder);

    if (file < 0)
        return;

    struct stat status {};

    if (::fstat (file, &status) != 0 || ! S_ISREG (status.st_mode))
    {
        ::close (file);
        return;
    }

    // flock belongs to this open file: it goes with the last descriptor of it, at the end
    // of the process, and no child has one (close-on-exec).
    if (::flock (file, LOCK_EX | LOCK_NB) == 0)
    {
        handle = file;
        return;
    }

    heldElsewhere = (errno == EWOULDBLOCK);
    ::close (file);
}

InstanceLock::~InstanceLock()
{
    if (handle != invalid)
        ::close ((int) handle);
}

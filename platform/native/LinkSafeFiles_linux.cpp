#include "platform/LinkSafeFiles.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <vector>

/*  Everything below a root folder is reached with openat and O_NOFOLLOW, one name at a
    time, and removed with unlinkat relative to the folder's own handle. A folder that is
    swapped for a link after it was looked at is then either refused (ELOOP, ENOTDIR) or
    still the folder we hold open; a link is never passed through.
*/
namespace LinkSafe
{

namespace
{
    /** A file descriptor that is closed when it goes. */
    struct Fd
    {
        int fd = -1;

        Fd() = default;
        explicit Fd (int f) noexcept : fd (f) {}
        Fd (Fd&& other) noexcept : fd (other.fd)   { other.fd = -1; }
        Fd& operator= (Fd&& other) noexcept        { std::swap (fd, other.fd); return *this; }
        ~Fd()                                      { if (fd >= 0) ::close (fd); }

        bool isValid() const noexcept              { return fd >= 0; }

        JUCE_DECLARE_NON_COPYABLE (Fd)
    };

    constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

    Fd openFolderAt (int at, const char* name)
    {
        for (;;)
        {
            const auto fd = ::openat (at, name, folderFlags);

            if (fd >= 0 || errno != EINTR)
                return Fd (fd);
        }
    }

    Status statusOf (const struct stat& st)
    {
        Status s;
        s.kind = S_ISREG (st.st_mode) ? Kind::regularFile
               : S_ISLNK (st.st_mode) ? Kind::link
               : S_ISDIR (st.st_mode) ? Kind::folder
                                      : Kind::other;
        s.unixMode = (uint32_t) st.st_mode;
        s.modificationTime = juce::Time ((juce::int64) st.st_mtim.tv_sec * 1000 + st.st_mtim.tv_nsec / 1000000);
        return s;
    }

    /** The root folder, opened through its own path, when it is still the folder it was. */
    Fd openRoot (const Root& root)
    {
        Fd fd (::open (root.folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat st;

        if (fd.isValid() && root.known
             && (::fstat (fd.fd, &st) != 0 || (uint64_t) st.st_dev != root.device || (uint64_t) st.st_ino != root.index))
            return {};

        return fd;
    }

    /** Opens every folder on relativePath below root without following links, and gives
        the last name. An empty path is the root folder itself, seen from its parent.
    */
    bool openParent (const Root& root, const NativeString& relativePath, Fd& parent, std::string& lastName)
    {
        if (relativePath.empty())
        {
            parent = Fd (::open (root.folder.getParentDirectory().getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            lastName = root.folder.getFileName().toStdString();
            return parent.isValid();
        }

        parent = openRoot (root);
        size_t start = 0;

        while (parent.isValid())
        {
            const auto slash = relativePath.find ('/', start);

            if (slash == std::string::npos)
            {
                lastName = relativePath.substr (start);
                return ! lastName.empty();
            }

            if (slash > start)
                parent = openFolderAt (parent.fd, relativePath.substr (start, slash - start).c_str());

            start = slash + 1;
        }

        return false;
    }

    /** The folder that holds file, opened through its path; file's own name is never followed. */
    Fd openContainingFolder (const juce::File& file)
    {
        return Fd (::open (file.getParentDirectory().getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }

    /** The folder that holds an item, opened without following a final link (unless it was
        one when the item was listed), when it is still the folder it was then. Otherwise
        invalid, with errno ENOENT only when nothing is at its path.
    */
    Fd openHolder (const Root& holder)
    {
        Fd fd (::open (holder.folder.getFullPathName().toRawUTF8(),
                       O_RDONLY | O_DIRECTORY | O_CLOEXEC | (holder.isLink ? 0 : O_NOFOLLOW)));
        struct stat st;

        if (! fd.isValid()
             || (holder.known && ::fstat (fd.fd, &st) == 0
                  && (uint64_t) st.st_dev == holder.device && (uint64_t) st.st_ino == holder.index))
            return fd;

        // Another folder than the one the item was listed in (or there was none then).
        fd = Fd();
        errno = ESTALE;
        return fd;
    }

    /** The names in an open folder, without "." and "..". */
    bool listNames (int folderFd, std::vector<std::string>& names)
    {
        const auto copy = ::fcntl (folderFd, F_DUPFD_CLOEXEC, 0);

        if (copy < 0)
            return false;

        auto* dir = ::fdopendir (copy);

        if (dir == nullptr)
        {
            ::close (copy);
            return false;
        }

        ::rewinddir (dir);

        while (auto* e = ::readdir (dir))
        {
            const std::string name (e->d_name);

            if (name != "." && name != "..")
                names.push_back (name);
        }

        ::closedir (dir);
        return true;
    }

    bool walkFolder (int folderFd, const NativeString& prefix, const juce::String& readablePrefix,
                     const std::function<bool()>& shouldStop, const std::function<void (const Found&)>& found)
    {
        const auto copy = ::fcntl (folderFd, F_DUPFD_CLOEXEC, 0);
        auto* dir = copy >= 0 ? ::fdopendir (copy) : nullptr;

        if (dir == nullptr)
        {
            if (copy >= 0)
                ::close (copy);

            return true;   // a folder that cannot be listed holds nothing to collect
        }

        bool carryOn = true;

        while (auto* e = ::readdir (dir))
        {
            if (shouldStop != nullptr && shouldStop())
            {
                carryOn = false;
                break;
            }

            const std::string name (e->d_name);

            if (name == "." || name == "..")
                continue;

            struct stat st;

            if (::fstatat (folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;   // gone since it was listed

            Found f;
            f.relativePath = prefix + name;
            f.relativeName = readablePrefix + readableName (name);
            f.status = statusOf (st);

            if (f.status.kind == Kind::folder)
            {
                // Refused when it has been swapped for a link since it was looked at.
                const auto sub = openFolderAt (folderFd, name.c_str());

                if (sub.isValid() && ! walkFolder (sub.fd, f.relativePath + "/", f.relativeName + "/", shouldStop, found))
                {
                    carryOn = false;
                    break;
                }

                continue;
            }

            found (f);
        }

        ::closedir (dir);
        return carryOn;
    }

    /** A regular file open for reading. */
    class FdReader final : public Reader
    {
    public:
        FdReader (Fd f, int64_t sizeAtOpen) : fd (std::move (f)), size (sizeAtOpen) {}

        int read (void* destination, int wanted) override
        {
            for (;;)
            {
                const auto n = ::read (fd.fd, destination, (size_t) std::max (wanted, 0));

                if (n >= 0)
                    return (int) n;

                if (errno != EINTR)
                {
                    hasFailed = true;
                    return -1;
                }
            }
        }

        int64_t getSize() const override   { return size; }

    private:
        Fd fd;
        int64_t size;
    };

    bool removeContents (int folderFd, const juce::File& folder);

    /** Removes the entry name in folderFd as what it is now: a folder with its content
        (opened without following a link), anything else as itself.
    */
    bool removeEntry (int folderFd, const std::string& name, const juce::File& path)
    {
        noteRemovalProgress();
        struct stat st;

        if (::fstatat (folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return errno == ENOENT;

        if (S_ISDIR (st.st_mode))
        {
            const auto sub = openFolderAt (folderFd, name.c_str());

            if (sub.isValid())
            {
                struct stat held;

                if (! removeContents (sub.fd, path) || ::fstat (sub.fd, &held) != 0)
                    return false;

                // Only the folder that was emptied goes; one renamed into its place stays.
                if (::fstatat (folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                    return errno == ENOENT;

                if (st.st_dev != held.st_dev || st.st_ino != held.st_ino)
                    return false;

                return ::unlinkat (folderFd, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT;
            }

            // Swapped for something else since it was looked at: that is removed as itself.
            if (errno != ELOOP && errno != ENOTDIR)
                return false;
        }

        return ::unlinkat (folderFd, name.c_str(), 0) == 0 || errno == ENOENT;
    }

    bool removeContents (int folderFd, const juce::File& folder)
    {
        // What appears while the folder is being emptied is removed in the next round.
        for (int round = 0; round < 4; ++round)
        {
            std::vector<std::string> names;

            if (! listNames (folderFd, names))
                return false;

            if (names.empty())
                return true;

            runTestAction (Moment::beforeRemove, folder);

            bool ok = true;

            for (const auto& name : names)
                ok = removeEntry (folderFd, name, folder.getChildFile (juce::String::fromUTF8 (name.c_str()))) && ok;

            if (! ok)
                return false;
        }

        return false;
    }
}

//==============================================================================
Root rootOf (const juce::File& folder)
{
    Root root;
    root.folder = folder;
    struct stat st;

    if (::stat (folder.getFullPathName().toRawUTF8(), &st) == 0 && S_ISDIR (st.st_mode))
    {
        root.device = (uint64_t) st.st_dev;
        root.index = (uint64_t) st.st_ino;
        root.known = true;
        root.isLink = ::lstat (folder.getFullPathName().toRawUTF8(), &st) == 0 && S_ISLNK (st.st_mode);
    }

    return root;
}

Status inspect (const Root& root, const NativeString& relativePath)
{
    Fd parent;
    std::string name;
    struct stat st;

    if (! openParent (root, relativePath, parent, name)
         || ::fstatat (parent.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return {};

    return statusOf (st);
}

bool walk (const Root& root, const std::function<bool()>& shouldStop, const std::function<void (const Found&)>& found)
{
    const auto fd = openRoot (root);

    if (! fd.isValid())
        return false;

    // The root itself must not be a link either.
    struct stat st;

    if (::lstat (root.folder.getFullPathName().toRawUTF8(), &st) != 0 || ! S_ISDIR (st.st_mode))
        return false;

    return walkFolder (fd.fd, {}, {}, shouldStop, found);
}

bool listFolder (const juce::File& folder, const std::function<void (const NativeString&, const Status&)>& found)
{
    const auto parent = openContainingFolder (folder);

    if (! parent.isValid())
        return false;

    const auto fd = openFolderAt (parent.fd, folder.getFileName().toRawUTF8());
    std::vector<std::string> names;

    if (! fd.isValid() || ! listNames (fd.fd, names))
        return false;

    for (const auto& name : names)
    {
        struct stat st;

        if (::fstatat (fd.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            found (name, statusOf (st));
    }

    return true;
}

std::unique_ptr<Reader> openRegularFile (const Root& root, const NativeString& relativePath, juce::String& why)
{
    Fd parent;
    std::string name;

    if (! openParent (root, relativePath, parent, name))
    {
        why = "cannot open a folder on the way, or it was replaced";
        return {};
    }

    struct stat st;

    // Looked at before opening, so a FIFO or device is never opened at all.
    if (::fstatat (parent.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    {
        why = "cannot open " + juce::String (std::strerror (errno));
        return {};
    }

    if (! S_ISREG (st.st_mode))
    {
        why = S_ISLNK (st.st_mode) ? "replaced by a link" : "not a regular file";
        return {};
    }

    // O_NONBLOCK: should a FIFO have been swapped in since the look, opening it does not wait
    // for a writer; the check on the handle then refuses it.
    Fd fd (::openat (parent.fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));

    if (! fd.isValid())
    {
        why = errno == ELOOP ? juce::String ("replaced by a link") : "cannot open " + juce::String (std::strerror (errno));
        return {};
    }

    if (::fstat (fd.fd, &st) != 0 || ! S_ISREG (st.st_mode))
    {
        why = "not a regular file";
        return {};
    }

    ::fcntl (fd.fd, F_SETFL, ::fcntl (fd.fd, F_GETFL) & ~O_NONBLOCK);
    return std::make_unique<FdReader> (std::move (fd), (int64_t) st.st_size);
}

std::optional<std::string> readLink (const Root& root, const NativeString& relativePath)
{
    Fd parent;
    std::string name;

    if (! openParent (root, relativePath, parent, name))
        return {};

    std::string target (256, '\0');

    for (;;)
    {
        const auto n = ::readlinkat (parent.fd, name.c_str(), target.data(), target.size());

        if (n < 0)
            return {};

        if ((size_t) n < target.size())
        {
            target.resize ((size_t) n);
            return target;
        }

        target.resize (target.size() * 2);
    }
}

//==============================================================================
bool removeFile (const Root& holder, const juce::File& file)
{
    const auto parent = openHolder (holder);

    if (! parent.isValid())
        return false;

    const auto name = file.getFileName().toStdString();
    struct stat st;

    if (::fstatat (parent.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;

    if (S_ISDIR (st.st_mode))
        return false;

    return ::unlinkat (parent.fd, name.c_str(), 0) == 0 || errno == ENOENT;
}

bool removeFolderWithContent (const Root& holder, const juce::File& folder)
{
    const auto parent = openHolder (holder);

    if (! parent.isValid())
        return false;

    return removeEntry (parent.fd, folder.getFileName().toStdString(), folder);
}

bool removeFolderIfEmpty (const Root& holder, const juce::File& folder)
{
    const auto parent = openHolder (holder);

    if (! parent.isValid())
        return false;

    const auto name = folder.getFileName().toStdString();
    struct stat st;

    if (::fstatat (parent.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;

    // A link or file in its place is not the folder that was made: it stays.
    if (! S_ISDIR (st.st_mode))
        return true;

    // rmdir removes only an empty folder, in one step.
    return ::unlinkat (parent.fd, name.c_str(), AT_REMOVEDIR) == 0
            || errno == ENOENT || errno == ENOTEMPTY || errno == EEXIST;
}

bool renameFolder (const juce::File& folder, const juce::File& target)
{
    if (folder.getParentDirectory() != target.getParentDirectory())
        return false;

    const auto parent = openContainingFolder (folder);

    if (! parent.isValid())
        return false;

    const auto name = folder.getFileName().toStdString();
    const auto newName = target.getFileName().toStdString();
    const auto held = openFolderAt (parent.fd, name.c_str());
    struct stat checked, renamed;

    if (! held.isValid() || ::fstat (held.fd, &checked) != 0)
        return false;

    const auto renameNoReplace = [&parent] (const std::string& from, const std::string& to)
    {
       #if defined (SYS_renameat2)
        constexpr unsigned int noReplace = 1;   // RENAME_NOREPLACE

        if (::syscall (SYS_renameat2, parent.fd, from.c_str(), parent.fd, to.c_str(), noReplace) == 0)
            return true;

        if (errno != EINVAL && errno != ENOSYS)
            return false;
       #endif

        // A file system without a no-replace rename: look, then rename; rename(2) could
        // then only replace an empty folder that appeared in between.
        struct stat st;

        if (::fstatat (parent.fd, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT)
            return false;

        return ::renameat (parent.fd, from.c_str(), parent.fd, to.c_str()) == 0;
    };

    if (! renameNoReplace (name, newName))
        return false;

    if (::fstatat (parent.fd, newName.c_str(), &renamed, AT_SYMLINK_NOFOLLOW) == 0
         && renamed.st_dev == checked.st_dev && renamed.st_ino == checked.st_ino)
        return true;

    // Something else was put in the folder's place between the check and the rename: it
    // goes back where it was, and the folder stays as it is.
    renameNoReplace (newName, name);
    return false;
}

} // namespace LinkSafe

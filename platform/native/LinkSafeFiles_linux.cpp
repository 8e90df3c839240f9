#include "platform/LinkSafeNative.h"
#include "platform/UserFolders.h"

#include <algorithm>
#include <grp.h>
#include <mutex>
#include <pwd.h>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

/*  The operations of LinkSafeNative.h with the POSIX calls that work relative to an open
    folder: openat with O_NOFOLLOW (a link in a name's place fails with ELOOP, and with
    O_DIRECTORY anything but a folder with ENOTDIR), fstatat with AT_SYMLINK_NOFOLLOW,
    readlinkat, mkdirat, unlinkat and renameat2 with RENAME_NOREPLACE. What a name is
    comes from one open with O_PATH | O_NOFOLLOW and fstat on that descriptor; a folder is
    then opened through it (openat of "."), a file through /proc/self/fd, so what is used
    is what was looked at.
*/
namespace LinkSafe::native
{

namespace
{
    Error errorOf (int e) noexcept
    {
        switch (e)
        {
            case 0:          return Error::none;
            case ENOENT:     return Error::notFound;
            case ENOTDIR:    return Error::notAFolder;
            case ELOOP:      return Error::isALink;
            case EISDIR:     return Error::isAFolder;
            case EEXIST:     return Error::exists;
            case ENOTEMPTY:  return Error::notEmpty;
            default:         return Error::other;
        }
    }

    /** A failure, errno saying why: a Handle carries it; other results do not tell. */
    template <typename Result>
    Result failed (Result result)   { return result; }

    Handle failed (Handle)          { return Handle (errorOf (errno)); }

    int fdOf (const Handle& h) noexcept   { return (int) h.get(); }

    /** Runs a call again while a signal interrupts it. */
    template <typename Call>
    auto retrying (Call&& call)
    {
        for (;;)
        {
            const auto result = call();

            if (result >= 0 || errno != EINTR)
                return result;
        }
    }

    Handle opened (int fd)
    {
        if (fd < 0)
            return failed (Handle());

        return Handle (fd);
    }

    /** The signed-in user stands for the owner of the home folder (the program runs as root
        for that user): the owner's uid and every group the account is in. Asked anew each
        time, as the home folder is; the groups of the last account asked are kept.
    */
    struct SignedInUser
    {
        uid_t uid = 0;
        std::vector<gid_t> groups;
    };

    std::optional<SignedInUser> signedInUser()
    {
        struct stat home;
        const auto homePath = UserFolders::profile().getFullPathName();

        if (::stat (homePath.toRawUTF8(), &home) != 0)
            return std::nullopt;

        static std::mutex lock;
        static std::optional<SignedInUser> last;
        const std::scoped_lock guard (lock);

        if (last.has_value() && last->uid == home.st_uid)
            return last;

        SignedInUser user;
        user.uid = home.st_uid;

        // Its primary group and the others its account is in; an account the system does
        // not know is in no group at all.
        std::vector<char> buffer (16384);
        struct passwd entry, * found = nullptr;

        if (::getpwuid_r (home.st_uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
        {
            int count = 64;
            user.groups.resize ((size_t) count);

            if (::getgrouplist (found->pw_name, found->pw_gid, user.groups.data(), &count) < 0)
            {
                user.groups.resize ((size_t) count);
                ::getgrouplist (found->pw_name, found->pw_gid, user.groups.data(), &count);
            }

            user.groups.resize ((size_t) std::max (count, 0));
        }

        last = user;
        return user;
    }

    /** Whether the signed-in user may read the file: root reads everything; anyone else by
        the owner's, the group's or the others' read bit, the first class that fits.
    */
    bool readableBySignedInUser (const struct stat& st)
    {
        const auto user = signedInUser();

        if (! user.has_value())
            return false;

        if (user->uid == 0)
            return true;

        if (st.st_uid == user->uid)
            return (st.st_mode & S_IRUSR) != 0;

        if (std::find (user->groups.begin(), user->groups.end(), st.st_gid) != user->groups.end())
            return (st.st_mode & S_IRGRP) != 0;

        return (st.st_mode & S_IROTH) != 0;
    }

    void fill (const struct stat& st, Entry& entry)
    {
        entry.status.kind = S_ISREG (st.st_mode) ? Kind::regularFile
                          : S_ISLNK (st.st_mode) ? Kind::link
                          : S_ISDIR (st.st_mode) ? Kind::folder
                                                 : Kind::other;
        entry.status.unixMode = (uint32_t) st.st_mode;
        entry.status.modificationTime = juce::Time ((juce::int64) st.st_mtim.tv_sec * 1000 + st.st_mtim.tv_nsec / 1000000);
        entry.device = (uint64_t) st.st_dev;
        entry.index = (uint64_t) st.st_ino;
        entry.links = (uint32_t) st.st_nlink;
        entry.readableByUser = ! S_ISREG (st.st_mode) || readableBySignedInUser (st);
    }

    bool sameFile (const struct stat& a, const struct stat& b) noexcept
    {
        return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    }
}

Handle::~Handle()
{
    if (isValid())
        ::close ((int) value);
}

//==============================================================================
bool splitPath (const NativeString& path, NativeString& top, std::vector<NativeString>& names)
{
    if (path.empty() || path[0] != '/')
        return false;

    top = "/";
    names.clear();
    size_t start = 1;

    while (start <= path.size())
    {
        const auto slash = std::min (path.find ('/', start), path.size());

        if (slash > start)
            names.push_back (path.substr (start, slash - start));

        start = slash + 1;
    }

    return true;
}

NativeString nativePath (const juce::File& file)   { return file.getFullPathName().toStdString(); }

NativeString nativeName (const juce::String& name) { return name.toStdString(); }

NativeString::value_type separator() noexcept       { return '/'; }

//==============================================================================
Handle openStart (const NativeString& top)
{
    return opened (retrying ([&] { return ::open (top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
}

Handle openFolder (const Handle& at, const NativeString& name)
{
    // Opened as itself, looked at on that descriptor, and only a real folder opened
    // through it: a link is refused as a link, whatever it points to.
    const auto itself = opened (retrying ([&] { return ::openat (fdOf (at), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC); }));
    struct stat st;

    if (! itself.isValid())
        return Handle();

    if (::fstat (fdOf (itself), &st) != 0)
        return failed (Handle());

    if (! S_ISDIR (st.st_mode))
    {
        errno = S_ISLNK (st.st_mode) ? ELOOP : ENOTDIR;
        return failed (Handle());
    }

    return opened (retrying ([&] { return ::openat (fdOf (itself), ".", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }));
}

Handle openEntry (const Handle& at, const NativeString& name)
{
    // O_PATH opens whatever is there, a link as itself, without reading or blocking.
    return opened (retrying ([&] { return ::openat (fdOf (at), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC); }));
}

Handle openFileForReading (const Handle& at, const NativeString& name)
{
    // Opened as itself and looked at on that descriptor, so a FIFO or device is never
    // opened for reading at all; a regular file is then opened through the descriptor
    // (/proc/self/fd names the very file it holds, whatever is at the name by then).
    const auto itself = opened (retrying ([&] { return ::openat (fdOf (at), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC); }));
    struct stat st, handleSays;

    if (! itself.isValid())
        return Handle();

    if (::fstat (fdOf (itself), &st) != 0)
        return failed (Handle());

    if (! S_ISREG (st.st_mode))
    {
        errno = S_ISLNK (st.st_mode) ? ELOOP : S_ISDIR (st.st_mode) ? EISDIR : EINVAL;
        return failed (Handle());
    }

    const auto viaDescriptor = "/proc/self/fd/" + std::to_string (fdOf (itself));
    auto file = opened (retrying ([&] { return ::open (viaDescriptor.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC); }));

    if (! file.isValid())
        return file;

    if (::fstat (fdOf (file), &handleSays) != 0 || ! sameFile (st, handleSays))
    {
        errno = EINVAL;
        return failed (Handle());
    }

    return file;
}

bool identityOf (const Handle& h, uint64_t& device, uint64_t& index)
{
    struct stat st;

    if (::fstat (fdOf (h), &st) != 0)
        return failed (false);

    device = (uint64_t) st.st_dev;
    index = (uint64_t) st.st_ino;
    return true;
}

Handle createNewFile (const Handle& at, const NativeString& name)
{
    // O_CREAT | O_EXCL fails with EEXIST for anything at the name, a link (dangling or
    // not) included, and never follows one.
    return opened (retrying ([&]
    {
        return ::openat (fdOf (at), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
    }));
}

bool finishNewFile (const Handle& file)
{
    // The data must be on disk before the final name points at it, or a crash could leave
    // a complete-looking file with holes.
    if (retrying ([&] { return ::fsync (fdOf (file)); }) != 0)
        return failed (false);

    return true;
}

void syncFolder (const Handle& folder)
{
    retrying ([&] { return ::fsync (fdOf (folder)); });
}

bool createFolder (const Handle& at, const NativeString& name)
{
    if (::mkdirat (fdOf (at), name.c_str(), 0755) != 0)
        return failed (false);

    return true;
}

//==============================================================================
bool lookAt (const Handle& at, const NativeString& name, Entry& entry)
{
    struct stat st;

    if (::fstatat (fdOf (at), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return failed (false);

    fill (st, entry);
    return true;
}

bool lookAt (const Handle& h, Entry& entry)
{
    struct stat st;

    if (::fstat (fdOf (h), &st) != 0)
        return failed (false);

    fill (st, entry);
    return true;
}

bool onSameMount (const Handle& a, const Handle& b)
{
    // The mount's id, as /proc/self/fdinfo gives it for a descriptor (Linux 3.15), tells a
    // bind mount of a folder of the same file system too; where it cannot be read, the
    // device tells another file system.
    const auto mountIdOf = [] (const Handle& h) -> std::optional<std::string>
    {
        std::ifstream info ("/proc/self/fdinfo/" + std::to_string (fdOf (h)));

        for (std::string line; std::getline (info, line);)
            if (line.rfind ("mnt_id:", 0) == 0)
                return line.substr (7);

        return std::nullopt;
    };

    const auto ma = mountIdOf (a), mb = mountIdOf (b);

    if (ma.has_value() && mb.has_value())
        return *ma == *mb;

    struct stat sa, sb;
    return ::fstat (fdOf (a), &sa) == 0 && ::fstat (fdOf (b), &sb) == 0 && sa.st_dev == sb.st_dev;
}

void giveToOwnerOf (const Handle& folder, const Handle& model)
{
    struct stat owner, now;

    if (::fstat (fdOf (model), &owner) == 0 && ::fstat (fdOf (folder), &now) == 0
         && (now.st_uid != owner.st_uid || now.st_gid != owner.st_gid))
        ::fchown (fdOf (folder), owner.st_uid, owner.st_gid);
}

bool list (const Handle& folder, const std::function<bool (const NativeString&)>& found)
{
    // A stream of its own on a copy of the descriptor, read from the start.
    const auto copy = ::fcntl (fdOf (folder), F_DUPFD_CLOEXEC, 0);
    auto* dir = copy >= 0 ? ::fdopendir (copy) : nullptr;

    if (dir == nullptr)
    {
        if (copy >= 0)
            ::close (copy);

        return failed (false);
    }

    ::rewinddir (dir);
    bool carryOn = true;

    while (auto* e = ::readdir (dir))
    {
        const NativeString name (e->d_name);

        if (name != "." && name != ".." && ! found (name))
        {
            carryOn = false;
            break;
        }
    }

    ::closedir (dir);
    return carryOn;
}

std::optional<NativeString> readLink (const Handle& at, const NativeString& name)
{
    // The link opened as itself and read through that descriptor (readlinkat with an
    // empty name reads the link an O_PATH descriptor holds).
    const auto link = opened (retrying ([&] { return ::openat (fdOf (at), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC); }));
    struct stat st;

    if (! link.isValid())
        return std::nullopt;

    if (::fstat (fdOf (link), &st) != 0 || ! S_ISLNK (st.st_mode))
    {
        errno = EINVAL;
        return failed (std::optional<NativeString>());
    }

    NativeString target (256, '\0');

    for (;;)
    {
        const auto n = ::readlinkat (fdOf (link), "", target.data(), target.size());

        if (n < 0)
            return failed (std::optional<NativeString>());

        if ((size_t) n < target.size())
        {
            target.resize ((size_t) n);
            return target;
        }

        target.resize (target.size() * 2);
    }
}

//==============================================================================
Error remove (const Handle& at, const NativeString& name, const Handle& entry)
{
    struct stat held, now;

    if (::fstat (fdOf (entry), &held) != 0)
        return errorOf (errno);

    // Only what was opened goes: something renamed into its place meanwhile stays.
    if (::fstatat (fdOf (at), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0)
        return errorOf (errno);

    if (! sameFile (held, now))
        return Error::other;

    // rmdir removes only an empty folder, in one step.
    if (::unlinkat (fdOf (at), name.c_str(), S_ISDIR (now.st_mode) ? AT_REMOVEDIR : 0) != 0)
    {
        if (errno == EEXIST)
            errno = ENOTEMPTY;

        return errorOf (errno);
    }

    return Error::none;
}

Error rename (const Handle& at, const NativeString& name, const NativeString& newName, const Handle& entry,
             bool replaceFileOrLink)
{
    const auto renameNoReplace = [&at] (const NativeString& from, const NativeString& to)
    {
       #if defined (SYS_renameat2)
        constexpr unsigned int noReplace = 1;   // RENAME_NOREPLACE

        if (::syscall (SYS_renameat2, fdOf (at), from.c_str(), fdOf (at), to.c_str(), noReplace) == 0)
            return true;

        if (errno != EINVAL && errno != ENOSYS)
            return false;
       #endif

        // A file system without a no-replace rename: look, then rename; rename(2) could
        // then only replace an empty folder that appeared in between.
        struct stat st;

        if (::fstatat (fdOf (at), to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        {
            errno = EEXIST;
            return false;
        }

        if (errno != ENOENT)
            return false;

        return ::renameat (fdOf (at), from.c_str(), fdOf (at), to.c_str()) == 0;
    };

    struct stat held, now;

    if (::fstat (fdOf (entry), &held) != 0)
        return errorOf (errno);

    // renameat replaces a file or link at the new name as a name, and fails (EISDIR) for
    // anything but a folder put over a folder; only files are renamed over names here.
    const auto renamed = replaceFileOrLink && ! S_ISDIR (held.st_mode)
                             ? ::renameat (fdOf (at), name.c_str(), fdOf (at), newName.c_str()) == 0
                             : renameNoReplace (name, newName);

    if (! renamed)
        return errorOf (errno);

    if (::fstatat (fdOf (at), newName.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && sameFile (held, now))
        return Error::none;

    // Something else was put in its place between the check and the rename: it goes
    // back where it was, and what was checked stays as it is.
    renameNoReplace (newName, name);
    return Error::other;
}

//==============================================================================
int read (const Handle& file, void* destination, int size)
{
    const auto n = retrying ([&] { return ::read (fdOf (file), destination, (size_t) std::max (size, 0)); });

    if (n < 0)
        return failed (-1);

    return (int) n;
}

int readAt (const Handle& file, int64_t offset, void* destination, int size)
{
    const auto n = retrying ([&] { return ::pread (fdOf (file), destination, (size_t) std::max (size, 0), (off_t) offset); });

    if (n < 0)
        return failed (-1);

    return (int) n;
}

bool write (const Handle& file, const void* source, size_t size)
{
    auto* bytes = static_cast<const char*> (source);

    while (size > 0)
    {
        const auto n = retrying ([&] { return ::write (fdOf (file), bytes, size); });

        if (n <= 0)
            return failed (false);

        bytes += n;
        size -= (size_t) n;
    }

    return true;
}

bool writeAt (const Handle& file, int64_t offset, const void* source, size_t size)
{
    auto* bytes = static_cast<const char*> (source);

    while (size > 0)
    {
        const auto n = retrying ([&] { return ::pwrite (fdOf (file), bytes, size, (off_t) offset); });

        if (n < 0)
            return failed (false);

        if (n == 0)
        {
            errno = EIO;
            return failed (false);
        }

        bytes += n;
        size -= (size_t) n;
        offset += (int64_t) n;
    }

    return true;
}

int64_t sizeOf (const Handle& file)
{
    struct stat st;
    return ::fstat (fdOf (file), &st) == 0 ? (int64_t) st.st_size : -1;
}

} // namespace LinkSafe::native

#include "StagedFile.h"

#include "platform/LinkSafeFiles.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#if JUCE_WINDOWS
 #include <windows.h>
#else
 #include <fcntl.h>
 #include <sys/stat.h>
 #include <sys/syscall.h>
 #include <unistd.h>
#endif

namespace zipengine
{

namespace
{
    constexpr size_t bufferSize = 1u << 20;

    /** The temporary name's start: a dot in front keeps the unfinished file out of
        ordinary folder listings; the random part follows. */
    juce::String temporaryNameStem (const juce::String& finalName)
    {
        return "." + finalName + ".part-";
    }

   #if ! JUCE_WINDOWS
    bool moveWithoutReplacing (const char* from, const char* to, int& error)
    {
       #if defined (SYS_renameat2)
        constexpr unsigned int renameNoReplace = 1;   // RENAME_NOREPLACE

        if (syscall (SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, renameNoReplace) == 0)
            return true;

        // Anything but "not supported here" is the real answer.
        if (errno != EINVAL && errno != ENOSYS)
        {
            error = errno;
            return false;
        }
       #endif

        // A hard link is refused when the name exists; then the temporary name goes.
        if (::link (from, to) != 0)
        {
            error = errno;
            return false;
        }

        ::unlink (from);
        return true;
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
   #endif
}

StagedFile::StagedFile (const juce::File& f)
    : finalFile (f)
{
}

StagedFile::~StagedFile()
{
    discard();
}

bool StagedFile::failWith (int error)
{
    errorNumber = error;
    return false;
}

bool StagedFile::finalNameTaken() const
{
   #if JUCE_WINDOWS
    return GetFileAttributesW (finalFile.getFullPathName().toWideCharPointer()) != INVALID_FILE_ATTRIBUTES;
   #else
    struct stat info;
    return ::lstat (finalFile.getFullPathName().toRawUTF8(), &info) == 0;
   #endif
}

bool StagedFile::begin()
{
    if (open)
        return true;

    // The folder must be reached with no link on the way but an administrator's; the
    // archive is moved into place only while its path still leads to that same folder.
    folder = LinkSafe::rootOf (finalFile.getParentDirectory());

    if (! folder.known)
        return failWith (EACCES);

    const auto stem = temporaryNameStem (finalFile.getFileName());

    for (int attempt = 0; attempt < 16; ++attempt)
    {
        const auto candidate = finalFile.getSiblingFile (stem + juce::String::toHexString (juce::Random::getSystemRandom().nextInt()));

       #if JUCE_WINDOWS
        // A leading dot hides nothing on Windows: the file is hidden until it is complete.
        // FILE_SHARE_DELETE lets the clean-up at exit delete it from another thread while
        // it is still open here (CreateFileW, "dwShareMode").
        const auto h = CreateFileW (candidate.getFullPathName().toWideCharPointer(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);

        if (h == INVALID_HANDLE_VALUE)
        {
            const auto error = (int) GetLastError();

            if (error == ERROR_FILE_EXISTS)
                continue;

            return failWith (error);
        }

        handle = h;
       #else
        fd = ::open (candidate.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);

        if (fd < 0)
        {
            if (errno == EEXIST)
                continue;

            return failWith (errno);
        }
       #endif

        temporaryFile = candidate;
        open = true;
        buffer.resize (bufferSize);
        bufferStart = position = end = 0;
        bufferUsed = 0;
        return true;
    }

    return failWith (EEXIST);
}

bool StagedFile::writeAt (int64_t offset, const uint8_t* data, size_t size)
{
    while (size > 0)
    {
       #if JUCE_WINDOWS
        OVERLAPPED where {};
        where.Offset = (DWORD) (offset & 0xffffffff);
        where.OffsetHigh = (DWORD) (offset >> 32);
        DWORD written = 0;

        if (! WriteFile ((HANDLE) handle, data, (DWORD) std::min<size_t> (size, 1u << 30), &written, &where))
            return failWith ((int) GetLastError());

        const auto n = (size_t) written;
       #else
        const auto result = ::pwrite (fd, data, size, (off_t) offset);

        if (result < 0)
        {
            if (errno == EINTR)
                continue;

            return failWith (errno);
        }

        const auto n = (size_t) result;
       #endif

        if (n == 0)
            return failWith (EIO);

        data += n;
        size -= n;
        offset += (int64_t) n;
    }

    return true;
}

bool StagedFile::flushBuffer()
{
    if (bufferUsed == 0)
        return true;

    if (! writeAt (bufferStart, buffer.data(), bufferUsed))
        return false;

    bufferStart += (int64_t) bufferUsed;
    bufferUsed = 0;
    return true;
}

bool StagedFile::write (const void* data, size_t size)
{
    if (! open)
        return failWith (EBADF);

    auto* bytes = static_cast<const uint8_t*> (data);

    while (size > 0)
    {
        // The buffer holds one contiguous range; a write outside it starts a new one.
        const auto inRange = position >= bufferStart && position <= bufferStart + (int64_t) bufferUsed;

        if (! inRange || position - bufferStart == (int64_t) buffer.size())
        {
            if (! flushBuffer())
                return false;

            bufferStart = position;
        }

        const auto offset = (size_t) (position - bufferStart);
        const auto n = std::min (size, buffer.size() - offset);
        std::memcpy (buffer.data() + offset, bytes, n);
        bufferUsed = std::max (bufferUsed, offset + n);
        bytes += n;
        size -= n;
        position += (int64_t) n;
        end = std::max (end, position);
    }

    return true;
}

bool StagedFile::seek (int64_t offset, int whence)
{
    int64_t target = 0;

    switch (whence)
    {
        case SEEK_SET: target = offset; break;
        case SEEK_CUR: target = position + offset; break;
        case SEEK_END: target = end + offset; break;
        default:       return failWith (EINVAL);
    }

    if (target < 0)
        return failWith (EINVAL);

    position = target;
    return true;
}

bool StagedFile::commit()
{
    if (! open || ! flushBuffer())
        return false;

    if (! LinkSafe::isSameFolder (folder, finalFile.getParentDirectory()))
        return failWith (EACCES);

   #if JUCE_WINDOWS
    // The finished archive is an ordinary file again (FILE_BASIC_INFO: zero times stay as
    // they are; FILE_ATTRIBUTE_NORMAL, since 0 would leave the attributes unchanged).
    FILE_BASIC_INFO basic {};
    basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;

    if (! SetFileInformationByHandle ((HANDLE) handle, FileBasicInfo, &basic, sizeof (basic)))
        return failWith ((int) GetLastError());

    if (! FlushFileBuffers ((HANDLE) handle))
        return failWith ((int) GetLastError());

    CloseHandle ((HANDLE) handle);
    handle = nullptr;
    open = false;

    // Without MOVEFILE_REPLACE_EXISTING the move fails when the name is taken. A scanner
    // that opens the file right after it was closed makes it fail for a moment with a
    // sharing violation or access denied: tried again for a few seconds.
    const auto moved = LinkSafe::retryPassingErrors ([this]() -> uint32_t
    {
        if (MoveFileExW (temporaryFile.getFullPathName().toWideCharPointer(),
                         finalFile.getFullPathName().toWideCharPointer(), MOVEFILE_WRITE_THROUGH))
            return 0;

        const auto error = (uint32_t) GetLastError();

        // A folder at the final name also gives "access denied": that is no passing state.
        return (error == ERROR_ACCESS_DENIED && finalNameTaken()) ? (uint32_t) ERROR_ALREADY_EXISTS : error;
    });

    if (moved != 0)
        return failWith ((int) moved);
   #else
    // The data must be on disk before the name points at it, or a crash could leave a
    // complete-looking archive with holes.
    if (::fsync (fd) != 0)
        return failWith (errno);

    const auto closed = ::close (fd);
    fd = -1;
    open = false;

    if (closed != 0)
        return failWith (errno);

    int error = 0;

    if (! moveWithoutReplacing (temporaryFile.getFullPathName().toRawUTF8(),
                                finalFile.getFullPathName().toRawUTF8(), error))
        return failWith (error);

    syncFolder (finalFile.getParentDirectory());
   #endif

    temporaryFile = juce::File();
    buffer = {};
    return true;
}

void StagedFile::closeHandle()
{
   #if JUCE_WINDOWS
    if (handle != nullptr)
        CloseHandle ((HANDLE) handle);

    handle = nullptr;
   #else
    if (fd >= 0)
        ::close (fd);

    fd = -1;
   #endif

    open = false;
}

bool StagedFile::isLeftoverName (const juce::String& name, const juce::String& finalNameWildcard)
{
    // "." + final name + ".part-" + random part, as temporaryNameStem makes it.
    const auto at = name.lastIndexOf (".part-");

    if (! name.startsWithChar ('.') || at <= 1)
        return false;

    // The random part is what begin() makes: one to eight hex digits.
    const auto random = name.substring (at + 6);

    if (random.isEmpty() || random.length() > 8 || ! random.containsOnly ("0123456789abcdef"))
        return false;

    return name.substring (1, at).matchesWildcard (finalNameWildcard, true);
}

int StagedFile::removeLeftovers (const juce::File& folder, const juce::String& finalNameWildcard)
{
    // Only regular files of our own name pattern, each removed as itself: a link of that
    // name is not ours, and what it points to is never touched.
    juce::StringArray names;

    LinkSafe::listFolder (folder, [&] (const LinkSafe::NativeString& name, const LinkSafe::Status& status)
    {
        const auto readable = LinkSafe::readableName (name);

        if (status.kind == LinkSafe::Kind::regularFile && isLeftoverName (readable, finalNameWildcard))
            names.add (readable);
    });

    int removed = 0;

    for (const auto& name : names)
    {
        // Whatever has been put at the name since, a link included, goes as itself.
        if (LinkSafe::removeFile (folder.getChildFile (name)))
            ++removed;
    }

    return removed;
}

void StagedFile::discard()
{
    closeHandle();

    if (temporaryFile != juce::File())
    {
       #if JUCE_WINDOWS
        DeleteFileW (temporaryFile.getFullPathName().toWideCharPointer());
       #else
        ::unlink (temporaryFile.getFullPathName().toRawUTF8());
       #endif
    }

    temporaryFile = juce::File();
    buffer = {};
    bufferUsed = 0;
}

} // namespace zipengine

#include "platform/NewFile.h"

#include "platform/LinkSafeFiles.h"
#include "platform/native/WindowsHeaders.h"

#include <algorithm>

namespace NewFile
{

namespace
{
    HANDLE toHandle (Handle h) noexcept   { return reinterpret_cast<HANDLE> (h.value); }
}

bool nameTaken (const juce::File& file)
{
    return GetFileAttributesW (file.getFullPathName().toWideCharPointer()) != INVALID_FILE_ATTRIBUTES;
}

int create (const juce::File& file, Handle& handle)
{
    // A leading dot hides nothing on Windows: the file is hidden until it is complete.
    // FILE_SHARE_DELETE lets the clean-up at exit delete it from another thread while it
    // is still open here (CreateFileW, "dwShareMode"); CREATE_NEW fails with
    // ERROR_FILE_EXISTS when the name is taken.
    const auto h = CreateFileW (file.getFullPathName().toWideCharPointer(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);

    if (h == INVALID_HANDLE_VALUE)
        return (int) GetLastError();

    handle.value = reinterpret_cast<intptr_t> (h);
    return 0;
}

bool isNameTakenError (int error) noexcept
{
    return error == ERROR_FILE_EXISTS;
}

int writeAt (Handle handle, int64_t offset, const void* data, size_t size)
{
    auto* bytes = static_cast<const uint8_t*> (data);

    while (size > 0)
    {
        OVERLAPPED where {};
        where.Offset = (DWORD) (offset & 0xffffffff);
        where.OffsetHigh = (DWORD) (offset >> 32);
        DWORD written = 0;

        if (! WriteFile (toHandle (handle), bytes, (DWORD) std::min<size_t> (size, 1u << 30), &written, &where))
            return (int) GetLastError();

        if (written == 0)
            return ERROR_WRITE_FAULT;

        bytes += written;
        size -= (size_t) written;
        offset += (int64_t) written;
    }

    return 0;
}

int commit (Handle& handle, const juce::File& file, const juce::File& target)
{
    // The finished archive is an ordinary file again (FILE_BASIC_INFO: zero times stay as
    // they are; FILE_ATTRIBUTE_NORMAL, since 0 would leave the attributes unchanged).
    FILE_BASIC_INFO basic {};
    basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;

    if (! SetFileInformationByHandle (toHandle (handle), FileBasicInfo, &basic, sizeof (basic)))
        return (int) GetLastError();

    if (! FlushFileBuffers (toHandle (handle)))
        return (int) GetLastError();

    CloseHandle (toHandle (handle));
    handle.value = -1;

    // Without MOVEFILE_REPLACE_EXISTING the move fails when the name is taken. A scanner
    // that opens the file right after it was closed makes it fail for a moment with a
    // sharing violation or access denied: tried again for a few seconds.
    return (int) LinkSafe::retryPassingErrors ([&]() -> uint32_t
    {
        if (MoveFileExW (file.getFullPathName().toWideCharPointer(), target.getFullPathName().toWideCharPointer(),
                         MOVEFILE_WRITE_THROUGH))
            return 0;

        const auto error = (uint32_t) GetLastError();

        // A folder at the final name also gives "access denied": that is no passing state.
        return (error == ERROR_ACCESS_DENIED && nameTaken (target)) ? (uint32_t) ERROR_ALREADY_EXISTS : error;
    });
}

void close (Handle& handle)
{
    if (handle.isValid())
        CloseHandle (toHandle (handle));

    handle.value = -1;
}

void remove (const juce::File& file)
{
    DeleteFileW (file.getFullPathName().toWideCharPointer());
}

} // namespace NewFile

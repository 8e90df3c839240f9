#include "platform/LinkSafeFiles.h"

#include "platform/native/WindowsHeaders.h"
#include <winioctl.h>
#include <winternl.h>

#include <cstring>
#include <vector>

/*  What this relies on (Microsoft's Win32 reference):
    - CreateFileW: FILE_FLAG_OPEN_REPARSE_POINT opens a reparse point itself rather than
      what it points to; FILE_FLAG_BACKUP_SEMANTICS is needed to open a folder.
    - GetFileInformationByHandleEx with FileAttributeTagInfo (FILE_ATTRIBUTE_TAG_INFO):
      the attributes and the reparse tag of what the handle holds.
    - GetFinalPathNameByHandleW: the path of what a handle really holds, every link and
      junction on the way resolved; compared with the path that was found, it shows a
      folder on the way swapped for a junction.
    - FindFirstFileExW / WIN32_FIND_DATAW: dwReserved0 holds the reparse tag when
      dwFileAttributes has FILE_ATTRIBUTE_REPARSE_POINT.
    - SetFileInformationByHandle: FileDispositionInfo deletes what the handle holds (a
      reparse point opened as itself is deleted as itself); FileRenameInfo with
      ReplaceIfExists FALSE renames it and fails when the new name is taken.
    - A handle opened without FILE_SHARE_DELETE keeps any other from renaming or deleting
      that file or folder while it is held.
    - DeviceIoControl with FSCTL_GET_REPARSE_POINT reads a link's own data (its target).
    - NtCreateFile with OBJECT_ATTRIBUTES.RootDirectory set: ObjectName is then relative to
      that folder handle (the counterpart of openat); FILE_OPEN_REPARSE_POINT in its
      CreateOptions opens a reparse point itself. RtlNtStatusToDosError gives the Win32
      error for its status.
    - GetFileInformationByHandle: dwVolumeSerialNumber with nFileIndexHigh/Low identifies
      a file or folder on its volume.
*/
namespace LinkSafe
{

namespace
{
    struct Handle
    {
        HANDLE h = INVALID_HANDLE_VALUE;

        Handle() = default;
        explicit Handle (HANDLE handle) noexcept : h (handle) {}
        Handle (Handle&& other) noexcept : h (other.h)     { other.h = INVALID_HANDLE_VALUE; }
        Handle& operator= (Handle&& other) noexcept        { std::swap (h, other.h); return *this; }
        ~Handle()                                          { if (isValid()) CloseHandle (h); }

        bool isValid() const noexcept                      { return h != INVALID_HANDLE_VALUE && h != nullptr; }

        JUCE_DECLARE_NON_COPYABLE (Handle)
    };

    constexpr DWORD shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

    Handle openPath (const std::wstring& path, DWORD access, DWORD share, DWORD flags)
    {
        return Handle (CreateFileW (path.c_str(), access, share, nullptr, OPEN_EXISTING, flags, nullptr));
    }

    /** The path through which a file or folder is opened: a drive's root with its
        backslash, never the drive-relative "C:" (see openablePath).
    */
    std::wstring wide (const juce::File& file)
    {
        return openablePath (file.getFullPathName()).toWideCharPointer();
    }

    std::wstring nameOf (const juce::File& file)
    {
        return file.getFileName().toWideCharPointer();
    }

    /** Opens name inside the folder that the handle holds, as itself (a reparse point is
        not followed), relative to that handle: whatever is renamed or replaced above the
        folder, this is the folder's own entry. Sets the last error when it fails.
    */
    Handle openAt (HANDLE folder, const std::wstring& name, ACCESS_MASK access, ULONG share)
    {
        if (name.empty() || name.size() * sizeof (wchar_t) > 0xfffe)
        {
            SetLastError (ERROR_INVALID_NAME);
            return {};
        }

        UNICODE_STRING objectName;
        objectName.Buffer = const_cast<PWSTR> (name.c_str());
        objectName.Length = (USHORT) (name.size() * sizeof (wchar_t));
        objectName.MaximumLength = objectName.Length;

        // Case-insensitive, as CreateFileW opens names.
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes (&attributes, &objectName, OBJ_CASE_INSENSITIVE, folder, nullptr);

        IO_STATUS_BLOCK io {};
        HANDLE h = INVALID_HANDLE_VALUE;
        const auto status = NtCreateFile (&h, access | SYNCHRONIZE, &attributes, &io, nullptr, 0, share, FILE_OPEN,
                                          FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT | FILE_SYNCHRONOUS_IO_NONALERT,
                                          nullptr, 0);

        if (! NT_SUCCESS (status))
        {
            SetLastError (RtlNtStatusToDosError (status));
            return {};
        }

        return Handle (h);
    }

    /** The folder that holds an item, opened without following a final link (unless it was
        one when the item was listed), when it is still the folder it was then. Otherwise
        invalid, with a "not found" last error only when nothing is at its path.
    */
    Handle openHolder (const Root& holder)
    {
        auto h = openPath (wide (holder.folder), FILE_READ_ATTRIBUTES | FILE_TRAVERSE, shareAll,
                           FILE_FLAG_BACKUP_SEMANTICS | (holder.isLink ? 0 : FILE_FLAG_OPEN_REPARSE_POINT));

        if (! h.isValid())
            return h;

        BY_HANDLE_FILE_INFORMATION info {};

        if (holder.known && GetFileInformationByHandle (h.h, &info)
             && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0
             && (uint64_t) info.dwVolumeSerialNumber == holder.device
             && (((uint64_t) info.nFileIndexHigh << 32) | info.nFileIndexLow) == holder.index)
            return h;

        // Another folder than the one the item was listed in (or there was none then).
        h = Handle();
        SetLastError (ERROR_FILE_INVALID);
        return h;
    }

    /** The kind of what the handle holds, from its attributes and reparse tag. */
    Kind kindOf (HANDLE h, uint32_t* attributesOut = nullptr)
    {
        FILE_ATTRIBUTE_TAG_INFO info {};

        if (! GetFileInformationByHandleEx (h, FileAttributeTagInfo, &info, sizeof (info)))
        {
            BY_HANDLE_FILE_INFORMATION basic {};

            if (! GetFileInformationByHandle (h, &basic))
                return Kind::missing;

            // Without the tag a reparse point cannot be told from a link: taken as one.
            info.FileAttributes = basic.dwFileAttributes;
            info.ReparseTag = (basic.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? win::tagSymlink : 0;
        }

        if (attributesOut != nullptr)
            *attributesOut = info.FileAttributes;

        return kindFromAttributes (info.FileAttributes, info.ReparseTag);
    }

    /** The handle's final path in the form the rest of the program uses: no "\\?\" in front. */
    std::wstring finalPath (HANDLE h)
    {
        std::wstring path (512, L'\0');

        for (;;)
        {
            const auto n = GetFinalPathNameByHandleW (h, path.data(), (DWORD) path.size(), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);

            if (n == 0)
                return {};

            if (n < path.size())
            {
                path.resize (n);
                break;
            }

            path.resize (n + 1);
        }

        if (path.rfind (L"\\\\?\\UNC\\", 0) == 0)
            return L"\\" + path.substr (7);

        if (path.rfind (L"\\\\?\\", 0) == 0)
            return path.substr (4);

        return path;
    }

    bool samePath (const std::wstring& a, const std::wstring& b)
    {
        return ! a.empty()
            && CompareStringOrdinal (a.c_str(), (int) a.size(), b.c_str(), (int) b.size(), TRUE) == CSTR_EQUAL;
    }

    juce::Time timeOf (const FILETIME& t)
    {
        const auto ticks = ((juce::int64) t.dwHighDateTime << 32) | t.dwLowDateTime;   // 100 ns since 1601
        return juce::Time (ticks / 10000 - 11644473600000LL);
    }

    Status statusOf (DWORD attributes, DWORD tag, const FILETIME& written)
    {
        Status s;
        s.kind = kindFromAttributes (attributes, tag);
        s.modificationTime = timeOf (written);
        return s;
    }

    /** The root folder's final path, when it is still the folder it was. */
    std::wstring rootPath (const Root& root)
    {
        const auto h = openPath (wide (root.folder), FILE_READ_ATTRIBUTES, shareAll, FILE_FLAG_BACKUP_SEMANTICS);
        BY_HANDLE_FILE_INFORMATION info {};

        if (! h.isValid() || ! GetFileInformationByHandle (h.h, &info))
            return {};

        const auto index = ((uint64_t) info.nFileIndexHigh << 32) | info.nFileIndexLow;

        if (root.known && ((uint64_t) info.dwVolumeSerialNumber != root.device || index != root.index))
            return {};

        return finalPath (h.h);
    }

    std::wstring join (const std::wstring& folder, const std::wstring& relative)
    {
        if (relative.empty())
            return folder;

        return (! folder.empty() && folder.back() == L'\\') ? folder + relative : folder + L"\\" + relative;
    }

    /** Opens root\relativePath as itself (a link is not followed) and checks that the handle
        is at the path that was found: no folder on the way was swapped for a junction.
    */
    Handle openChecked (const Root& root, const NativeString& relativePath, DWORD access, DWORD flags, juce::String& why)
    {
        const auto base = rootPath (root);

        if (base.empty())
        {
            why = "the folder it was found in was replaced";
            return {};
        }

        auto h = openPath (join (wide (root.folder), relativePath), access, shareAll, flags | FILE_FLAG_OPEN_REPARSE_POINT);

        if (! h.isValid())
        {
            why = "cannot open (error " + juce::String ((int) GetLastError()) + ")";
            return {};
        }

        if (! samePath (finalPath (h.h), join (base, relativePath)))
        {
            why = "a folder on its path was replaced";
            return {};
        }

        return h;
    }

    class HandleReader final : public Reader
    {
    public:
        HandleReader (Handle handle, int64_t sizeAtOpen) : h (std::move (handle)), size (sizeAtOpen) {}

        int read (void* destination, int wanted) override
        {
            DWORD n = 0;

            if (! ReadFile (h.h, destination, (DWORD) std::max (wanted, 0), &n, nullptr))
            {
                hasFailed = true;
                return -1;
            }

            return (int) n;
        }

        int64_t getSize() const override   { return size; }

    private:
        Handle h;
        int64_t size;
    };

    /** REPARSE_DATA_BUFFER (ntifs.h), which the user-mode headers leave out. */
    struct ReparseData
    {
        ULONG tag;
        USHORT dataLength, reserved;
        USHORT substituteNameOffset, substituteNameLength, printNameOffset, printNameLength;
        // ULONG flags follows for a symbolic link, then the path buffer
    };

    bool deleteThroughHandle (HANDLE h)
    {
        FILE_DISPOSITION_INFO disposition {};
        disposition.DeleteFile = TRUE;
        return SetFileInformationByHandle (h, FileDispositionInfo, &disposition, sizeof (disposition)) != 0;
    }

    bool isGone (DWORD error)
    {
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    }

    /** Opens a file, folder or reparse point as itself, to delete it. */
    Handle openToDelete (const std::wstring& path, DWORD share, DWORD extraAccess = 0)
    {
        return openPath (path, DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE | extraAccess, share,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
    }

    /** The entries of a folder, found through its path. */
    bool listEntries (const std::wstring& folder, const std::function<void (const WIN32_FIND_DATAW&)>& found,
                      const std::function<bool()>& shouldStop = {})
    {
        WIN32_FIND_DATAW data {};
        const auto search = FindFirstFileExW (join (folder, L"*").c_str(), FindExInfoBasic, &data,
                                              FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);

        if (search == INVALID_HANDLE_VALUE)
            return GetLastError() == ERROR_FILE_NOT_FOUND;

        bool carryOn = true;

        do
        {
            if (shouldStop != nullptr && shouldStop())
            {
                carryOn = false;
                break;
            }

            const std::wstring name (data.cFileName);

            if (name != L"." && name != L"..")
                found (data);
        }
        while (FindNextFileW (search, &data));

        FindClose (search);
        return carryOn;
    }

    /** The entries of a folder that is held open (with FILE_LIST_DIRECTORY), listed through
        that handle: GetFileInformationByHandleEx with FileIdBothDirectoryRestartInfo, then
        FileIdBothDirectoryInfo until ERROR_NO_MORE_FILES. For a reparse point, EaSize holds
        its tag (FILE_ID_BOTH_DIR_INFO). A listing by path could meet another folder.
    */
    bool listHeld (HANDLE folder, const std::function<void (const std::wstring&, const Status&)>& found)
    {
        std::vector<uint64_t> buffer (64 * 1024 / sizeof (uint64_t));   // 8-byte aligned, as the entries need
        auto infoClass = FileIdBothDirectoryRestartInfo;

        for (;;)
        {
            if (! GetFileInformationByHandleEx (folder, infoClass, buffer.data(), (DWORD) (buffer.size() * sizeof (uint64_t))))
                return GetLastError() == ERROR_NO_MORE_FILES;

            infoClass = FileIdBothDirectoryInfo;
            auto* at = reinterpret_cast<const char*> (buffer.data());

            for (;;)
            {
                const auto& e = *reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*> (at);
                const std::wstring name (e.FileName, e.FileNameLength / sizeof (wchar_t));

                if (name != L"." && name != L"..")
                {
                    FILETIME written;
                    written.dwLowDateTime = (DWORD) (e.LastWriteTime.QuadPart & 0xffffffff);
                    written.dwHighDateTime = (DWORD) (e.LastWriteTime.QuadPart >> 32);
                    found (name, statusOf (e.FileAttributes, e.EaSize, written));
                }

                if (e.NextEntryOffset == 0)
                    break;

                at += e.NextEntryOffset;
            }
        }
    }

    bool removeHeldFolder (HANDLE folder, const juce::File& path);

    constexpr ACCESS_MASK deleteAccess = DELETE | FILE_READ_ATTRIBUTES;

    /** Removes the entry name in the held folder as what it is now; a folder (not a link)
        with its content.
    */
    bool removeAny (HANDLE at, const std::wstring& name, const juce::File& file)
    {
        noteRemovalProgress();

        // No FILE_SHARE_DELETE: while it is held, nobody can rename it away or put something in its place.
        auto h = openAt (at, name, deleteAccess | FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE);

        if (! h.isValid())
        {
            const auto error = GetLastError();

            if (isGone (error))
                return true;

            // Held by another program that allows no listing: try it as itself.
            h = openAt (at, name, deleteAccess, shareAll);

            if (! h.isValid())
                return isGone (GetLastError());
        }

        if (kindOf (h.h) == Kind::folder)
            return removeHeldFolder (h.h, file);

        return deleteThroughHandle (h.h);
    }

    bool removeHeldFolder (HANDLE folder, const juce::File& path)
    {
        for (int round = 0; round < 4; ++round)
        {
            std::vector<std::wstring> names;

            if (! listHeld (folder, [&names] (const std::wstring& name, const Status&) { names.push_back (name); }))
                return false;

            if (names.empty())
                return deleteThroughHandle (folder);

            runTestAction (Moment::beforeRemove, path);

            for (const auto& name : names)
                if (! removeAny (folder, name, path.getChildFile (readableName (name))))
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
    const auto h = openPath (wide (folder), FILE_READ_ATTRIBUTES, shareAll, FILE_FLAG_BACKUP_SEMANTICS);
    BY_HANDLE_FILE_INFORMATION info {};

    if (h.isValid() && GetFileInformationByHandle (h.h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    {
        root.device = info.dwVolumeSerialNumber;
        root.index = ((uint64_t) info.nFileIndexHigh << 32) | info.nFileIndexLow;
        root.known = true;

        const auto itself = openPath (wide (folder), FILE_READ_ATTRIBUTES, shareAll,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
        root.isLink = itself.isValid() && kindOf (itself.h) == Kind::link;
    }

    return root;
}

Status inspect (const Root& root, const NativeString& relativePath)
{
    WIN32_FIND_DATAW data {};
    const auto search = FindFirstFileExW (join (wide (root.folder), relativePath).c_str(), FindExInfoBasic, &data,
                                          FindExSearchNameMatch, nullptr, 0);

    if (search == INVALID_HANDLE_VALUE)
        return {};

    FindClose (search);
    return statusOf (data.dwFileAttributes, data.dwReserved0, data.ftLastWriteTime);
}

namespace
{
    /** False only when shouldStop said so (asked once between entries, never again once it
        has); a folder that cannot be listed holds nothing to collect.
    */
    bool walkFolder (const std::wstring& folder, const NativeString& prefix, const juce::String& readablePrefix,
                     const std::function<bool()>& shouldStop, const std::function<void (const Found&)>& found,
                     bool& stopped)
    {
        listEntries (folder, [&] (const WIN32_FIND_DATAW& data)
        {
            Found f;
            f.relativePath = prefix + data.cFileName;
            f.relativeName = readablePrefix + readableName (data.cFileName);
            f.status = statusOf (data.dwFileAttributes, data.dwReserved0, data.ftLastWriteTime);

            if (f.status.kind == Kind::folder)
                walkFolder (join (folder, data.cFileName), f.relativePath + L"\\", f.relativeName + "/", shouldStop, found, stopped);
            else
                found (f);
        },
        [&]
        {
            if (! stopped && shouldStop != nullptr && shouldStop())
                stopped = true;

            return stopped;
        });

        return ! stopped;
    }
}

bool walk (const Root& root, const std::function<bool()>& shouldStop, const std::function<void (const Found&)>& found)
{
    // The root itself must be a real folder, not a link, and still the one it was.
    {
        const auto h = openPath (wide (root.folder), FILE_READ_ATTRIBUTES, shareAll,
                                 FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);

        if (! h.isValid() || kindOf (h.h) != Kind::folder || rootPath (root).empty())
            return false;
    }

    bool stopped = false;
    return walkFolder (wide (root.folder), {}, {}, shouldStop, found, stopped);
}

bool listFolder (const juce::File& folder, const std::function<void (const NativeString&, const Status&)>& found)
{
    const auto h = openPath (wide (folder), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, shareAll,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);

    if (! h.isValid() || kindOf (h.h) != Kind::folder)
        return false;

    return listHeld (h.h, found);
}

std::unique_ptr<Reader> openRegularFile (const Root& root, const NativeString& relativePath, juce::String& why)
{
    auto h = openChecked (root, relativePath, GENERIC_READ, FILE_FLAG_SEQUENTIAL_SCAN, why);

    if (! h.isValid())
        return {};

    uint32_t attributes = 0;

    if (GetFileType (h.h) != FILE_TYPE_DISK || kindOf (h.h, &attributes) != Kind::regularFile)
    {
        why = kindOf (h.h) == Kind::link ? "replaced by a link" : "not a regular file";
        return {};
    }

    // A reparse point that is no link (a cloud-file placeholder): opened once more the
    // ordinary way, so that its owner supplies the content. The handle is checked again.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    {
        const auto base = rootPath (root);
        h = openPath (join (wide (root.folder), relativePath), GENERIC_READ, shareAll, FILE_FLAG_SEQUENTIAL_SCAN);

        if (! h.isValid() || kindOf (h.h) != Kind::regularFile || ! samePath (finalPath (h.h), join (base, relativePath)))
        {
            why = "cannot open, or it was replaced";
            return {};
        }
    }

    LARGE_INTEGER size {};

    if (! GetFileSizeEx (h.h, &size))
    {
        why = "cannot read its size";
        return {};
    }

    return std::make_unique<HandleReader> (std::move (h), (int64_t) size.QuadPart);
}

std::optional<std::string> readLink (const Root& root, const NativeString& relativePath)
{
    juce::String why;
    const auto h = openChecked (root, relativePath, FILE_READ_ATTRIBUTES, FILE_FLAG_BACKUP_SEMANTICS, why);

    if (! h.isValid() || kindOf (h.h) != Kind::link)
        return {};

    std::vector<char> buffer (MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
    DWORD returned = 0;

    if (! DeviceIoControl (h.h, FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer.data(), (DWORD) buffer.size(), &returned, nullptr)
         || returned < sizeof (ReparseData))
        return {};

    const auto& data = *reinterpret_cast<const ReparseData*> (buffer.data());
    const auto pathsAt = sizeof (ReparseData) + (data.tag == IO_REPARSE_TAG_SYMLINK ? sizeof (ULONG) : 0);

    const auto name = [&] (USHORT offset, USHORT length) -> std::wstring
    {
        if (pathsAt + offset + length > returned)
            return {};

        return std::wstring (reinterpret_cast<const wchar_t*> (buffer.data() + pathsAt + offset), length / sizeof (wchar_t));
    };

    auto target = name (data.printNameOffset, data.printNameLength);

    if (target.empty())
    {
        target = name (data.substituteNameOffset, data.substituteNameLength);

        if (target.rfind (L"\\??\\", 0) == 0)
            target = target.substr (4);
    }

    if (target.empty())
        return {};

    return readableName (target).replaceCharacter ('\\', '/').toStdString();
}

//==============================================================================
bool removeFile (const Root& holder, const juce::File& file)
{
    const auto parent = openHolder (holder);

    if (! parent.isValid())
        return false;

    const auto h = openAt (parent.h, nameOf (file), deleteAccess, shareAll);

    if (! h.isValid())
        return isGone (GetLastError());

    if (kindOf (h.h) == Kind::folder)
        return false;

    return deleteThroughHandle (h.h);
}

bool removeFolderWithContent (const Root& holder, const juce::File& folder)
{
    const auto parent = openHolder (holder);

    if (! parent.isValid())
        return false;

    return removeAny (parent.h, nameOf (folder), folder);
}

bool removeFolderIfEmpty (const Root& holder, const juce::File& folder)
{
    const auto parent = openHolder (holder);

    if (! parent.isValid())
        return false;

    const auto h = openAt (parent.h, nameOf (folder), deleteAccess | FILE_LIST_DIRECTORY,
                           FILE_SHARE_READ | FILE_SHARE_WRITE);

    if (! h.isValid())
        return isGone (GetLastError()) || GetLastError() == ERROR_SHARING_VIOLATION;

    // A link or file in its place is not the folder that was made: it stays.
    if (kindOf (h.h) != Kind::folder)
        return true;

    bool empty = true;

    if (! listHeld (h.h, [&empty] (const std::wstring&, const Status&) { empty = false; }))
        return false;

    if (! empty)
        return true;

    // A folder that is no longer empty is refused (ERROR_DIR_NOT_EMPTY) and stays.
    return deleteThroughHandle (h.h) || GetLastError() == ERROR_DIR_NOT_EMPTY;
}

bool renameFolder (const juce::File& folder, const juce::File& target)
{
    if (folder.getParentDirectory() != target.getParentDirectory())
        return false;

    const auto newPath = wide (target);

    const auto result = retryPassingErrors ([&]() -> uint32_t
    {
        const auto h = openToDelete (wide (folder), FILE_SHARE_READ | FILE_SHARE_WRITE);

        if (! h.isValid())
            return (uint32_t) GetLastError();

        if (kindOf (h.h) != Kind::folder)
            return ERROR_DIRECTORY;

        // FILE_RENAME_INFO ends in the new name, which may be longer than its one character.
        std::vector<char> buffer (sizeof (FILE_RENAME_INFO) + (newPath.size() + 1) * sizeof (wchar_t), 0);
        auto& info = *reinterpret_cast<FILE_RENAME_INFO*> (buffer.data());
        info.ReplaceIfExists = FALSE;
        info.RootDirectory = nullptr;
        info.FileNameLength = (DWORD) (newPath.size() * sizeof (wchar_t));
        std::memcpy (info.FileName, newPath.c_str(), (newPath.size() + 1) * sizeof (wchar_t));

        if (SetFileInformationByHandle (h.h, FileRenameInfo, &info, (DWORD) buffer.size()))
            return 0;

        const auto error = (uint32_t) GetLastError();

        // Something at the new name is no passing state, whatever error it gives.
        return (error == ERROR_ACCESS_DENIED && GetFileAttributesW (newPath.c_str()) != INVALID_FILE_ATTRIBUTES)
                 ? (uint32_t) ERROR_ALREADY_EXISTS : error;
    });

    return result == 0;
}

} // namespace LinkSafe

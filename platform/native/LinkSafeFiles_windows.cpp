#include "platform/LinkSafeNative.h"

#include "platform/native/WindowsHeaders.h"
#include <aclapi.h>
#include <winioctl.h>
#include <winternl.h>

#include <cstring>

/*  The operations of LinkSafeNative.h with the calls that work relative to an open
    folder. What this relies on (Microsoft's documentation):
    - NtCreateFile: with OBJECT_ATTRIBUTES.RootDirectory set, ObjectName is relative to
      that folder handle (the counterpart of openat); FILE_OPEN_REPARSE_POINT in its
      CreateOptions opens a reparse point (symbolic link, junction) itself instead of
      what it points to; FILE_DIRECTORY_FILE / FILE_NON_DIRECTORY_FILE refuse the other
      kind; FILE_CREATE fails when the name exists. RtlNtStatusToDosError gives the Win32
      error for its status.
    - GetFileInformationByHandleEx: FileAttributeTagInfo gives the attributes and the
      reparse tag of what the handle holds; FileIdBothDirectoryRestartInfo, then
      FileIdBothDirectoryInfo until ERROR_NO_MORE_FILES, list the folder a handle holds.
    - GetFileInformationByHandle: dwVolumeSerialNumber with nFileIndexHigh/Low identifies
      a file or folder on its volume; nNumberOfLinks counts its hard links.
    - GetSecurityInfo with OWNER, GROUP and DACL_SECURITY_INFORMATION (the handle needs
      READ_CONTROL) gives the security descriptor of what the handle holds; "Hard links and
      junctions": a hard link has no security descriptor of its own, it is the file's.
      AccessCheck of it against the signed-in user's token (GetTokenInformation:
      TokenElevationType, TokenLinkedToken; DuplicateToken at SecurityIdentification) tells
      whether that user could read the file.
    - SetFileInformationByHandle: FileDispositionInfo deletes what the handle holds (a
      reparse point opened as itself is deleted as itself; a folder only when empty,
      ERROR_DIR_NOT_EMPTY otherwise).
    - NtSetInformationFile with FileRenameInformation (FILE_RENAME_INFORMATION):
      ReplaceIfExists FALSE renames what the handle holds and fails when the new name is
      taken; TRUE replaces a file at the new name (its name only: a hard link's other names
      keep the file, a link is replaced as itself); MS-FSCC 2.4.42: STATUS_ACCESS_DENIED
      when the target is open. A folder at the new name is looked for first on a handle of
      its own. With RootDirectory set, the new name is relative to that folder.
    - WriteFile with an OVERLAPPED, on a handle opened for synchronous I/O, writes at the
      structure's offset and returns once the write is done; FlushFileBuffers puts what
      was written to a file on disk.
    - A handle opened without FILE_SHARE_DELETE keeps any other from renaming or deleting
      that file or folder while it is held.
    - DeviceIoControl with FSCTL_GET_REPARSE_POINT reads a link's own data (its target);
      a substitute name starting "\??\" is an NT path of the Win32 namespace.
*/
namespace LinkSafe::native
{

namespace
{
    Error errorOf (DWORD e) noexcept
    {
        switch (e)
        {
            case ERROR_SUCCESS:          return Error::none;
            case ERROR_FILE_NOT_FOUND:
            case ERROR_PATH_NOT_FOUND:   return Error::notFound;
            case ERROR_DIRECTORY:        return Error::notAFolder;
            case ERROR_CANT_ACCESS_FILE: return Error::isALink;
            case ERROR_FILE_EXISTS:
            case ERROR_ALREADY_EXISTS:   return Error::exists;
            case ERROR_DIR_NOT_EMPTY:    return Error::notEmpty;
            case ERROR_SHARING_VIOLATION:
            case ERROR_ACCESS_DENIED:    return Error::busy;
            default:                     return Error::other;
        }
    }

    /** A failure and why: a Handle carries it; other results do not tell. */
    template <typename Result>
    Result failed (Result result, Error)   { return result; }

    Handle failed (Handle, Error why)      { return Handle (why); }

    template <typename Result>
    Result failedWithLastError (Result result)
    {
        return failed (std::move (result), errorOf (GetLastError()));
    }

    HANDLE handleOf (const Handle& h) noexcept   { return (HANDLE) h.get(); }

    constexpr ULONG shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    constexpr ULONG openAsItself = FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT | FILE_SYNCHRONOUS_IO_NONALERT;

    /** Opens or creates name in the folder at holds, relative to that handle. */
    Handle openAt (const Handle& at, const NativeString& name, ACCESS_MASK access, ULONG share,
                   ULONG disposition, ULONG options, ULONG attributes = 0)
    {
        if (name.empty() || name.size() * sizeof (wchar_t) > 0xfffe
             || name.find_first_of (L"\\/") != NativeString::npos || name == L"." || name == L"..")
            return failed (Handle(), Error::other);

        UNICODE_STRING objectName;
        objectName.Buffer = const_cast<PWSTR> (name.c_str());
        objectName.Length = (USHORT) (name.size() * sizeof (wchar_t));
        objectName.MaximumLength = objectName.Length;

        // Case-insensitive, as CreateFileW opens names.
        OBJECT_ATTRIBUTES objectAttributes;
        InitializeObjectAttributes (&objectAttributes, &objectName, OBJ_CASE_INSENSITIVE, handleOf (at), nullptr);

        IO_STATUS_BLOCK io {};
        HANDLE h = INVALID_HANDLE_VALUE;
        const auto status = NtCreateFile (&h, access | SYNCHRONIZE, &objectAttributes, &io, nullptr, attributes, share,
                                          disposition, options, nullptr, 0);

        if (! NT_SUCCESS (status))
            return failed (Handle(), errorOf (RtlNtStatusToDosError (status)));

        return Handle ((intptr_t) h);
    }

    /** The attributes and reparse tag of what the handle holds. The attributes come from
        FileBasicInfo (Wine gives none in FileAttributeTagInfo for a drive's root folder),
        the tag from FileAttributeTagInfo.
    */
    bool attributesOf (const Handle& h, FILE_ATTRIBUTE_TAG_INFO& info, FILE_BASIC_INFO* basicOut = nullptr)
    {
        FILE_BASIC_INFO basic {};

        if (! GetFileInformationByHandleEx (handleOf (h), FileBasicInfo, &basic, sizeof (basic)))
            return false;

        FILE_ATTRIBUTE_TAG_INFO tag {};
        const auto isReparsePoint = (basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        info.FileAttributes = basic.FileAttributes;

        // Without the tag a reparse point cannot be told from a link: taken as one.
        if (GetFileInformationByHandleEx (handleOf (h), FileAttributeTagInfo, &tag, sizeof (tag)))
            info.ReparseTag = isReparsePoint ? tag.ReparseTag : 0;
        else
            info.ReparseTag = isReparsePoint ? win::tagSymlink : 0;

        if (basicOut != nullptr)
            *basicOut = basic;

        return true;
    }

    Kind kindOf (const Handle& h)
    {
        FILE_ATTRIBUTE_TAG_INFO info {};
        return attributesOf (h, info) ? kindFromAttributes (info.FileAttributes, info.ReparseTag) : Kind::missing;
    }

    juce::Time timeOf (const FILETIME& t)
    {
        const auto ticks = ((juce::int64) t.dwHighDateTime << 32) | t.dwLowDateTime;   // 100 ns since 1601
        return juce::Time (ticks / 10000 - 11644473600000LL);
    }

    /** The signed-in user's own token, for AccessCheck, kept for the process's life.
        Where this process runs elevated (TokenElevationType is TokenElevationTypeFull), the
        user's unelevated token of the same logon: TokenLinkedToken gives it, and to a
        process without SeTcbPrivilege as an identification token ("TOKEN_LINKED_TOKEN"),
        which is what AccessCheck takes. Else the process's own token, duplicated at
        SecurityIdentification, as AccessCheck wants an impersonation token, not a primary one.
    */
    HANDLE signedInUsersToken()
    {
        static const HANDLE token = []() -> HANDLE
        {
            HANDLE process = nullptr;

            if (! OpenProcessToken (GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE, &process))
                return nullptr;

            HANDLE result = nullptr;
            TOKEN_ELEVATION_TYPE type {};
            DWORD size = 0;

            if (GetTokenInformation (process, TokenElevationType, &type, sizeof (type), &size) && type == TokenElevationTypeFull)
            {
                TOKEN_LINKED_TOKEN linked {};

                if (GetTokenInformation (process, TokenLinkedToken, &linked, sizeof (linked), &size))
                    result = linked.LinkedToken;
            }

            if (result == nullptr && ! DuplicateToken (process, SecurityIdentification, &result))
                result = nullptr;

            CloseHandle (process);
            return result;
        }();

        return token;
    }

    /** Whether the signed-in user could open what the handle holds for reading: AccessCheck
        of its security descriptor (owner, group and DACL, read through the handle, which
        needs READ_CONTROL) against that user's token for FILE_GENERIC_READ, the generic
        rights mapped as for files ("File Security and Access Rights"). False where it
        cannot be told.
    */
    bool readableBySignedInUser (const Handle& h)
    {
        PSECURITY_DESCRIPTOR descriptor = nullptr;

        if (GetSecurityInfo (handleOf (h), SE_FILE_OBJECT,
                             OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                             nullptr, nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
            return false;

        const auto readable = securityDescriptorLetsTheUserRead (descriptor);
        LocalFree (descriptor);
        return readable;
    }

    /** REPARSE_DATA_BUFFER (ntifs.h), which the user-mode headers leave out. */
    struct ReparseData
    {
        ULONG tag;
        USHORT dataLength, reserved;
        USHORT substituteNameOffset, substituteNameLength, printNameOffset, printNameLength;
        // ULONG flags follows for a symbolic link, then the path buffer
    };

    constexpr ULONG symlinkFlagRelative = 1;   // SYMLINK_FLAG_RELATIVE
}

Handle::~Handle()
{
    if (isValid())
        CloseHandle ((HANDLE) value);
}

//==============================================================================
bool splitPath (const NativeString& path, NativeString& top, std::vector<NativeString>& names)
{
    const auto isSeparator = [] (wchar_t c) { return c == L'\\' || c == L'/'; };
    NativeString rest;

    const auto startsWith = [&path] (const wchar_t* prefix) { return path.rfind (prefix, 0) == 0; };

    if (startsWith (L"\\\\?\\UNC\\") || startsWith (L"\\??\\UNC\\"))
        rest = L"\\\\" + path.substr (8);
    else if (startsWith (L"\\\\?\\") || startsWith (L"\\??\\"))
        rest = path.substr (4);
    else
        rest = path;

    size_t namesStart = 0;

    if (rest.size() >= 3 && std::iswalpha (rest[0]) && rest[1] == L':' && isSeparator (rest[2]))
    {
        // A drive root always with its backslash: "C:" alone is the current folder of drive C.
        top = rest.substr (0, 2) + L"\\";
        namesStart = 3;
    }
    else if (rest.size() > 2 && isSeparator (rest[0]) && isSeparator (rest[1]))
    {
        // \\server\share\ : the share's root.
        const auto serverEnd = rest.find_first_of (L"\\/", 2);

        if (serverEnd == NativeString::npos)
            return false;

        auto shareEnd = rest.find_first_of (L"\\/", serverEnd + 1);

        if (shareEnd == NativeString::npos)
            shareEnd = rest.size();

        if (shareEnd == serverEnd + 1)
            return false;

        top = L"\\\\" + rest.substr (2, serverEnd - 2) + L"\\" + rest.substr (serverEnd + 1, shareEnd - serverEnd - 1) + L"\\";
        namesStart = std::min (shareEnd + 1, rest.size());
    }
    else if (rest.rfind (L"Volume{", 0) == 0)
    {
        const auto end = rest.find_first_of (L"\\/");
        top = L"\\\\?\\" + rest.substr (0, end) + L"\\";
        namesStart = end == NativeString::npos ? rest.size() : end + 1;
    }
    else
    {
        return false;
    }

    names.clear();
    NativeString name;

    for (size_t i = namesStart; i <= rest.size(); ++i)
    {
        if (i == rest.size() || isSeparator (rest[i]))
        {
            if (! name.empty())
                names.push_back (name);

            name.clear();
        }
        else
        {
            name += rest[i];
        }
    }

    return true;
}

// A drive's root with its backslash, never the drive-relative "C:" (see openablePath).
NativeString nativePath (const juce::File& file)    { return openablePath (file.getFullPathName()).toWideCharPointer(); }

NativeString nativeName (const juce::String& name)  { return name.toWideCharPointer(); }

NativeString::value_type separator() noexcept        { return L'\\'; }

//==============================================================================
bool securityDescriptorLetsTheUserRead (void* descriptor)
{
    const auto token = signedInUsersToken();

    if (token == nullptr || descriptor == nullptr)
        return false;

    GENERIC_MAPPING mapping { FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS };
    DWORD desired = FILE_GENERIC_READ;
    MapGenericMask (&desired, &mapping);

    PRIVILEGE_SET privileges {};
    DWORD privilegesLength = sizeof (privileges), granted = 0;
    BOOL allowed = FALSE;

    return AccessCheck (descriptor, token, desired, &mapping, &privileges, &privilegesLength, &granted, &allowed) && allowed;
}

//==============================================================================
Handle openStart (const NativeString& top)
{
    const auto h = CreateFileW (top.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | FILE_TRAVERSE | SYNCHRONIZE,
                                shareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);

    if (h == INVALID_HANDLE_VALUE)
        return failedWithLastError (Handle());

    return Handle ((intptr_t) h);
}

Handle openFolder (const Handle& at, const NativeString& name)
{
    // Opened as itself, whatever it is (FILE_LIST_DIRECTORY is FILE_READ_DATA for a file),
    // and judged on that one handle.
    auto h = openAt (at, name, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | FILE_TRAVERSE, shareAll,
                     FILE_OPEN, openAsItself);

    if (! h.isValid())
        return h;

    // A junction or a link of any kind, opened as itself: refused, as no link is passed.
    const auto kind = kindOf (h);

    if (kind != Kind::folder)
        return failed (Handle(), kind == Kind::link ? Error::isALink : Error::notAFolder);

    return h;
}

Handle openEntry (const Handle& at, const NativeString& name)
{
    // No FILE_SHARE_DELETE: while it is held, nobody can rename it away or put something in its place.
    constexpr ACCESS_MASK access = DELETE | FILE_READ_ATTRIBUTES | READ_CONTROL;
    auto h = openAt (at, name, access, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN, openAsItself);

    // Held by another program that lets nobody else delete it: opened as itself all the same.
    if (! h.isValid() && h.error() == Error::busy)
        h = openAt (at, name, access, shareAll, FILE_OPEN, openAsItself);

    return h;
}

Handle openFileForReading (const Handle& at, const NativeString& name)
{
    constexpr ACCESS_MASK access = FILE_GENERIC_READ | READ_CONTROL;
    auto h = openAt (at, name, access, shareAll, FILE_OPEN, openAsItself | FILE_NON_DIRECTORY_FILE | FILE_SEQUENTIAL_ONLY);

    if (! h.isValid())
        return h;

    FILE_ATTRIBUTE_TAG_INFO info {};

    if (GetFileType (handleOf (h)) != FILE_TYPE_DISK || ! attributesOf (h, info))
        return failed (Handle(), Error::other);

    const auto kind = kindFromAttributes (info.FileAttributes, info.ReparseTag);

    if (kind != Kind::regularFile)
        return failed (Handle(), kind == Kind::link ? Error::isALink : Error::other);

    // A reparse point that is no link (a cloud-file placeholder): opened once more the
    // ordinary way, relative to the same folder, so that its owner supplies the content;
    // it must be the same file.
    if ((info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    {
        BY_HANDLE_FILE_INFORMATION first {}, second {};
        auto content = openAt (at, name, access, shareAll, FILE_OPEN,
                               FILE_OPEN_FOR_BACKUP_INTENT | FILE_SYNCHRONOUS_IO_NONALERT | FILE_NON_DIRECTORY_FILE | FILE_SEQUENTIAL_ONLY);

        if (! content.isValid() || ! GetFileInformationByHandle (handleOf (h), &first)
             || ! GetFileInformationByHandle (handleOf (content), &second)
             || first.dwVolumeSerialNumber != second.dwVolumeSerialNumber
             || first.nFileIndexHigh != second.nFileIndexHigh || first.nFileIndexLow != second.nFileIndexLow)
            return failed (Handle(), Error::other);

        return content;
    }

    return h;
}

bool identityOf (const Handle& h, uint64_t& device, uint64_t& index)
{
    BY_HANDLE_FILE_INFORMATION info {};

    if (! GetFileInformationByHandle (handleOf (h), &info))
        return failedWithLastError (false);

    device = info.dwVolumeSerialNumber;
    index = ((uint64_t) info.nFileIndexHigh << 32) | info.nFileIndexLow;
    return true;
}

Handle createNewFile (const Handle& at, const NativeString& name)
{
    // A leading dot hides nothing on Windows: the attribute hides the file until it is
    // complete. DELETE access lets the file be renamed into place and removed through this
    // handle; sharing delete lets the clean-up at exit remove it from another thread while
    // it is still open here. FILE_CREATE fails when the name is taken; FILE_WRITE_ATTRIBUTES
    // (in FILE_GENERIC_WRITE) lets finishNewFile change the attributes.
    return openAt (at, name, FILE_GENERIC_WRITE | DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_DELETE,
                   FILE_CREATE, openAsItself | FILE_NON_DIRECTORY_FILE, FILE_ATTRIBUTE_HIDDEN);
}

bool finishNewFile (const Handle& file)
{
    // An ordinary file again (FILE_BASIC_INFO: zero times stay as they are;
    // FILE_ATTRIBUTE_NORMAL, since 0 would leave the attributes unchanged), then its data
    // on disk (FlushFileBuffers).
    FILE_BASIC_INFO basic {};
    basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;

    if (! SetFileInformationByHandle (handleOf (file), FileBasicInfo, &basic, sizeof (basic))
         || ! FlushFileBuffers (handleOf (file)))
        return failedWithLastError (false);

    return true;
}

void syncFolder (const Handle&)
{
    // Nothing to ask: Windows documents no flush of a folder's entries (FlushFileBuffers
    // takes a file or a whole volume), and NTFS logs a rename as it makes it. MoveFileEx's
    // MOVEFILE_WRITE_THROUGH only flushes a move done as a copy and delete, which a rename
    // within one folder never is.
}

bool createFolder (const Handle& at, const NativeString& name)
{
    return openAt (at, name, FILE_LIST_DIRECTORY, shareAll, FILE_CREATE, openAsItself | FILE_DIRECTORY_FILE).isValid();
}

//==============================================================================
bool lookAt (const Handle& h, Entry& entry)
{
    FILE_ATTRIBUTE_TAG_INFO tag {};
    FILE_BASIC_INFO basic {};
    FILE_STANDARD_INFO standard {};

    if (! attributesOf (h, tag, &basic)
         || ! GetFileInformationByHandleEx (handleOf (h), FileStandardInfo, &standard, sizeof (standard)))
        return failedWithLastError (false);

    FILETIME written;
    written.dwLowDateTime = (DWORD) (basic.LastWriteTime.QuadPart & 0xffffffff);
    written.dwHighDateTime = (DWORD) (basic.LastWriteTime.QuadPart >> 32);

    entry.status.kind = kindFromAttributes (tag.FileAttributes, tag.ReparseTag);
    entry.status.modificationTime = timeOf (written);
    entry.links = standard.NumberOfLinks;
    entry.device = entry.index = 0;
    entry.readableByUser = true;

    // The identity only of a folder, where it is compared: GetFileInformationByHandle asks
    // the volume for its serial number each time, which Wine makes slow.
    if (entry.status.kind == Kind::folder)
    {
        BY_HANDLE_FILE_INFORMATION info {};

        if (! GetFileInformationByHandle (handleOf (h), &info))
            return failedWithLastError (false);

        entry.device = info.dwVolumeSerialNumber;
        entry.index = ((uint64_t) info.nFileIndexHigh << 32) | info.nFileIndexLow;
    }

    if (entry.status.kind == Kind::regularFile)
        entry.readableByUser = readableBySignedInUser (h);

    return true;
}

bool lookAt (const Handle& at, const NativeString& name, Entry& entry)
{
    auto h = openAt (at, name, FILE_READ_ATTRIBUTES | READ_CONTROL, shareAll, FILE_OPEN, openAsItself);

    // Without the right to read its security, what it is can still be seen (a file is then
    // taken as one the user could not read).
    if (! h.isValid() && h.error() == Error::busy)
        h = openAt (at, name, FILE_READ_ATTRIBUTES, shareAll, FILE_OPEN, openAsItself);

    return h.isValid() && lookAt (h, entry);
}

bool onSameMount (const Handle&, const Handle&)
{
    // A volume mounted in a folder is a mount point, a reparse point that is taken as a
    // link (IO_REPARSE_TAG_MOUNT_POINT): it is never opened as a folder to enter.
    return true;
}

void giveToOwnerOf (const Handle&, const Handle&)
{
    // A folder made in the user's profile inherits the user's rights there.
}

bool list (const Handle& folder, const std::function<bool (const NativeString&)>& found)
{
    std::vector<uint64_t> buffer (64 * 1024 / sizeof (uint64_t));   // 8-byte aligned, as the entries need
    auto infoClass = FileIdBothDirectoryRestartInfo;

    for (;;)
    {
        if (! GetFileInformationByHandleEx (handleOf (folder), infoClass, buffer.data(), (DWORD) (buffer.size() * sizeof (uint64_t))))
        {
            if (GetLastError() == ERROR_NO_MORE_FILES)
                return true;

            return failedWithLastError (false);
        }

        infoClass = FileIdBothDirectoryInfo;
        auto* at = reinterpret_cast<const char*> (buffer.data());

        for (;;)
        {
            const auto& e = *reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*> (at);
            const NativeString name (e.FileName, e.FileNameLength / sizeof (wchar_t));

            if (name != L"." && name != L".." && ! found (name))
                return false;

            if (e.NextEntryOffset == 0)
                break;

            at += e.NextEntryOffset;
        }
    }
}

std::optional<NativeString> readLink (const Handle& at, const NativeString& name)
{
    const auto h = openAt (at, name, FILE_READ_ATTRIBUTES, shareAll, FILE_OPEN, openAsItself);

    if (! h.isValid() || kindOf (h) != Kind::link)
        return std::nullopt;

    std::vector<char> buffer (MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
    DWORD returned = 0;

    if (! DeviceIoControl (handleOf (h), FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer.data(), (DWORD) buffer.size(), &returned, nullptr)
         || returned < sizeof (ReparseData))
        return failedWithLastError (std::optional<NativeString>());

    const auto& data = *reinterpret_cast<const ReparseData*> (buffer.data());
    const auto isSymlink = data.tag == IO_REPARSE_TAG_SYMLINK;
    const auto pathsAt = sizeof (ReparseData) + (isSymlink ? sizeof (ULONG) : 0);

    const auto text = [&] (USHORT offset, USHORT length) -> NativeString
    {
        if (pathsAt + offset + length > returned)
            return {};

        return NativeString (reinterpret_cast<const wchar_t*> (buffer.data() + pathsAt + offset), length / sizeof (wchar_t));
    };

    ULONG flags = 0;

    if (isSymlink)
        std::memcpy (&flags, buffer.data() + sizeof (ReparseData), sizeof (flags));

    // The substitute name is what the system follows; "\??\C:\x" is the Win32 path "C:\x".
    auto target = text (data.substituteNameOffset, data.substituteNameLength);

    if (target.rfind (L"\\??\\UNC\\", 0) == 0)
        target = L"\\\\" + target.substr (8);
    else if (target.rfind (L"\\??\\", 0) == 0 && (flags & symlinkFlagRelative) == 0)
        target = target.substr (4);

    if (target.empty())
        target = text (data.printNameOffset, data.printNameLength);

    if (target.empty())
        return std::nullopt;

    // A target such as "Volume{...}\x" keeps its "\\?\" so that it reads as absolute.
    if (target.rfind (L"Volume{", 0) == 0)
        target = L"\\\\?\\" + target;

    return target;
}

//==============================================================================
Error remove (const Handle&, const NativeString&, const Handle& entry)
{
    FILE_DISPOSITION_INFO disposition {};
    disposition.DeleteFile = TRUE;

    if (! SetFileInformationByHandle (handleOf (entry), FileDispositionInfo, &disposition, sizeof (disposition)))
        return errorOf (GetLastError());

    return Error::none;
}

Error rename (const Handle& at, const NativeString& name, const NativeString& newName, const Handle& entry,
             bool replaceFileOrLink)
{
    juce::ignoreUnused (name);

    // Only a file or a link is replaced as a name; a folder at the new name stays and the
    // rename fails.
    if (replaceFileOrLink)
    {
        Entry there;
        const auto target = openAt (at, newName, FILE_READ_ATTRIBUTES, shareAll, FILE_OPEN, openAsItself);

        if (target.isValid() && (! lookAt (target, there) || there.status.kind == Kind::folder))
            return Error::isAFolder;
    }

    // FILE_RENAME_INFORMATION (ntifs.h) for NtSetInformationFile, class FileRenameInformation
    // (10): RootDirectory is the folder that the new name is relative to. The Win32
    // SetFileInformationByHandle is not used: Wine refuses a RootDirectory there, and
    // takes a bare new name without one as relative to the current folder.
    struct RenameInformation
    {
        BOOLEAN replaceIfExists;
        HANDLE rootDirectory;
        ULONG fileNameLength;
        WCHAR fileName[1];
    };

    std::vector<uint64_t> buffer ((sizeof (RenameInformation) + (newName.size() + 1) * sizeof (wchar_t)) / sizeof (uint64_t) + 1, 0);
    auto& info = *reinterpret_cast<RenameInformation*> (buffer.data());
    info.replaceIfExists = replaceFileOrLink ? TRUE : FALSE;
    info.rootDirectory = handleOf (at);
    info.fileNameLength = (ULONG) (newName.size() * sizeof (wchar_t));
    std::memcpy (info.fileName, newName.c_str(), newName.size() * sizeof (wchar_t));

    IO_STATUS_BLOCK io {};
    const auto status = NtSetInformationFile (handleOf (entry), &io, &info, (ULONG) (buffer.size() * sizeof (uint64_t)),
                                              (FILE_INFORMATION_CLASS) 10);

    if (NT_SUCCESS (status))
        return Error::none;

    const auto error = RtlNtStatusToDosError (status);
    Entry there;

    // Something at the new name is no passing state, whatever error it gives.
    if (! replaceFileOrLink && (error == ERROR_ACCESS_DENIED || error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) && lookAt (at, newName, there))
        return Error::exists;

    return errorOf (error);
}

//==============================================================================
int read (const Handle& file, void* destination, int size)
{
    DWORD n = 0;

    if (! ReadFile (handleOf (file), destination, (DWORD) std::max (size, 0), &n, nullptr))
        return failedWithLastError (-1);

    return (int) n;
}

int readAt (const Handle& file, int64_t offset, void* destination, int size)
{
    // ReadFile on a handle opened for synchronous I/O with an OVERLAPPED: the read starts at
    // the structure's offset and the call returns once it is done; at the end of the file it
    // fails with ERROR_HANDLE_EOF (where with no OVERLAPPED it would read 0 bytes), and the
    // file pointer moves on past what was read (ReadFile's "synchronous file handles"). The
    // operations on a handle opened without FILE_FLAG_OVERLAPPED are serialized (CreateFile),
    // so workers that read one file here take turns at reading while the others code. The
    // files read here are opened with FILE_SYNCHRONOUS_IO_NONALERT (synchronous handles), and
    // their FILE_SEQUENTIAL_ONLY is a caching hint (CreateFile's FILE_FLAG_SEQUENTIAL_SCAN)
    // that reads at offsets in nearly rising order, as the workers make them, still suit.
    OVERLAPPED where {};
    where.Offset = (DWORD) ((uint64_t) offset & 0xffffffff);
    where.OffsetHigh = (DWORD) ((uint64_t) offset >> 32);
    DWORD n = 0;

    if (! ReadFile (handleOf (file), destination, (DWORD) std::max (size, 0), &n, &where))
        return GetLastError() == ERROR_HANDLE_EOF ? 0 : failedWithLastError (-1);

    return (int) n;
}

bool write (const Handle& file, const void* source, size_t size)
{
    auto* bytes = static_cast<const char*> (source);

    while (size > 0)
    {
        DWORD n = 0;

        if (! WriteFile (handleOf (file), bytes, (DWORD) std::min (size, (size_t) (1 << 30)), &n, nullptr) || n == 0)
            return failedWithLastError (false);

        bytes += n;
        size -= n;
    }

    return true;
}

bool writeAt (const Handle& file, int64_t offset, const void* source, size_t size)
{
    // WriteFile on a handle opened for synchronous I/O with an OVERLAPPED: the write starts
    // at the structure's offset and the call returns once it is done.
    auto* bytes = static_cast<const char*> (source);

    while (size > 0)
    {
        OVERLAPPED where {};
        where.Offset = (DWORD) ((uint64_t) offset & 0xffffffff);
        where.OffsetHigh = (DWORD) ((uint64_t) offset >> 32);
        DWORD n = 0;

        if (! WriteFile (handleOf (file), bytes, (DWORD) std::min (size, (size_t) (1 << 30)), &n, &where) || n == 0)
            return failedWithLastError (false);

        bytes += n;
        size -= n;
        offset += (int64_t) n;
    }

    return true;
}

int64_t sizeOf (const Handle& file)
{
    LARGE_INTEGER size {};
    return GetFileSizeEx (handleOf (file), &size) ? (int64_t) size.QuadPart : -1;
}

} // namespace LinkSafe::native

#pragma once

#include "LinkSafeFiles.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

/*  The few operations that LinkSafeFiles.cpp builds everything on, one file per platform
    in native/. Each works on one name relative to a folder that is held open and never
    follows a link in that name's place: the walk, the read, the removal and the rename
    are written once above them, and hold for both platforms alike. Every failure comes
    back as a value: a Handle that is not valid says why, and so does an Error.
*/
namespace LinkSafe::native
{
    /** Why an operation failed, as far as the algorithms care. */
    enum class Error { none, notFound, notAFolder, isALink, isAFolder, exists, notEmpty, busy, other };   // busy: held by another program for a moment (Windows)

    /** An open file or folder (a descriptor on Linux, a HANDLE on Windows); closed when it
        goes. One that is not valid says why the open failed (error()).
    */
    class Handle
    {
    public:
        Handle() = default;
        explicit Handle (intptr_t v) noexcept : value (v) {}
        explicit Handle (Error why) noexcept : failure (why) {}
        Handle (Handle&& other) noexcept : value (other.value), failure (other.failure)  { other.value = invalid; }
        Handle& operator= (Handle&& other) noexcept              { std::swap (value, other.value); std::swap (failure, other.failure); return *this; }
        ~Handle();

        bool isValid() const noexcept   { return value != invalid; }
        intptr_t get() const noexcept   { return value; }
        Error error() const noexcept    { return isValid() ? Error::none : failure; }

        static constexpr intptr_t invalid = -1;

    private:
        intptr_t value = invalid;
        Error failure = Error::other;

        JUCE_DECLARE_NON_COPYABLE (Handle)
    };

    /** What an entry is, looked at without following it. */
    struct Entry
    {
        Status status;
        uint64_t device = 0, index = 0;   // identity on its volume (given for folders only)
        uint32_t links = 1;               // the number of names the file has
        bool readableByUser = true;       // false for a regular file the signed-in user could not read (see readableByUser)
    };

    //==============================================================================
    /** Splits an absolute path into the file system root it starts from ("/", "C:\",
        "\\server\share\") and its names; false for a path that is not absolute.
    */
    bool splitPath (const NativeString& path, NativeString& top, std::vector<NativeString>& names);

    /** The path of a juce::File in the file system's own form. */
    NativeString nativePath (const juce::File& file);

    /** One name in the file system's own form. */
    NativeString nativeName (const juce::String& name);

    /** The separator between names in a relative path. */
    NativeString::value_type separator() noexcept;

    //==============================================================================
    /** Opens a start point, or the root of a file system as splitPath gives it, by its
        path: the system resolves whatever links lie on the way to it.
    */
    Handle openStart (const NativeString& path);

    /** Opens the folder name in at for listing and as a base for further names; fails
        (Error::isALink, Error::notAFolder) for anything but a real folder.
    */
    Handle openFolder (const Handle& at, const NativeString& name);

    /** Opens whatever is at name in at as itself, to look at it, remove it or rename it.
        On Windows it is held so that nobody else can rename or delete it meanwhile.
    */
    Handle openEntry (const Handle& at, const NativeString& name);

    /** Opens name in at for reading when it is a regular file; never blocks on a FIFO or
        device and never follows a link.
    */
    Handle openFileForReading (const Handle& at, const NativeString& name);

    /** Creates name in at as a new regular file that nobody else has: for writing at any
        offset, and for renaming and removing through the handle. Fails (Error::exists) when
        anything at all is there, a dangling link included. On Windows it is hidden until
        finishNewFile; another thread of this process may remove it while it is open.
    */
    Handle createNewFile (const Handle& at, const NativeString& name);

    /** Puts a new file's data on disk and makes it an ordinary file (on Windows, no longer hidden). */
    bool finishNewFile (const Handle& file);

    /** Puts the names in a folder (a rename just made in it) on disk, where the system lets
        a program ask for that.
    */
    void syncFolder (const Handle& folder);

    /** Makes the folder name in at; false (Error::exists) when something is there. */
    bool createFolder (const Handle& at, const NativeString& name);

    //==============================================================================
    /** Looks at name in at without following it. */
    bool lookAt (const Handle& at, const NativeString& name, Entry& entry);

    /** Looks at what a handle holds. */
    bool lookAt (const Handle& h, Entry& entry);

    /** The identity on its volume of the file or folder that a handle holds. */
    bool identityOf (const Handle& h, uint64_t& device, uint64_t& index);

    /** True when both folders are on the same mount (a mount point's folder is not on its
        parent's); always true where mounts show as links (Windows).
    */
    bool onSameMount (const Handle& a, const Handle& b);

    /** Gives folder (just made) the owner and group of model, where this system has owners
        (Linux), through its handle; nothing elsewhere. Failing to is no error.
    */
    void giveToOwnerOf (const Handle& folder, const Handle& model);

   #if JUCE_WINDOWS
    /** Whether a file with this security descriptor (a SECURITY_DESCRIPTOR with owner,
        group and DACL) could be opened for reading by the signed-in user: the check that
        readableByUser makes, apart so that it can be shown on crafted descriptors.
    */
    bool securityDescriptorLetsTheUserRead (void* descriptor);
   #endif

    /** Calls found with every name in the folder (not "." and ".."); false when stopped by
        found returning false or when the folder cannot be listed.
    */
    bool list (const Handle& folder, const std::function<bool (const NativeString&)>& found);

    /** The target of the link name in at, as the file system holds it. */
    std::optional<NativeString> readLink (const Handle& at, const NativeString& name);

    //==============================================================================
    /** Removes name from at, but only when it is still what entry holds (from openEntry);
        a folder only when it is empty. Error::none when it went.
    */
    Error remove (const Handle& at, const NativeString& name, const Handle& entry);

    /** Renames name in at to newName in the same folder, but only what entry holds (from
        openEntry). Never over anything at newName (Error::exists when that is taken), or,
        with replaceFileOrLink, over a file or link there as a name, never over a folder.
        Error::none when it was renamed.
    */
    Error rename (const Handle& at, const NativeString& name, const NativeString& newName, const Handle& entry,
                 bool replaceFileOrLink = false);

    //==============================================================================
    /** Reads up to size bytes; 0 at the end, -1 on an error. */
    int read (const Handle& file, void* destination, int size);

    /** Reads up to size bytes at offset, wherever the file's position is; 0 at or past the
        end, -1 on an error. Several threads may read one handle at once.
    */
    int readAt (const Handle& file, int64_t offset, void* destination, int size);

    /** Writes all of size bytes; false on an error. */
    bool write (const Handle& file, const void* source, size_t size);

    /** Writes all of size bytes at offset, wherever the file's position is; false on an error. */
    bool writeAt (const Handle& file, int64_t offset, const void* source, size_t size);

    /** The size of an open file, -1 when it cannot be told. */
    int64_t sizeOf (const Handle& file);
}

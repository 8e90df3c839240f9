#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

/*  Finding, reading, writing, renaming and deleting files in folders that the ordinary
    user may change at any moment while this program runs with administrator rights.

    Whatever was checked is what is used. A folder is reached from a start point (see
    startPoints()), opened by its path, then one name at a time, each opened relative to
    the folder before it as a real folder: from a start point down no link is ever
    followed, whoever made it, and what a name is comes from the one open that is then
    used, never from a second look by name. The folder reached is held open, and what is
    below it is reached relative to that handle. Deleting works on the handles too, so a
    link put in place of a folder is removed as a link and its target is never touched.

    On Windows only symbolic links and junctions count as links; every other reparse
    point (cloud-file placeholders, deduplicated files) is an ordinary file or folder.

    The platforms give only the operations of LinkSafeNative.h; everything here is
    written once above them.
*/
namespace LinkSafe
{
   #if JUCE_WINDOWS
    using NativeString = std::wstring;   // UTF-16, as the file system holds names
    constexpr bool hasUnixModes = false; // Status::unixMode is always 0
   #else
    using NativeString = std::string;    // the name's bytes, which need not be UTF-8
    constexpr bool hasUnixModes = true;  // Status::unixMode holds the file's permission bits
   #endif

    enum class Kind { missing, regularFile, link, folder, other };

    //==============================================================================
    /** The Windows values that kindFromAttributes looks at (winnt.h). */
    namespace win
    {
        constexpr uint32_t attributeDirectory     = 0x00000010;   // FILE_ATTRIBUTE_DIRECTORY
        constexpr uint32_t attributeDevice        = 0x00000040;   // FILE_ATTRIBUTE_DEVICE
        constexpr uint32_t attributeReparsePoint  = 0x00000400;   // FILE_ATTRIBUTE_REPARSE_POINT
        constexpr uint32_t tagMountPoint          = 0xA0000003;   // IO_REPARSE_TAG_MOUNT_POINT (junctions)
        constexpr uint32_t tagSymlink             = 0xA000000C;   // IO_REPARSE_TAG_SYMLINK
        constexpr uint32_t invalidAttributes      = 0xFFFFFFFF;   // INVALID_FILE_ATTRIBUTES

        constexpr uint32_t errorAccessDenied      = 5;            // ERROR_ACCESS_DENIED
        constexpr uint32_t errorSharingViolation  = 32;           // ERROR_SHARING_VIOLATION
    }

    /** What a Windows file with these attributes and reparse tag is. Only a symbolic link
        or a junction is a link; any other reparse point is the file or folder its
        directory attribute says. The tag is looked at only with the reparse-point attribute.
    */
    Kind kindFromAttributes (uint32_t attributes, uint32_t reparseTag) noexcept;

    /** True for the Windows errors after which a rename is tried again for a moment: a
        virus scanner or sync client that holds the file open right after it was closed.
    */
    bool isPassingRenameError (uint32_t windowsError) noexcept;

    /** Runs attempt until it succeeds, or until it fails with an error that
        isPassingRenameError does not accept, or about totalMs have passed. attempt returns
        0 for success, else the error. Returns the last result.
    */
    uint32_t retryPassingErrors (const std::function<uint32_t()>& attempt, int totalMs = 3000);

    /** A name from the file system as text, which reads back to the name, each "%XX" as
        its byte. Valid UTF-8 without a backslash and without a '%' followed by two hex
        digits stays as it is; in any other name every byte that is not part of a valid
        UTF-8 sequence and every backslash (a folder separator to Windows and to zip
        readers) is written as "%XX" (upper-case hex, "%5C" for the backslash) and every '%'
        as "%25". On Windows names are UTF-16 and hold no backslash: one with a '%' followed
        by two hex digits has every '%' written as "%25", any other arrives unchanged.
    */
    juce::String readableName (const NativeString& name);

    /** A full path in the form that opens the folder or file it names. JUCE writes a drive's
        root without its backslash ("C:", the parent of "C:\cvlog"), and Windows opens "C:"
        as the current folder of drive C, not as its root ("Naming Files, Paths, and
        Namespaces": a drive letter and colon alone is a path relative to that drive's
        current directory). A drive letter and colon alone therefore gets its backslash
        back; every other path is returned as it is.
    */
    juce::String openablePath (const juce::String& fullPath);

    /** The path of file below root in the file system's own form, or empty when file is not below root. */
    NativeString relativeNativePath (const juce::File& file, const juce::File& root);

    //==============================================================================
    /** The folders that every way starts from, opened by their paths as the system gives
        them: the user's documents, roaming and local application-data folders, the profile
        (home) folder, and the folder that holds the drive-root log folder (the drive's
        root on Windows, the home folder elsewhere). From the innermost one that holds a
        folder, the way to it follows no link; a folder below none of them is reached from
        the root of its file system, following none at all.
    */
    std::vector<juce::File> startPoints();

    namespace native { class Handle; }

    /** The identity of a file or folder on its volume: st_dev and st_ino on Linux, the
        volume serial number and file index on Windows.
    */
    struct Identity
    {
        uint64_t device = 0, index = 0;

        bool operator== (const Identity& other) const noexcept   { return device == other.device && index == other.index; }
        bool operator!= (const Identity& other) const noexcept   { return ! operator== (other); }
    };


    /** A folder that entries were found under, reached from its start point with no link
        on the way, itself included, its kind and identity taken from that handle. Every
        later use reaches it again the same way and works relative to the handle it gets
        then, only while that is still the very same folder: what was checked is what is
        used. (No handle is held between uses: Windows would keep a folder that is removed
        until its last handle is closed.)
    */
    struct Root
    {
        juce::File folder;
        std::shared_ptr<const native::Handle> handle;   // set only while the layer uses the folder
        uint64_t device = 0, index = 0;   // st_dev and st_ino; the volume serial number and file index on Windows
        bool known = false;               // the folder was reached and is held
        juce::File linkOnTheWay;          // where the way to it met a link (the folder itself included); else empty
    };

    /** Reaches folder now and takes its identity. */
    Root rootOf (const juce::File& folder);

    /** root with its folder held open while its path still leads to that same folder (not
        known otherwise). What takes this root works in the held folder without reaching it
        again, whatever becomes of its path: for the length of one export, say. Let it go
        soon: Windows removes no folder while a handle to it is open.
    */
    Root hold (const Root& root);

    /** The folder above root's, reached as rootOf does, known only while it holds root's
        very folder under root's name: a folder held together with the one above it.
    */
    Root parentOf (const Root& root);

    /** True when folder is still, at its path, the folder root holds. */
    bool isSameFolder (const Root& root, const juce::File& folder);

    //==============================================================================
    /** What is at a path, without following a final link. */
    struct Status
    {
        Kind kind = Kind::missing;
        juce::Time modificationTime;
        uint32_t unixMode = 0;   // Linux only
    };

    /** Looks at root/relativePath without following any link on the way below root. A
        regular file that the signed-in user could not read is "other": what goes into the
        zip must be what that user could read without this program's rights (a second name
        of such a file, which anyone may make, included).
    */
    Status inspect (const Root& root, const NativeString& relativePath);

    /** One entry that walk found. */
    struct Found
    {
        NativeString relativePath;   // below the root, with this system's separators
        juce::String relativeName;   // the same with "/" between folders, each name through readableName
        Status status;
    };

    /** Calls found for every entry below root that is not a folder (files, links and
        anything else), descending into every folder and into no link. Returns false when
        root cannot be opened as a folder or shouldStop (which may be empty) returned
        true; shouldStop is asked between entries.
    */
    bool walk (const Root& root, const std::function<bool()>& shouldStop,
               const std::function<void (const Found&)>& found);

    /** Calls found with the name and status of every entry directly in folder. False when
        folder cannot be reached as rootOf does or is a link.
    */
    bool listFolder (const juce::File& folder, const std::function<void (const NativeString&, const Status&)>& found);

    //==============================================================================
    /** A regular file opened for reading through LinkSafe::openRegularFile. */
    class Reader
    {
    public:
        virtual ~Reader() = default;

        /** Reads up to size bytes; 0 at the end, -1 on a read error. */
        virtual int read (void* destination, int size) = 0;

        /** Reads up to size bytes at offset, without touching failed(); 0 at or past the end,
            -1 on a read error. Any number of threads may call it at once. It may move the
            position that read() goes on from (on Windows it does): read a file one way or
            the other.
        */
        virtual int readAt (int64_t offset, void* destination, int size) = 0;

        /** The size of the file when it was opened. */
        virtual int64_t getSize() const = 0;

        bool failed() const noexcept   { return hasFailed; }

    protected:
        bool hasFailed = false;
    };

    /** Opens root/relativePath for reading only if it is a regular file reached without
        following any link below root. Never blocks on a FIFO or device: anything that is
        not a regular file is refused before it is read, and so is a file that the
        signed-in user could not read. On failure, why says so.
    */
    std::unique_ptr<Reader> openRegularFile (const Root& root, const NativeString& relativePath, juce::String& why);

    /** The target of the link at root/relativePath, reached without following any link on
        the way, with "/" between its parts; no value when that is not a link.
    */
    std::optional<std::string> readLink (const Root& root, const NativeString& relativePath);

    //==============================================================================
    /** A regular file that this process made under a name nobody had, in a folder it
        holds, written at any offset and given its final name in that same folder only once
        it is complete and on disk. It is renamed and removed through its own handle, relative
        to the folder's handle: whatever becomes of the folder's path or of the file's name
        meanwhile, only this file is moved or removed, and only in that folder.
    */
    class NewFile
    {
    public:
        virtual ~NewFile() = default;

        /** Writes all of size bytes at offset; false on an error. */
        virtual bool writeAt (int64_t offset, const void* source, size_t size) = 0;

        /** What may stand at the final name: nothing, or a file or link that the rename
            replaces as a name (what its other names or its target lead to stays as it is).
            A folder there is never replaced.
        */
        enum class Replace { nothing, fileOrLink };

        /** Puts the data on disk, makes the file an ordinary one (on Windows, no longer
            hidden) and renames it to finalName, over what replace allows there; then puts
            that rename on disk where the system lets a program ask. False when the name is
            taken (nameTaken, when given, says so), the file is gone or another error stops
            it; the file stays for discard() then.
        */
        virtual bool commit (const juce::String& finalName, Replace replace = Replace::nothing, bool* nameTaken = nullptr) = 0;

        /** Removes the file from its folder, unless it was committed, and closes it. */
        virtual void discard() = 0;

        /** The file's identity, from the handle it was made with; none where the system could not tell it. */
        virtual std::optional<Identity> identity() const = 0;
    };

    /** Makes name in folder as a NewFile; fails when anything at all has that name
        (nameTaken, when given, says so), or when folder is not held or reached as the same
        folder. Uses the folder's handle when it is held (see hold()).
    */
    std::unique_ptr<NewFile> createNewFile (const Root& folder, const juce::String& name, bool* nameTaken = nullptr);

    /** True when anything at all (a file, a folder, a link, even a dangling one) has name
        in folder; false also when folder cannot be reached as the same folder.
    */
    bool nameTaken (const Root& folder, const juce::String& name);

    /** Something this program made: where it is, the folder that held it then (held by
        its identity), and its own identity. Whatever is at its name later is taken for it
        only while it is this very file or folder, in that very folder.
    */
    struct Made
    {
        juce::File file;
        Root holder;
        std::optional<Identity> identity;   // none where the system could not tell it
    };

    /** What is at file's name now, taken as made: its folder reached as rootOf does and its
        own identity, looked at now. Not known (holder.known false) when it cannot be reached.
    */
    Made madeAt (const juce::File& file);

    /** Writes bytes as the whole of the file name in folder, never opening a file that is
        there: they go into a new file under a name nobody has, which is then renamed over
        name (NewFile::Replace::fileOrLink). A file or link at name is replaced as a name,
        so a second name of another file, or a link's target, keeps its bytes; a folder
        there makes it fail. On failure nothing at name has changed and the new file is gone.
    */
    bool writeFile (const Root& folder, const juce::String& name, const void* bytes, size_t size, Made* made = nullptr);

    /** Makes the folder name in the held folder; true when it was made. */
    bool createFolder (const Root& folder, const juce::String& name);

    /** Reaches folder as rootOf does, making it and every missing folder above it, each
        in the folder above it, held. made (when given) gets the folders made, the
        innermost first, each with the folder it was made in and its own identity. Not
        known when a folder cannot be made or the way passes a link (linkOnTheWay says
        where); nothing is made behind it.

        With Owner::homeOwner, a folder made below the home folder (the profile) is given,
        through the handle it was opened with, to the home folder's owner and group where
        this system has owners (Linux): the user's own programs write in it, as they can in
        one that inherits the user's rights on Windows. Owner::thisProcess keeps it this
        process's own.
    */
    enum class Owner { homeOwner, thisProcess };

    Root makeFolder (const juce::File& folder, std::vector<Made>* made = nullptr, Owner owner = Owner::homeOwner);

    //==============================================================================
    /** For tests: an action run between the check and the use. beforeOpen gets the path of
        an entry just before the export opens it; beforeRemove gets a folder whose entries
        have just been listed, before they are removed.
    */
    enum class Moment { beforeOpen, beforeRemove };
    using TestAction = std::function<void (Moment, const juce::File&)>;

    /** Called for each entry a removal comes to, also inside one folder of many files; it
        stands still while the removal is stuck (the exit waits for a clean-up as long as it
        moves). May be empty.
    */
    using Progress = std::function<void()>;

    /** The item removers below take the folder that holds the item (its parent), with the
        identity it had when the item was listed. That folder is reached through its path
        again, and used only while it is still the same folder; the item is reached
        relative to it by its name. When the folder is another one now (swapped for a link
        or for another folder since), or the way to it passes a link, nothing is touched
        and the removal fails. So does one whose folder is gone: an item counts as
        gone only when the very folder it was listed in is there and no longer holds it,
        since one that is not where it was listed may well be somewhere else still.
        Given the item's own identity (expected), what is at its name is removed only when
        it is that very file or folder; anything else there stays, and the removal fails.
    */

    /** Removes a file or a link as itself. True when it is gone from its folder (or was
        never there). A folder is not removed.
    */
    bool removeFile (const Root& holder, const juce::File& file, std::optional<Identity> expected = {});

    /** Removes a folder with everything in it, descending into no link and into no other
        mount: every link inside is removed as a link, and a mount point stays with what is
        mounted there. A link in the folder's own place is removed as a link, a file as a
        file. An entry that cannot be removed does not stop the rest: everything else goes,
        and the folder stays, the removal failing. True when it is gone (or was never there).
    */
    bool removeFolderWithContent (const Root& holder, const juce::File& folder, const TestAction& testAction = {},
                                  std::optional<Identity> expected = {}, const Progress& progress = {});

    /** Removes a folder only when it is a real folder with nothing in it; true when it is
        gone, was never there, or still holds something (then it stays).
    */
    bool removeFolderIfEmpty (const Root& holder, const juce::File& folder, std::optional<Identity> expected = {});

    /** The same, with the holding folder's identity taken now. */
    bool removeFile (const juce::File& file);
    bool removeFolderWithContent (const juce::File& folder);
    bool removeFolderIfEmpty (const juce::File& folder);

    /** Renames folder to target (a sibling) only when folder is a real folder, not a link,
        reached as rootOf reaches folders, and never replaces anything at target. Only the
        folder that was checked is renamed. Retries for a moment where a scanner holds the
        folder (Windows).
    */
    bool renameFolder (const juce::File& folder, const juce::File& target);
}

#include "LinkSafeFiles.h"
#include "LinkSafeNative.h"
#include "UserFolders.h"

#include <deque>
#include <thread>

namespace LinkSafe
{

Kind kindFromAttributes (uint32_t attributes, uint32_t reparseTag) noexcept
{
    if (attributes == win::invalidAttributes)
        return Kind::missing;

    // WIN32_FIND_DATAW: "If the dwFileAttributes member includes the
    // FILE_ATTRIBUTE_REPARSE_POINT attribute, this member [dwReserved0] specifies the
    // reparse point tag." Without that attribute the tag means nothing.
    if ((attributes & win::attributeReparsePoint) != 0
         && (reparseTag == win::tagSymlink || reparseTag == win::tagMountPoint))
        return Kind::link;

    if ((attributes & win::attributeDirectory) != 0)
        return Kind::folder;

    if ((attributes & win::attributeDevice) != 0)
        return Kind::other;

    return Kind::regularFile;
}

bool isPassingRenameError (uint32_t windowsError) noexcept
{
    return windowsError == win::errorSharingViolation || windowsError == win::errorAccessDenied;
}

uint32_t retryPassingErrors (const std::function<uint32_t()>& attempt, int totalMs)
{
    const auto start = juce::Time::getMillisecondCounter();

    for (int delayMs = 20;; delayMs = std::min (delayMs * 2, 250))
    {
        const auto result = attempt();

        if (result == 0 || ! isPassingRenameError (result))
            return result;

        const auto elapsed = (int) (juce::Time::getMillisecondCounter() - start);

        if (elapsed >= totalMs)
            return result;

        std::this_thread::sleep_for (std::chrono::milliseconds (std::min (delayMs, totalMs - elapsed)));
    }
}

namespace
{
    /** True where name[i] is a '%' followed by two hex digits: read back, that would be a byte. */
    template <typename Name>
    bool startsAnEscape (const Name& name, size_t i)
    {
        const auto isHex = [] (auto c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
        return name[i] == '%' && i + 2 < name.size() && isHex (name[i + 1]) && isHex (name[i + 2]);
    }
}

juce::String readableName (const NativeString& name)
{
   #if JUCE_WINDOWS
    const juce::String text (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (name.c_str())));

    for (size_t i = 0; i < name.size(); ++i)
        if (startsAnEscape (name, i))
            return text.replace ("%", "%25");

    return text;
   #else
    // The length of the valid UTF-8 sequence starting at i, 0 when there is none.
    const auto sequenceLength = [&name] (size_t i) -> size_t
    {
        const auto lead = (uint8_t) name[i];
        size_t length = 0;
        uint32_t minimum = 0, value = 0;

        if (lead < 0x80)                 return 1;
        if ((lead & 0xe0) == 0xc0)       { length = 2; minimum = 0x80;    value = lead & 0x1fu; }
        else if ((lead & 0xf0) == 0xe0)  { length = 3; minimum = 0x800;   value = lead & 0x0fu; }
        else if ((lead & 0xf8) == 0xf0)  { length = 4; minimum = 0x10000; value = lead & 0x07u; }
        else                             return 0;

        if (i + length > name.size())
            return 0;

        for (size_t k = 1; k < length; ++k)
        {
            const auto next = (uint8_t) name[i + k];

            if ((next & 0xc0) != 0x80)
                return 0;

            value = (value << 6) | (next & 0x3fu);
        }

        const auto surrogate = value >= 0xd800 && value <= 0xdfff;
        return (value < minimum || value > 0x10ffff || surrogate) ? 0 : length;
    };

    // Strictly valid (no overlong forms, no surrogates), without a backslash and without a
    // '%' that reads as an escape: kept as it is. JUCE's own check lets some invalid forms
    // through. A backslash is an ordinary byte in a Linux name but a folder separator to
    // Windows and to zip readers, so a name holding one is escaped too.
    const auto valid = [&]
    {
        for (size_t i = 0; i < name.size();)
        {
            const auto length = sequenceLength (i);

            if (length == 0 || name[i] == '\0' || name[i] == '\\' || startsAnEscape (name, i))
                return false;

            i += length;
        }

        return true;
    }();

    if (valid)
        return juce::String::fromUTF8 (name.data(), (int) name.size());

    std::string escaped;

    for (size_t i = 0; i < name.size();)
    {
        const auto length = sequenceLength (i);

        if (length == 0 || name[i] == '\\')
        {
            static const char hex[] = "0123456789ABCDEF";
            const auto byte = (uint8_t) name[i++];
            escaped += '%';
            escaped += hex[byte >> 4];
            escaped += hex[byte & 15];
        }
        else if (name[i] == '%')
        {
            escaped += "%25";
            ++i;
        }
        else
        {
            escaped.append (name, i, length);
            i += length;
        }
    }

    return juce::String::fromUTF8 (escaped.data(), (int) escaped.size());
   #endif
}

juce::String openablePath (const juce::String& fullPath)
{
    const auto isDriveLetterAndColon = fullPath.length() == 2
                                        && juce::CharacterFunctions::isLetter (fullPath[0])
                                        && fullPath[0] < 128
                                        && fullPath[1] == ':';

    return isDriveLetterAndColon ? fullPath + "\\" : fullPath;
}

NativeString relativeNativePath (const juce::File& file, const juce::File& root)
{
    if (! file.isAChildOf (root))
        return {};

    const auto relative = file.getFullPathName().substring (root.getFullPathName().length())
                                                .trimCharactersAtStart (juce::File::getSeparatorString());

   #if JUCE_WINDOWS
    return relative.toWideCharPointer();
   #else
    return relative.toStdString();
   #endif
}


std::vector<juce::File> startPoints()
{
    // Opened by their paths, so that the system resolves whatever lies on the way to them
    // (a redirected Documents folder included, and where Windows has it, RedirectionGuard
    // judges the junctions there); from each of them down, no link is followed.
    return { UserFolders::documents(), UserFolders::roamingAppData(), UserFolders::localAppData(),
             UserFolders::profile(), UserFolders::rootLogFolder().getParentDirectory() };
}

//==============================================================================
namespace
{
    using native::Entry;
    using native::Error;
    using native::Handle;
    using SharedHandle = std::shared_ptr<const Handle>;
    using native::nativeName;

    /** A relative link target, split at the separators ('/' too on Windows). */
    std::vector<NativeString> splitRelative (const NativeString& path)
    {
        std::vector<NativeString> names;
        NativeString name;

        for (const auto c : path)
        {
            if (c == native::separator() || c == '/')
            {
                names.push_back (name);
                name.clear();
            }
            else
            {
                name += c;
            }
        }

        names.push_back (name);
        return names;
    }

    NativeString joined (const NativeString& folder, const NativeString& name)
    {
        if (! folder.empty() && (folder.back() == native::separator() || folder.back() == '/'))
            return folder + name;

        return folder + native::separator() + name;
    }

    /** What reaching a folder by its path gave. */
    struct Reached
    {
        SharedHandle folder;            // set when the folder was reached
        NativeString linkOnTheWay;      // the link that stopped the way, itself included
    };

    /** Reaches folder from the innermost start point that holds it (see startPoints()),
        opened by its path, then one name at a time, each opened relative to the folder
        before it as a real folder and never through a link: the kind comes from that one
        open, so a link there (a swap since any earlier look included) stops the way. A
        folder below no start point is reached the same way from the root of its file system.
    */
    Reached reach (const juce::File& folder)
    {
        Reached result;
        juce::File start;

        for (const auto& s : startPoints())
            if ((folder == s || folder.isAChildOf (s)) && s.getFullPathName().length() > start.getFullPathName().length())
                start = s;

        NativeString atPath;
        std::vector<NativeString> names;

        if (start != juce::File())
        {
            atPath = native::nativePath (start);
            names = splitRelative (relativeNativePath (folder, start));
        }
        else if (! native::splitPath (native::nativePath (folder), atPath, names))
        {
            return result;
        }

        auto h = native::openStart (atPath);

        if (! h.isValid())
            return result;

        auto at = std::make_shared<const Handle> (std::move (h));

        for (const auto& name : names)
        {
            if (name.empty() || name == NativeString (1, '.'))
                continue;

            if (name == NativeString (2, '.'))
                return result;

            auto next = native::openFolder (*at, name);
            atPath = joined (atPath, name);

            if (! next.isValid())
            {
                if (next.error() == Error::isALink)
                    result.linkOnTheWay = atPath;

                return result;
            }

            at = std::make_shared<const Handle> (std::move (next));
        }

        result.folder = std::move (at);
        return result;
    }

    juce::File fileOf (const NativeString& path)
    {
        return juce::File (readableName (path));
    }

    Root rootFrom (const juce::File& folder, Reached reached)
    {
        Root root;
        root.folder = folder;

        if (! reached.linkOnTheWay.empty())
            root.linkOnTheWay = fileOf (reached.linkOnTheWay);

        Entry entry;

        if (reached.folder != nullptr && native::lookAt (*reached.folder, entry) && entry.status.kind == Kind::folder)
        {
            root.handle = std::move (reached.folder);
            root.device = entry.device;
            root.index = entry.index;
            root.known = true;
        }

        return root;
    }

    /** A regular file that the signed-in user could not read is passed over as a special
        file is: the zip lands where the user reads it, so it must hold nothing the user
        could not read anyway. That covers a second name of such a file too: a hard link is
        one more name of the very file, with the file's own security descriptor ("Hard links
        and junctions"), and CreateHardLink asks for no access to the existing file.
    */
    Status statusOf (const Entry& entry)
    {
        auto status = entry.status;

        if (status.kind == Kind::regularFile && ! entry.readableByUser)
            status.kind = Kind::other;

        return status;
    }

    /** The folder root names, reached again by its path as rootOf reaches it, with its
        handle, when it is still the very folder root was taken from; not known otherwise.
    */
    Root reopen (const Root& root)
    {
        if (! root.known)
            return {};

        auto now = rootFrom (root.folder, reach (root.folder));

        if (! now.known || now.device != root.device || now.index != root.index)
            return {};

        return now;
    }

    /** The folder that holds the last name of relativePath below root, opened relative to
        the root's handle one name at a time, and that last name. An empty path is the root
        itself, seen from its parent (reached again by its path).
    */
    struct Parent
    {
        SharedHandle folder;
        NativeString name;
    };

    std::optional<Parent> openParent (const Root& root, const NativeString& relativePath)
    {
        const auto held = root.handle != nullptr ? root : reopen (root);

        if (! held.known)
            return std::nullopt;

        if (relativePath.empty())
        {
            auto parent = reach (root.folder.getParentDirectory());

            if (parent.folder == nullptr)
                return std::nullopt;

            return Parent { std::move (parent.folder), native::nativeName (root.folder.getFileName()) };
        }

        auto names = splitRelative (relativePath);
        SharedHandle at = held.handle;

        for (size_t i = 0; i + 1 < names.size(); ++i)
        {
            if (names[i].empty())
                continue;

            auto next = native::openFolder (*at, names[i]);

            if (! next.isValid())
                return std::nullopt;

            at = std::make_shared<const Handle> (std::move (next));
        }

        if (names.back().empty())
            return std::nullopt;

        return Parent { std::move (at), names.back() };
    }

}

//==============================================================================
Root rootOf (const juce::File& folder)
{
    // Only the identity is kept: a handle held on would keep Windows from removing the
    // folder until it is closed.
    auto root = rootFrom (folder, reach (folder));
    root.handle.reset();
    return root;
}

Root hold (const Root& root)
{
    return reopen (root);
}

Root parentOf (const Root& root)
{
    if (! root.known)
        return {};

    auto parent = rootFrom (root.folder.getParentDirectory(), reach (root.folder.getParentDirectory()));

    if (! parent.known)
        return {};

    // The child opened relative to the parent's handle must be the very folder root holds.
    const auto child = native::openFolder (*parent.handle, nativeName (root.folder.getFileName()));
    Identity id;

    if (! child.isValid() || ! native::identityOf (child, id.device, id.index) || id != Identity { root.device, root.index })
        return {};

    parent.handle.reset();
    return parent;
}

bool isSameFolder (const Root& root, const juce::File& folder)
{
    if (! root.known)
        return false;

    const auto now = rootOf (folder);
    return now.known && now.device == root.device && now.index == root.index;
}

Status inspect (const Root& root, const NativeString& relativePath)
{
    const auto parent = openParent (root, relativePath);
    Entry entry;

    if (! parent.has_value() || ! native::lookAt (*parent->folder, parent->name, entry))
        return {};

    return statusOf (entry);
}

namespace
{
    /** False only when shouldStop said so; a folder that cannot be listed holds nothing to collect. */
    bool walkFolder (const Handle& folder, const NativeString& prefix, const juce::String& readablePrefix,
                     const std::function<bool()>& shouldStop, const std::function<void (const Found&)>& found)
    {
        bool stopped = false;

        native::list (folder, [&] (const NativeString& name)
        {
            if (shouldStop != nullptr && shouldStop())
            {
                stopped = true;
                return false;
            }

            Entry entry;

            if (! native::lookAt (folder, name, entry))
                return true;   // gone since it was listed

            Found f;
            f.relativePath = prefix + name;
            f.relativeName = readablePrefix + readableName (name);
            f.status = statusOf (entry);

            if (f.status.kind != Kind::folder)
            {
                found (f);
                return true;
            }

            // Refused when it has been swapped for a link since it was looked at.
            const auto sub = native::openFolder (folder, name);

            if (sub.isValid()
                 && ! walkFolder (sub, f.relativePath + native::separator(), f.relativeName + "/", shouldStop, found))
            {
                stopped = true;
                return false;
            }

            return true;
        });

        return ! stopped;
    }
}

bool walk (const Root& root, const std::function<bool()>& shouldStop, const std::function<void (const Found&)>& found)
{
    // The root's own path must not end in a link (it is not held
    // then), and the folder must still be the one it was.
    const auto held = root.handle != nullptr ? root : reopen (root);

    if (! held.known)
        return false;

    return walkFolder (*held.handle, {}, {}, shouldStop, found);
}

bool listFolder (const juce::File& folder, const std::function<void (const NativeString&, const Status&)>& found)
{
    const auto root = rootFrom (folder, reach (folder));

    if (! root.known)
        return false;

    return native::list (*root.handle, [&] (const NativeString& name)
    {
        Entry entry;

        if (native::lookAt (*root.handle, name, entry))
            found (name, statusOf (entry));

        return true;
    });
}

//==============================================================================
namespace
{
    class HandleReader final : public Reader
    {
    public:
        HandleReader (Handle h, int64_t sizeAtOpen) : file (std::move (h)), size (sizeAtOpen) {}

        int read (void* destination, int wanted) override
        {
            const auto n = native::read (file, destination, wanted);
            hasFailed = hasFailed || n < 0;
            return n;
        }

        int readAt (int64_t offset, void* destination, int wanted) override
        {
            return native::readAt (file, offset, destination, wanted);
        }

        int64_t getSize() const override   { return size; }

    private:
        Handle file;
        int64_t size;
    };
}

std::unique_ptr<Reader> openRegularFile (const Root& root, const NativeString& relativePath, juce::String& why)
{
    const auto parent = openParent (root, relativePath);

    if (! parent.has_value())
    {
        why = "cannot open a folder on the way, or it was replaced";
        return {};
    }

    auto file = native::openFileForReading (*parent->folder, parent->name);

    if (! file.isValid())
    {
        const auto error = file.error();
        why = error == Error::isALink ? "replaced by a link"
            : error == Error::notFound ? "cannot open: it is gone"
            : error == Error::isAFolder || error == Error::notAFolder ? "not a regular file"
                                      : "cannot open";
        return {};
    }

    // Looked at on the handle: what is read is what was checked.
    Entry entry;

    if (! native::lookAt (file, entry) || statusOf (entry).kind != Kind::regularFile)
    {
        why = "not a regular file, or one the signed-in user could not read";
        return {};
    }

    const auto size = native::sizeOf (file);
    return std::make_unique<HandleReader> (std::move (file), size);
}

std::optional<std::string> readLink (const Root& root, const NativeString& relativePath)
{
    const auto parent = openParent (root, relativePath);

    if (! parent.has_value())
        return std::nullopt;

    const auto target = native::readLink (*parent->folder, parent->name);

    if (! target.has_value())
        return std::nullopt;

    return readableName (*target).replaceCharacter ('\\', '/').toStdString();
}

namespace
{
    /** The new file is written through the handle it was made with; it is renamed and
        removed through another, opened relative to the folder after that one is closed
        and only when it holds the same file. Closing first lets a removal asked for
        meanwhile (the clean-up at exit, from another thread) take effect: Windows deletes
        a file only once its last handle is closed, and renaming it before then would
        report an archive that is gone at the close; once closed, a file whose deletion is
        still pending (another program holds it) cannot be opened again, so it is not renamed.
    */
    class HeldNewFile final : public NewFile
    {
    public:
        HeldNewFile (SharedHandle f, NativeString n, Handle h)
            : folder (std::move (f)), name (std::move (n)), file (std::move (h))
        {
            // Without its identity it can never be told from a file put at its name later:
            // it is then neither renamed nor removed (Wine cannot always tell it for a file
            // whose folder has moved).
            identified = native::identityOf (file, device, index);
        }

        ~HeldNewFile() override = default;

        bool writeAt (int64_t offset, const void* source, size_t size) override
        {
            return file.isValid() && native::writeAt (file, offset, source, size);
        }

        bool commit (const juce::String& finalName, Replace replace, bool* nameTaken) override
        {
            if (nameTaken != nullptr)
                *nameTaken = false;

            if (! file.isValid() || finalName.isEmpty() || ! native::finishNewFile (file))
                return false;

            file = Handle();
            const auto newName = nativeName (finalName);

            // A scanner that opens the file as it is finished makes the rename fail for a
            // moment; something at the final name is no passing state.
            auto error = Error::other;
            const auto result = retryPassingErrors ([&]() -> uint32_t
            {
                const auto entry = reopen();
                error = entry.isValid() ? native::rename (*folder, name, newName, entry, replace == Replace::fileOrLink) : entry.error();

                if (error == Error::none)
                    return 0;

                return error == Error::busy ? win::errorSharingViolation : 1;
            });

            if (result != 0)
            {
                if (nameTaken != nullptr)
                    *nameTaken = error == Error::exists;

                return false;
            }

            committed = true;
            native::syncFolder (*folder);
            return true;
        }

        void discard() override
        {
            file = Handle();

            if (committed)
                return;

            if (const auto entry = reopen(); entry.isValid())
                native::remove (*folder, name, entry);
        }

        std::optional<Identity> identity() const override
        {
            return identified ? std::optional<Identity> (Identity { device, index }) : std::nullopt;
        }

    private:
        /** The file at its name in the folder, opened as itself, when it is still this one. */
        Handle reopen() const
        {
            auto entry = native::openEntry (*folder, name);
            uint64_t d = 0, i = 0;

            if (! entry.isValid())
                return entry;

            if (! identified || ! native::identityOf (entry, d, i) || d != device || i != index)
                return Handle();

            return entry;
        }

        SharedHandle folder;
        NativeString name;
        Handle file;
        uint64_t device = 0, index = 0;
        bool identified = false, committed = false;
    };

    /** The folder's own handle where it is held, else reached again as the same folder. */
    Root heldOrReached (const Root& folder)
    {
        return folder.handle != nullptr ? folder : reopen (folder);
    }
}

std::unique_ptr<NewFile> createNewFile (const Root& folder, const juce::String& name, bool* nameTaken)
{
    if (nameTaken != nullptr)
        *nameTaken = false;

    const auto held = heldOrReached (folder);

    if (! held.known || name.isEmpty())
        return {};

    auto file = native::createNewFile (*held.handle, nativeName (name));

    if (! file.isValid())
    {
        if (nameTaken != nullptr)
            *nameTaken = file.error() == Error::exists;

        return {};
    }

    return std::make_unique<HeldNewFile> (held.handle, nativeName (name), std::move (file));
}

bool nameTaken (const Root& folder, const juce::String& name)
{
    const auto held = heldOrReached (folder);
    Entry entry;
    return held.known && name.isNotEmpty() && native::lookAt (*held.handle, nativeName (name), entry);
}

bool writeFile (const Root& folder, const juce::String& name, const void* bytes, size_t size, Made* made)
{
    const auto held = heldOrReached (folder);

    if (! held.known || name.isEmpty())
        return false;

    // A name nobody has, beside the final one; a few tries where someone took the one picked.
    for (int attempt = 0; attempt < 16; ++attempt)
    {
        const auto temporaryName = "." + name + "." + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()) + ".new";
        bool taken = false;
        auto file = createNewFile (held, temporaryName, &taken);

        if (file == nullptr)
        {
            if (taken)
                continue;

            return false;
        }

        if (file->writeAt (0, bytes, size) && file->commit (name, NewFile::Replace::fileOrLink))
        {
            if (made != nullptr)
            {
                made->file = held.folder.getChildFile (name);
                made->holder = held;
                made->holder.handle.reset();
                made->identity = file->identity();
            }

            return true;
        }

        file->discard();
        return false;
    }

    return false;
}

bool createFolder (const Root& folder, const juce::String& name)
{
    const auto held = reopen (folder);
    return held.known && name.isNotEmpty() && native::createFolder (*held.handle, nativeName (name));
}

Root makeFolder (const juce::File& folder, std::vector<Made>* made, Owner owner)
{
    std::vector<juce::File> missing;
    auto f = folder;
    auto root = rootFrom (f, reach (f));

    // Up to the innermost folder that is there; a link on the way stops it.
    while (! root.known && root.linkOnTheWay == juce::File() && f.getParentDirectory() != f)
    {
        missing.push_back (f);
        f = f.getParentDirectory();
        root = rootFrom (f, reach (f));
    }

    root.handle.reset();

    if (! root.known)
        return root;

    root = reopen (root);

    // The home folder, whose owner the folders made below it are given to.
    const auto home = UserFolders::profile();
    Handle homeHandle;

    if (owner == Owner::homeOwner && ! missing.empty() && missing.back().isAChildOf (home))
        homeHandle = native::openStart (native::nativePath (home));

    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
    {
        const auto name = nativeName (it->getFileName());

        if (! native::createFolder (*root.handle, name))
            return rootFrom (folder, {});

        // The folder just made, opened relative to the one above: never a link put there since.
        auto next = native::openFolder (*root.handle, name);

        if (! next.isValid())
            return rootFrom (folder, {});

        if (homeHandle.isValid())
            native::giveToOwnerOf (next, homeHandle);

        Made m;
        m.file = *it;
        m.holder = root;
        m.holder.handle.reset();

        if (Identity id; native::identityOf (next, id.device, id.index))
            m.identity = id;

        if (made != nullptr)
            made->insert (made->begin(), std::move (m));

        Reached reached;
        reached.folder = std::make_shared<const Handle> (std::move (next));
        root = rootFrom (*it, std::move (reached));
    }

    root.handle.reset();
    return root;
}

Made madeAt (const juce::File& file)
{
    Made m;
    m.file = file;
    m.holder = rootOf (file.getParentDirectory());

    if (const auto parent = openParent (m.holder, nativeName (file.getFileName())); parent.has_value())
    {
        const auto entry = native::openEntry (*parent->folder, parent->name);

        if (Identity id; entry.isValid() && native::identityOf (entry, id.device, id.index))
            m.identity = id;
    }

    return m;
}

//==============================================================================
namespace
{
    /** The folder that holds an item, reached by its path as rootOf reaches it, when it is
        still the folder it was when the item was listed; empty otherwise, gone included.
    */
    SharedHandle openHolder (const Root& holder)
    {
        return reopen (holder).handle;
    }

    NativeString nameOf (const juce::File& file)
    {
        return nativeName (file.getFileName());
    }

    bool removeContents (const Handle& folder, const juce::File& path, const TestAction& testAction, const Progress& progress);

    /** True when entry (opened as itself) is the very file or folder expected, or nothing was expected. */
    bool isExpected (const Handle& entry, const std::optional<Identity>& expected)
    {
        Identity id;
        return ! expected.has_value() || (native::identityOf (entry, id.device, id.index) && id == *expected);
    }

    /** Removes the entry name in folder as what it is now: a folder with its content
        (opened without following a link, and not entered when another file system is
        mounted there), anything else as itself.
    */
    bool removeEntry (const Handle& folder, const NativeString& name, const juce::File& path, const TestAction& testAction,
                      const Progress& progress, const std::optional<Identity>& expected = {})
    {
        if (progress != nullptr)
            progress();

        auto entry = native::openEntry (folder, name);

        if (! entry.isValid())
            return entry.error() == Error::notFound;

        Entry looked;

        if (! native::lookAt (entry, looked) || ! isExpected (entry, expected))
            return false;

        if (looked.status.kind == Kind::folder)
        {
            // Opened as a folder relative to the same parent; refused if it became a link.
            const auto contents = native::openFolder (folder, name);
            Entry held;

            if (! contents.isValid() || ! native::lookAt (contents, held)
                 || held.device != looked.device || held.index != looked.index)
                return false;

            // A mount point stays with what is mounted there: that is no content of this folder.
            if (! native::onSameMount (folder, contents))
                return false;

            if (! removeContents (contents, path, testAction, progress))
                return false;
        }

        // Only what was opened goes; something renamed into its place meanwhile stays.
        const auto removed = native::remove (folder, name, entry);
        return removed == Error::none || removed == Error::notFound;
    }

    bool removeContents (const Handle& folder, const juce::File& path, const TestAction& testAction, const Progress& progress)
    {
        // What appears while the folder is being emptied is removed in the next round; an
        // entry that cannot be removed does not stop the others, and the folder then stays.
        for (int round = 0; round < 4; ++round)
        {
            std::vector<NativeString> names;

            if (! native::list (folder, [&names] (const NativeString& name) { names.push_back (name); return true; }))
                return false;

            if (names.empty())
                return true;

            if (testAction != nullptr)
                testAction (Moment::beforeRemove, path);

            bool allWent = true;

            for (const auto& name : names)
                allWent = removeEntry (folder, name, path.getChildFile (readableName (name)), testAction, progress) && allWent;

            if (! allWent)
                return false;
        }

        return false;
    }
}

bool removeFile (const Root& holder, const juce::File& file, std::optional<Identity> expected)
{
    const auto parent = openHolder (holder);

    if (parent == nullptr)
        return false;

    const auto name = nameOf (file);
    auto entry = native::openEntry (*parent, name);

    if (! entry.isValid())
        return entry.error() == Error::notFound;

    Entry looked;

    if (! native::lookAt (entry, looked) || looked.status.kind == Kind::folder || ! isExpected (entry, expected))
        return false;

    const auto removed = native::remove (*parent, name, entry);
    return removed == Error::none || removed == Error::notFound;
}

bool removeFolderWithContent (const Root& holder, const juce::File& folder, const TestAction& testAction,
                              std::optional<Identity> expected, const Progress& progress)
{
    const auto parent = openHolder (holder);

    if (parent == nullptr)
        return false;

    return removeEntry (*parent, nameOf (folder), folder, testAction, progress, expected);
}

bool removeFolderIfEmpty (const Root& holder, const juce::File& folder, std::optional<Identity> expected)
{
    const auto parent = openHolder (holder);

    if (parent == nullptr)
        return false;

    const auto name = nameOf (folder);
    auto entry = native::openEntry (*parent, name);

    if (! entry.isValid())
        return entry.error() == Error::notFound;

    Entry looked;

    if (! native::lookAt (entry, looked))
        return false;

    // Anything but the very folder made, where that is known, stays, and is reported.
    if (! isExpected (entry, expected))
        return false;

    // A link or file in its place is not the folder that was made: it stays.
    if (looked.status.kind != Kind::folder)
        return true;

    // Removed only while empty, in one step; one that holds something stays.
    const auto removed = native::remove (*parent, name, entry);
    return removed == Error::none || removed == Error::notFound || removed == Error::notEmpty;
}

bool removeFile (const juce::File& file)
{
    return removeFile (rootOf (file.getParentDirectory()), file);
}

bool removeFolderWithContent (const juce::File& folder)
{
    return removeFolderWithContent (rootOf (folder.getParentDirectory()), folder);
}

bool removeFolderIfEmpty (const juce::File& folder)
{
    return removeFolderIfEmpty (rootOf (folder.getParentDirectory()), folder);
}

//==============================================================================
bool renameFolder (const juce::File& folder, const juce::File& target)
{
    if (folder.getParentDirectory() != target.getParentDirectory())
        return false;

    const auto parent = rootFrom (folder.getParentDirectory(), reach (folder.getParentDirectory()));

    if (! parent.known)
        return false;

    const auto name = nameOf (folder);
    const auto newName = nameOf (target);

    const auto result = retryPassingErrors ([&]() -> uint32_t
    {
        auto entry = native::openEntry (*parent.handle, name);
        Entry looked;

        if (! entry.isValid() || ! native::lookAt (entry, looked))
            return 1;

        // Only a real folder is renamed, never a link in its place.
        if (looked.status.kind != Kind::folder)
            return 1;

        const auto renamed = native::rename (*parent.handle, name, newName, entry);

        if (renamed == Error::none)
            return 0;

        return renamed == Error::busy ? win::errorSharingViolation : 1;
    });

    return result == 0;
}

} // namespace LinkSafe

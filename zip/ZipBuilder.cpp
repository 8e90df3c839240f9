#include "ZipBuilder.h"

#include "platform/LocalTime.h"

#include "ParallelDeflate.h"
#include "StagedFile.h"

#include <zip.h>

#include <cerrno>
#include <cmath>
#include <ctime>
#include <memory>
#include <string>
#include <unordered_set>


namespace
{
    using namespace zipengine;

    //==============================================================================
    /** What a registered entry is when the export begins, looked at without following a link. */
    struct SourceInfo
    {
        bool isLink = false;
        std::string linkTarget;
    };

    /** The name inside the archive. '/' and '\\' in a stored name both separate folders
        (a backslash inside a file's own name was escaped as "%5C" when the name was taken,
        see LinkSafe::readableName); zip readers expect forward slashes. An extractor that
        trusts the names would write outside its folder for a name that starts with a slash
        or a drive letter or holds a "." or ".." component, so none does: empty components
        are dropped, the dots of "." and ".." and the colon after a leading drive letter
        are written as "%2E" and "%3A".
    */
    std::string archiveName (const juce::String& storedName)
    {
        juce::StringArray parts;
        parts.addTokens (storedName, "/\\", {});
        parts.removeEmptyStrings (false);

        for (auto& part : parts)
            if (part == "." || part == "..")
                part = part.replace (".", "%2E");

        if (! parts.isEmpty())
        {
            auto& first = parts.getReference (0);

            if (first.length() >= 2 && first[1] == ':' && juce::CharacterFunctions::isLetter (first[0]) && first[0] < 0x80)
                first = first.substring (0, 1) + "%3A" + first.substring (2);
        }

        return parts.joinIntoString ("/").toStdString();
    }

    /** The longest name a zip entry can hold: its length is a 16-bit field. */
    constexpr size_t longestArchiveName = 65535;

    /** A file's own name as LinkSafe::readableName gives it, for entries registered without a name. */
    juce::String readableOwnName (const juce::File& file)
    {
        const auto own = LinkSafe::relativeNativePath (file, file.getParentDirectory());
        return own.empty() ? file.getFileName() : LinkSafe::readableName (own);
    }

    /** The entries' names in the archive, in their order. An entry keeps its archiveName
        unless an earlier entry has that name or it is the folder of any entry: libzip
        refuses a second entry of a name, and an extractor can make only one of a file and a
        folder of one name. Such an entry gets "name (N).ext", N the first number from 2
        that no entry's name has, as a file or as a folder, and no earlier entry was given.
        So every name that is an entry's own reads back to it, and no made name is one.
    */
    std::vector<std::string> uniqueNames (const std::vector<ZipBuilder::Entry>& entries)
    {
        std::vector<std::string> names;
        std::unordered_set<std::string> own, folders;

        for (const auto& entry : entries)
        {
            const auto& name = names.emplace_back (archiveName (entry.storedName));
            own.insert (name);

            for (auto slash = name.find ('/'); slash != std::string::npos; slash = name.find ('/', slash + 1))
                folders.insert (name.substr (0, slash));
        }

        std::unordered_set<std::string> given;

        for (auto& name : names)
        {
            if (folders.count (name) == 0 && given.insert (name).second)
                continue;

            const auto slash = name.find_last_of ('/');
            const auto dot = name.find_last_of ('.');
            const auto split = (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1)) ? dot : name.size();

            for (int n = 2;; ++n)
            {
                auto candidate = name.substr (0, split) + " (" + std::to_string (n) + ")" + name.substr (split);

                if (own.count (candidate) == 0 && folders.count (candidate) == 0 && given.insert (candidate).second)
                {
                    name = std::move (candidate);
                    break;
                }
            }
        }

        return names;
    }

    /** The general purpose bits 1 and 2 that tell readers which deflate level was used. */
    zip_uint16_t deflateLevelFlags (int level)
    {
        if (level == 1)  return 6;   // super fast
        if (level == 2)  return 4;   // fast
        if (level >= 8)  return 2;   // maximum
        return 0;                    // normal
    }

    //==============================================================================
    /** The archive as libzip writes it: a libzip write source over a StagedFile. */
    struct ArchiveSink
    {
        StagedFile& file;
        zip_error_t error;

        explicit ArchiveSink (StagedFile& f) : file (f)  { zip_error_init (&error); }
        ~ArchiveSink()                                   { zip_error_fini (&error); }

        zip_int64_t failWith (int zipError, int systemError)
        {
            zip_error_set (&error, zipError, systemError);
            return -1;
        }

        static zip_int64_t callback (void* userData, void* data, zip_uint64_t length, zip_source_cmd_t command)
        {
            auto& sink = *static_cast<ArchiveSink*> (userData);
            auto& file = sink.file;

            switch (static_cast<int> (command))  // libzip asks only for what SUPPORTS lists
            {
                case ZIP_SOURCE_SUPPORTS:
                    return zip_source_make_command_bitmap (ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                                           ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_STAT,
                                                           ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SUPPORTS,
                                                           ZIP_SOURCE_BEGIN_WRITE, ZIP_SOURCE_COMMIT_WRITE,
                                                           ZIP_SOURCE_ROLLBACK_WRITE, ZIP_SOURCE_WRITE,
                                                           ZIP_SOURCE_SEEK_WRITE, ZIP_SOURCE_TELL_WRITE,
                                                           ZIP_SOURCE_REMOVE, -1);

                case ZIP_SOURCE_STAT:
                {
                    // "Read error, no such file" is how libzip learns that the archive is new;
                    // with ZIP_EXCL anything else at the name makes zip_open refuse.
                    if (! file.finalNameTaken())
                        return sink.failWith (ZIP_ER_READ, ENOENT);

                    auto* st = ZIP_SOURCE_GET_ARGS (zip_stat_t, data, length, &sink.error);
                    return st == nullptr ? -1 : (zip_int64_t) sizeof (zip_stat_t);
                }

                case ZIP_SOURCE_BEGIN_WRITE:
                    return file.begin() ? 0 : sink.failWith (ZIP_ER_TMPOPEN, file.getErrorNumber());

                case ZIP_SOURCE_WRITE:
                    return file.write (data, (size_t) length) ? (zip_int64_t) length
                                                              : sink.failWith (ZIP_ER_WRITE, file.getErrorNumber());

                case ZIP_SOURCE_SEEK_WRITE:
                {
                    auto* args = ZIP_SOURCE_GET_ARGS (zip_source_args_seek_t, data, length, &sink.error);

                    if (args == nullptr)
                        return -1;

                    return file.seek (args->offset, args->whence) ? 0 : sink.failWith (ZIP_ER_SEEK, file.getErrorNumber());
                }

                case ZIP_SOURCE_TELL_WRITE:
                    return file.tell();

                case ZIP_SOURCE_COMMIT_WRITE:
                    if (file.commit())
                        return 0;

                    return sink.failWith (file.getErrorNumber() == EEXIST ? ZIP_ER_EXISTS : ZIP_ER_WRITE, file.getErrorNumber());

                case ZIP_SOURCE_ROLLBACK_WRITE:
                    file.discard();
                    return 0;

                // libzip asks this only of an archive left without entries, which the engine
                // writes itself; whatever is at the name is never removed.
                case ZIP_SOURCE_REMOVE:
                    return 0;

                case ZIP_SOURCE_ERROR:
                    return zip_error_to_data (&sink.error, data, length);

                case ZIP_SOURCE_FREE:
                    return 0;

                default:
                    return sink.failWith (ZIP_ER_OPNOTSUPP, 0);
            }
        }

        JUCE_DECLARE_NON_COPYABLE (ArchiveSink)
    };

    //==============================================================================
    /** One regular file as a libzip source. For deflated entries it hands libzip our own
        deflate stream, so libzip copies it as it is; the size it reports before reading
        is the file's size, which keeps ZIP64 fields off entries that do not need them,
        and the CRC and the sizes of what was really read are reported after reading.
    */
    struct FileSource
    {
        FileSource (DeflateSession& s, const ZipBuilder::Entry& e, const LinkSafe::Root& heldRoot, const LinkSafe::TestAction& action)
            : session (s), entry (e), root (heldRoot), file (e.file), level (e.compressionLevel), testAction (action)
        {
            zip_error_init (&error);
        }

        ~FileSource()  { zip_error_fini (&error); }

        DeflateSession& session;
        const ZipBuilder::Entry& entry;
        const LinkSafe::Root& root;
        juce::File file;
        int level;
        const LinkSafe::TestAction& testAction;

        std::unique_ptr<LinkSafe::Reader> input;
        std::unique_ptr<DeflatedEntry> deflated;
        int64_t sizeAtOpen = 0;
        uint64_t storedBytesRead = 0, bytesSinceStopCheck = 0;
        bool finished = false;
        uint32_t crc = 0;
        uint64_t bytesRead = 0, compressedSize = 0;

        zip_error_t error;
        juce::String failure;

        zip_int64_t failWith (int zipError, const juce::String& why)
        {
            zip_error_set (&error, zipError, 0);

            if (failure.isEmpty())
                failure = why + ": " + file.getFullPathName();

            return -1;
        }

        bool openInput()
        {
            if (input != nullptr)
                return true;

            if (testAction != nullptr)
                testAction (LinkSafe::Moment::beforeOpen, file);

            // Only a regular file, reached from where it was found without passing a link:
            // anything swapped in since then fails the entry, and none of it is read.
            juce::String why;
            input = LinkSafe::openRegularFile (root, entry.relativePath, why);

            if (input == nullptr)
            {
                failWith (ZIP_ER_OPEN, "cannot open (" + why + ")");
                return false;
            }

            sizeAtOpen = input->getSize();
            return true;
        }

        zip_int64_t readStored (void* data, zip_uint64_t length)
        {
            const auto wanted = (int) std::min<uint64_t> (length, (uint64_t) sizeAtOpen - storedBytesRead);

            if (wanted <= 0)
                return 0;

            if (bytesSinceStopCheck >= (1u << 20))
            {
                bytesSinceStopCheck = 0;

                if (session.stopRequested())
                    return failWith (ZIP_ER_CANCELLED, "stopped");
            }

            const auto n = input->read (data, wanted);

            if (n < 0)
                return failWith (ZIP_ER_READ, "cannot read");

            storedBytesRead += (uint64_t) n;
            bytesSinceStopCheck += (uint64_t) n;
            return n;
        }

        static zip_int64_t callback (void* userData, void* data, zip_uint64_t length, zip_source_cmd_t command)
        {
            auto& source = *static_cast<FileSource*> (userData);

            switch (static_cast<int> (command))  // libzip asks only for what SUPPORTS lists
            {
                case ZIP_SOURCE_SUPPORTS:
                    return zip_source_make_command_bitmap (ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                                           ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                                           ZIP_SOURCE_SUPPORTS, ZIP_SOURCE_GET_FILE_ATTRIBUTES, -1);

                case ZIP_SOURCE_STAT:
                {
                    auto* st = ZIP_SOURCE_GET_ARGS (zip_stat_t, data, length, &source.error);

                    if (st == nullptr || (! source.finished && ! source.openInput()))
                        return -1;

                    st->valid |= ZIP_STAT_SIZE | ZIP_STAT_COMP_METHOD;
                    st->comp_method = source.level > 0 ? ZIP_CM_DEFLATE : ZIP_CM_STORE;
                    st->size = source.finished ? source.bytesRead : (zip_uint64_t) source.sizeAtOpen;

                    if (source.finished && source.level > 0)
                    {
                        st->valid |= ZIP_STAT_CRC | ZIP_STAT_COMP_SIZE;
                        st->crc = source.crc;
                        st->comp_size = source.compressedSize;
                    }

                    return (zip_int64_t) sizeof (zip_stat_t);
                }

                case ZIP_SOURCE_OPEN:
                    if (source.session.stopRequested())
                        return source.failWith (ZIP_ER_CANCELLED, "stopped");

                    if (! source.openInput())
                        return -1;

                    if (source.level > 0)
                        source.deflated = std::make_unique<DeflatedEntry> (source.session, *source.input,
                                                                           source.sizeAtOpen, source.level);
                    return 0;

                case ZIP_SOURCE_READ:
                {
                    if (source.input == nullptr)
                        return source.failWith (ZIP_ER_INTERNAL, "not open");

                    if (source.deflated == nullptr)
                        return source.readStored (data, length);

                    const auto n = source.deflated->read (data, (size_t) length);

                    if (n >= 0)
                        return n;

                    switch (source.deflated->getFailure())
                    {
                        case DeflatedEntry::Failure::stopped:  return source.failWith (ZIP_ER_CANCELLED, "stopped");
                        case DeflatedEntry::Failure::read:     return source.failWith (ZIP_ER_READ, "cannot read");
                        case DeflatedEntry::Failure::compress:
                        case DeflatedEntry::Failure::none:
                        default:                               return source.failWith (ZIP_ER_ZLIB, "cannot compress");
                    }
                }

                case ZIP_SOURCE_CLOSE:
                    if (source.deflated != nullptr)
                    {
                        source.crc = source.deflated->getCrc();
                        source.bytesRead = source.deflated->getBytesRead();
                        source.compressedSize = source.deflated->getCompressedSize();
                    }
                    else
                    {
                        source.bytesRead = source.storedBytesRead;
                    }

                    source.deflated.reset();
                    source.input.reset();
                    source.finished = true;
                    return 0;

                case ZIP_SOURCE_GET_FILE_ATTRIBUTES:
                {
                    auto* attributes = ZIP_SOURCE_GET_ARGS (zip_file_attributes_t, data, length, &source.error);

                    if (attributes == nullptr)
                        return -1;

                    if (source.level > 0)
                    {
                        attributes->valid |= ZIP_FILE_ATTRIBUTES_GENERAL_PURPOSE_BIT_FLAGS;
                        attributes->general_purpose_bit_flags = deflateLevelFlags (source.level);
                        attributes->general_purpose_bit_mask = 6;
                    }

                    return (zip_int64_t) sizeof (zip_file_attributes_t);
                }

                case ZIP_SOURCE_ERROR:
                    return zip_error_to_data (&source.error, data, length);

                case ZIP_SOURCE_FREE:
                    return 0;

                default:
                    return source.failWith (ZIP_ER_OPNOTSUPP, "unsupported");
            }
        }

        JUCE_DECLARE_NON_COPYABLE (FileSource)
    };

    /** An archive without entries is its end record alone; libzip would write no file. */
    bool writeEmptyArchive (StagedFile& file)
    {
        const uint8_t endRecord[22] = { 0x50, 0x4b, 0x05, 0x06 };
        return file.begin() && file.write (endRecord, sizeof (endRecord)) && file.commit();
    }
}

//==============================================================================
const LinkSafe::Root& ZipBuilder::rootFor (const juce::File& folder)
{
    const auto key = folder.getFullPathName();
    auto found = roots.find (key);

    // Held while files of it are registered, so that each is looked at without reaching
    // the folder again; let go when the archive is written or the list cleared.
    if (found == roots.end())
    {
        auto root = LinkSafe::rootOf (folder);
        auto held = LinkSafe::hold (root);
        found = roots.emplace (key, held.known ? held : root).first;
    }

    return found->second;
}

void ZipBuilder::addFile (const juce::File& file, int compressionLevel, const juce::String& storedName, const juce::File& root)
{
    Entry entry;
    entry.file = file;
    entry.storedName = storedName.isEmpty() ? readableOwnName (file) : storedName;
    entry.compressionLevel = juce::jlimit (0, 9, compressionLevel);

    const auto folder = (root == juce::File() || ! file.isAChildOf (root)) ? file.getParentDirectory() : root;
    const auto& held = rootFor (folder);
    entry.root = held;
    entry.root.handle.reset();   // the entry keeps the folder's identity only
    entry.relativePath = LinkSafe::relativeNativePath (file, folder);

    // A link's own time, not its target's: the link is what goes into the archive.
    const auto status = LinkSafe::inspect (held, entry.relativePath);
    entry.kind = status.kind;
    entry.unixMode = status.unixMode;
    entry.modificationTime = status.kind != LinkSafe::Kind::missing ? status.modificationTime : file.getLastModificationTime();

    entries.push_back (std::move (entry));
}

void ZipBuilder::addFound (const LinkSafe::Root& root, const LinkSafe::Found& found, int compressionLevel, const juce::String& storedName)
{
    Entry entry;
    entry.file = root.folder.getChildFile (found.relativeName);
    entry.storedName = storedName.isEmpty() ? entry.file.getFileName() : storedName;
    entry.compressionLevel = juce::jlimit (0, 9, compressionLevel);
    entry.root = root;
    entry.relativePath = found.relativePath;
    entry.kind = found.status.kind;
    entry.unixMode = found.status.unixMode;
    entry.modificationTime = found.status.modificationTime;
    entries.push_back (std::move (entry));
}

std::pair<uint16_t, uint16_t> ZipBuilder::dosTimeAndDate (std::time_t time)
{
    std::tm local {};

    const auto ok = LocalTime::fromTimeT (time, local);

    // Before 1980 (or before what the C library can convert) is the format's first second,
    // after 2107 its last (DOS times count seconds in twos).
    if (! ok || local.tm_year < 80)
        return { 0, (uint16_t) ((1 << 5) | 1) };

    if (local.tm_year > 207)
        return { (uint16_t) ((23 << 11) | (59 << 5) | 29), (uint16_t) ((127 << 9) | (12 << 5) | 31) };

    const auto dosTime = (uint16_t) ((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
    const auto dosDate = (uint16_t) (((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
    return { dosTime, dosDate };
}

void ZipBuilder::clear()
{
    entries.clear();
    roots.clear();
}

const std::vector<ZipBuilder::Entry>& ZipBuilder::getEntries() const noexcept
{
    return entries;
}

bool ZipBuilder::writeToFile (const juce::File& target, const std::function<bool()>& shouldStop) const
{
    lastError.clear();

    // The folders held for registering are let go: Windows removes none while it is held,
    // and the export holds its own.
    for (auto& r : roots)
        r.second.handle.reset();

    const auto failWith = [this] (const juce::String& why)
    {
        lastError = why;
        return false;
    };

    // Each folder the entries were found in is reached once, checked to be that same
    // folder, and held for the whole export: every entry is looked at and read there.
    std::map<juce::String, LinkSafe::Root> held;

    const auto heldRoot = [&held] (const Entry& entry) -> const LinkSafe::Root&
    {
        const auto key = entry.root.folder.getFullPathName() + "|" + juce::String ((juce::int64) entry.root.index);
        auto found = held.find (key);

        if (found == held.end())
            found = held.emplace (key, LinkSafe::hold (entry.root)).first;

        return found->second;
    };

    // Every source is looked at before anything is written, so a missing file or a folder
    // in a file's place fails at once. Links are read now: their target is their content.
    // An entry is used only as what it was registered as; one that was a file (or not there
    // yet) and is now a link, or the other way round, fails.
    std::vector<SourceInfo> sources;
    sources.reserve (entries.size());

    for (const auto& entry : entries)
    {
        const auto now = LinkSafe::inspect (heldRoot (entry), entry.relativePath);
        SourceInfo info;

        if (now.kind == LinkSafe::Kind::missing)
            return failWith ("cannot open " + entry.file.getFullPathName());

        if (entry.kind == LinkSafe::Kind::link)
        {
            const auto linkTarget = now.kind == LinkSafe::Kind::link ? LinkSafe::readLink (heldRoot (entry), entry.relativePath)
                                                                     : std::optional<std::string>();
            if (! linkTarget)
                return failWith ("not the link it was: " + entry.file.getFullPathName());

            info.isLink = true;
            info.linkTarget = *linkTarget;
        }
        else if (now.kind == LinkSafe::Kind::link)
        {
            return failWith ("replaced by a link: " + entry.file.getFullPathName());
        }
        else if (now.kind != LinkSafe::Kind::regularFile || entry.kind == LinkSafe::Kind::folder || entry.kind == LinkSafe::Kind::other)
        {
            return failWith ("not a regular file: " + entry.file.getFullPathName());
        }

        sources.push_back (std::move (info));
    }

    StagedFile staged (target);

    if (staged.finalNameTaken())
        return failWith ("already exists: " + target.getFullPathName());

    if (shouldStop != nullptr && shouldStop())
        return failWith ("stopped");

    if (entries.empty())
    {
        if (writeEmptyArchive (staged))
            return true;

        staged.discard();
        return failWith ("cannot write " + target.getFullPathName());
    }

    DeflateSession session (workerThreads, shouldStop, deflateTuning);
    ArchiveSink sink (staged);
    zip_error_t error;
    zip_error_init (&error);

    auto* archiveSource = zip_source_function_create (ArchiveSink::callback, &sink, &error);
    zip_t* archive = archiveSource != nullptr ? zip_open_from_source (archiveSource, ZIP_CREATE | ZIP_EXCL, &error)
                                              : nullptr;

    if (archive == nullptr)
    {
        const juce::String why (zip_error_strerror (&error));
        zip_error_fini (&error);

        if (archiveSource != nullptr)
            zip_source_free (archiveSource);

        return failWith ("cannot create " + target.getFullPathName() + ": " + why);
    }

    zip_error_fini (&error);

    std::vector<std::unique_ptr<FileSource>> fileSources;
    const auto names = uniqueNames (entries);

    const auto abandon = [&] (const juce::String& why)
    {
        zip_discard (archive);
        staged.discard();
        return failWith (why);
    };

    for (size_t i = 0; i < entries.size(); ++i)
    {
        const auto& entry = entries[i];
        const auto& info = sources[i];
        zip_source_t* source = nullptr;

        if (info.isLink)
        {
            source = zip_source_buffer (archive, info.linkTarget.data(), info.linkTarget.size(), 0);
        }
        else
        {
            fileSources.push_back (std::make_unique<FileSource> (session, entry, heldRoot (entry), testAction));
            source = zip_source_function (archive, FileSource::callback, fileSources.back().get());
        }

        if (source == nullptr)
            return abandon (juce::String ("cannot add ") + entry.storedName + ": " + zip_strerror (archive));

        const auto& name = names[i];

        // libzip would cut a longer name to its low 16 bits and the archive would look fine.
        if (name.size() > longestArchiveName)
        {
            zip_source_free (source);
            return abandon ("cannot store " + entry.file.getFullPathName() + ": its name in the archive is "
                            + juce::String ((juce::int64) name.size()) + " bytes long, more than a zip entry's name can hold");
        }

        const auto index = zip_file_add (archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);

        if (index < 0)
        {
            zip_source_free (source);
            return abandon (juce::String ("cannot add ") + entry.storedName + ": " + zip_strerror (archive));
        }

        const auto at = (zip_uint64_t) index;

        // A link's content is its target path, stored as it is, as other zip tools store it.
        if (info.isLink || entry.compressionLevel == 0)
            zip_set_file_compression (archive, at, ZIP_CM_STORE, 0);

        // A time outside what the format holds would wrap to a wrong date: it is clamped.
        const auto dos = ZipBuilder::dosTimeAndDate ((std::time_t) std::floor ((double) entry.modificationTime.toMilliseconds() / 1000.0));
        zip_file_set_dostime (archive, at, dos.first, dos.second, 0);

        // The Unix mode in the high half; S_IFLNK there is what marks an entry as a link,
        // on Windows as well, so that a reader sees a link and not a file holding a path.
        constexpr uint32_t unixLink = 0120000, unixFile = 0100000;

        if (info.isLink)
            zip_file_set_external_attributes (archive, at, 0, ZIP_OPSYS_UNIX, (unixLink | 0777) << 16);
        else if (LinkSafe::hasUnixModes)
            zip_file_set_external_attributes (archive, at, 0, ZIP_OPSYS_UNIX, (unixFile | (entry.unixMode & 07777)) << 16);
    }

    if (zip_close (archive) == 0)
        return true;

    // The first source that failed says why better than libzip's summary does.
    juce::String why (zip_strerror (archive));

    for (const auto& s : fileSources)
    {
        if (s->failure.isNotEmpty())
        {
            why = s->failure;
            break;
        }
    }

    return abandon (why);
}

#include "ZipBuilder.h"

#include "ParallelDeflate.h"
#include "StagedFile.h"

#include <zip.h>

#include <cerrno>
#include <ctime>
#include <memory>
#include <string>
#include <unordered_set>

#if ! JUCE_WINDOWS
 #include <sys/stat.h>
 #include <unistd.h>
#endif

namespace
{
    using namespace zipengine;

    //==============================================================================
    /** What the file system says about a registered file, taken without following a link. */
    struct SourceInfo
    {
        bool exists = false, isLink = false, isRegularFile = false;
        uint32_t unixMode = 0;
        juce::Time modificationTime;
        std::string linkTarget;
    };

    SourceInfo inspect (const juce::File& file, bool readLink)
    {
        SourceInfo info;

       #if JUCE_WINDOWS
        info.isLink = file.isSymbolicLink();
        info.exists = info.isLink || file.exists();
        info.isRegularFile = info.exists && ! info.isLink && ! file.isDirectory();
        info.modificationTime = file.getLastModificationTime();

        if (info.isLink && readLink)
            info.linkTarget = file.getNativeLinkedTarget().replaceCharacter ('\\', '/').toStdString();
       #else
        struct stat st;
        const auto path = file.getFullPathName().toStdString();

        if (::lstat (path.c_str(), &st) != 0)
            return info;

        info.exists = true;
        info.isLink = S_ISLNK (st.st_mode);
        info.isRegularFile = S_ISREG (st.st_mode);
        info.unixMode = (uint32_t) st.st_mode;
        info.modificationTime = juce::Time ((juce::int64) st.st_mtim.tv_sec * 1000 + st.st_mtim.tv_nsec / 1000000);

        if (info.isLink && readLink)
        {
            std::string target ((size_t) std::max<off_t> (st.st_size, 0) + 256, '\0');

            for (;;)
            {
                const auto n = ::readlink (path.c_str(), target.data(), target.size());

                if (n < 0)
                {
                    info.exists = false;
                    break;
                }

                if ((size_t) n < target.size())
                {
                    target.resize ((size_t) n);
                    info.linkTarget = target;
                    break;
                }

                target.resize (target.size() * 2);
            }
        }
       #endif

        return info;
    }

    /** The name inside the archive: zip readers expect forward slashes. */
    std::string archiveName (const juce::String& storedName)
    {
        return storedName.replaceCharacter ('\\', '/').toStdString();
    }

    /** Makes a name that another entry already has unique, as "name (2).ext": libzip refuses
        a second entry of the same name, and a reader would show only one of them anyway.
    */
    std::string uniqueName (const std::string& name, std::unordered_set<std::string>& taken)
    {
        if (taken.insert (name).second)
            return name;

        const auto slash = name.find_last_of ('/');
        const auto dot = name.find_last_of ('.');
        const auto split = (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1)) ? dot : name.size();

        for (int n = 2;; ++n)
        {
            auto candidate = name.substr (0, split) + " (" + std::to_string (n) + ")" + name.substr (split);

            if (taken.insert (candidate).second)
                return candidate;
        }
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
        FileSource (DeflateSession& s, const juce::File& f, int compressionLevel)
            : session (s), file (f), level (compressionLevel)
        {
            zip_error_init (&error);
        }

        ~FileSource()  { zip_error_fini (&error); }

        DeflateSession& session;
        juce::File file;
        int level;

        std::unique_ptr<juce::FileInputStream> input;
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

            input = std::make_unique<juce::FileInputStream> (file);

            if (input->failedToOpen())
            {
                failWith (ZIP_ER_OPEN, "cannot open " + input->getStatus().getErrorMessage());
                input.reset();
                return false;
            }

            sizeAtOpen = input->getTotalLength();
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

            if (input->getStatus().failed())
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
void ZipBuilder::addFile (const juce::File& file, int compressionLevel, const juce::String& storedName)
{
    Entry entry;
    entry.file = file;
    entry.storedName = storedName.isEmpty() ? file.getFileName() : storedName;
    entry.compressionLevel = juce::jlimit (0, 9, compressionLevel);

    // A link's own time, not its target's: the link is what goes into the archive.
    const auto info = inspect (file, false);
    entry.modificationTime = info.exists ? info.modificationTime : file.getLastModificationTime();

    entries.push_back (std::move (entry));
}

void ZipBuilder::clear()
{
    entries.clear();
}

const std::vector<ZipBuilder::Entry>& ZipBuilder::getEntries() const noexcept
{
    return entries;
}

bool ZipBuilder::writeToFile (const juce::File& target, const std::function<bool()>& shouldStop) const
{
    lastError.clear();

    const auto failWith = [this] (const juce::String& why)
    {
        lastError = why;
        return false;
    };

    // Every source is looked at before anything is written, so a missing file or a folder
    // in a file's place fails at once. Links are read now: their target is their content.
    std::vector<SourceInfo> sources;
    sources.reserve (entries.size());

    for (const auto& entry : entries)
    {
        sources.push_back (inspect (entry.file, true));
        const auto& info = sources.back();

        if (! info.exists)
            return failWith ("cannot open " + entry.file.getFullPathName());

        if (! info.isLink && ! info.isRegularFile)
            return failWith ("not a regular file: " + entry.file.getFullPathName());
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

    DeflateSession session (workerThreads, shouldStop);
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
    std::unordered_set<std::string> names;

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
            fileSources.push_back (std::make_unique<FileSource> (session, entry.file, entry.compressionLevel));
            source = zip_source_function (archive, FileSource::callback, fileSources.back().get());
        }

        if (source == nullptr)
            return abandon (juce::String ("cannot add ") + entry.storedName + ": " + zip_strerror (archive));

        const auto name = uniqueName (archiveName (entry.storedName), names);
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

        zip_file_set_mtime (archive, at, (time_t) (entry.modificationTime.toMilliseconds() / 1000), 0);

       #if JUCE_WINDOWS
        juce::ignoreUnused (info);
       #else
        // The Unix mode in the high half; S_IFLNK there is what marks an entry as a link.
        const auto mode = info.isLink ? (uint32_t) (S_IFLNK | 0777) : (uint32_t) (S_IFREG | (info.unixMode & 07777));
        zip_file_set_external_attributes (archive, at, 0, ZIP_OPSYS_UNIX, mode << 16);
       #endif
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

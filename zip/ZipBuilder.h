#pragma once

#include <juce_core/juce_core.h>

#include "platform/LinkSafeFiles.h"
#include "zip/ParallelDeflate.h"

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <utility>
#include <vector>

/*  Writes zip archives of any size in bounded memory. Files are registered first and
    read only when the archive is written; large ones are deflated on every core.
    Entries get ZIP64 fields only where a size, offset or count needs them, so an
    ordinary archive stays plain.
*/
class ZipBuilder final
{
public:
    struct Entry
    {
        juce::File file;
        juce::String storedName;      // never empty: the file's own name when registered with an empty name
        int compressionLevel = 1;
        juce::Time modificationTime;  // taken at registration

        // Where the entry was found and what it was then. The export opens it from there
        // without following any link, and only as what it was: a link stays a link, and
        // a file that is a link by then fails the export.
        LinkSafe::Root root;
        LinkSafe::NativeString relativePath;
        LinkSafe::Kind kind = LinkSafe::Kind::missing;
        uint32_t unixMode = 0;
    };

    ZipBuilder() = default;

    /** Registers a file without reading it: file, compression level, stored name (empty = the file's own name), modification time. A symbolic link is registered as the link itself.
        root is the folder the file was found under (empty: the file's own folder); the
        export reaches the file from there without following a link on the way.
        In a stored name '/' and '\\' separate folders; the file's own name, when it is
        used, is taken through LinkSafe::readableName (a backslash in it becomes "%5C").
    */
    void addFile (const juce::File& file, int compressionLevel, const juce::String& storedName = {},
                  const juce::File& root = {});

    /** Registers what LinkSafe::walk found below root, as it was found (nothing is looked at again). */
    void addFound (const LinkSafe::Root& root, const LinkSafe::Found& found, int compressionLevel, const juce::String& storedName);

    /** The DOS time and date (in this order) that an entry of this time gets: local time,
        clamped to what the format holds (1980-01-01 00:00:00 to 2107-12-31 23:59:58).
    */
    static std::pair<uint16_t, uint16_t> dosTimeAndDate (std::time_t time);

    void clear();
    const std::vector<Entry>& getEntries() const noexcept;

    /** Writes every entry, in registration order, into a new archive at target.
        Writes to a temporary file beside target and renames it into place only when complete and flushed;
        an existing file at target is never appended to, replaced or deleted (then it fails).
        Fails (returns false, leaves nothing behind) when a registered file cannot be opened or read, the disk is full, the folder vanished,
        an entry's name in the archive would be longer than the format's 65,535 bytes, or shouldStop() returns true (polled between blocks).
        No name in the archive starts with a slash or a drive letter or holds a "." or ".." component;
        no two entries share a name and none is named as another's folder: the first entry keeps
        its name, a later one gets the first free "name (N).ext". */
    bool writeToFile (const juce::File& target, const std::function<bool()>& shouldStop = {}) const;

    /** The number of threads that deflate large entries; 0 (the default) means one per core. */
    void setWorkerThreads (int numThreads) noexcept     { workerThreads = numThreads; }

    /** How large entries are coded (the benchmark compares the engine's choices); the default is what the export uses. */
    void setDeflateTuning (const zipengine::DeflateTuning& tuning) noexcept  { deflateTuning = tuning; }

    /** For tests: run between an entry's check and its use (LinkSafe::Moment::beforeOpen). */
    void setTestAction (LinkSafe::TestAction action)    { testAction = std::move (action); }

    /** Why the last writeToFile failed, in a few words; empty after a success. */
    juce::String getLastError() const                   { return lastError; }

private:
    const LinkSafe::Root& rootFor (const juce::File& folder);

    std::vector<Entry> entries;
    mutable std::map<juce::String, LinkSafe::Root> roots;   // let go by writeToFile
    int workerThreads = 0;
    zipengine::DeflateTuning deflateTuning;
    LinkSafe::TestAction testAction;
    mutable juce::String lastError;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZipBuilder)
};

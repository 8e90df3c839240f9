#pragma once

#include <juce_core/juce_core.h>

#include <functional>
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
    };

    ZipBuilder() = default;

    /** Registers a file without reading it: file, compression level, stored name (empty = the file's own name), modification time. A symbolic link is registered as the link itself. */
    void addFile (const juce::File& file, int compressionLevel, const juce::String& storedName = {});

    void clear();
    const std::vector<Entry>& getEntries() const noexcept;

    /** Writes every entry, in registration order, into a new archive at target.
        Writes to a temporary file beside target and renames it into place only when complete and flushed;
        an existing file at target is never appended to, replaced or deleted (then it fails).
        Fails (returns false, leaves nothing behind) when a registered file cannot be opened or read, the disk is full, the folder vanished,
        or shouldStop() returns true (polled between blocks). */
    bool writeToFile (const juce::File& target, const std::function<bool()>& shouldStop = {}) const;

    /** The number of threads that deflate large entries; 0 (the default) means one per core. */
    void setWorkerThreads (int numThreads) noexcept     { workerThreads = numThreads; }

    /** Why the last writeToFile failed, in a few words; empty after a success. */
    juce::String getLastError() const                   { return lastError; }

private:
    std::vector<Entry> entries;
    int workerThreads = 0;
    mutable juce::String lastError;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZipBuilder)
};

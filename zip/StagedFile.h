#pragma once

#include <juce_core/juce_core.h>

#include "platform/LinkSafeFiles.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace zipengine
{

/** A new file that is written under a temporary name beside its final one and moved
    into place only once it is complete and on disk. It never replaces, appends to or
    deletes a file that is already at the final name; a file that is not committed is
    removed, so a failure leaves nothing behind.

    The folder is reached once, with no link on the way, and held
    from the first look at the final name until the file is committed or discarded: the
    file is made, renamed and removed relative to that folder, never through its path.

    Writes go through a buffer that also takes small writes behind the current end, so
    the header rewrites that follow each zip entry cost no system call.
*/
class StagedFile final
{
public:
    explicit StagedFile (const juce::File& finalFile);
    ~StagedFile();

    /** True when anything (a file, a folder, a link, even a dangling one) has the final name. */
    bool finalNameTaken();

    /** Creates the temporary file in the held folder; fails when it cannot be created. */
    bool begin();

    bool write (const void* data, size_t size);
    bool seek (int64_t offset, int whence);
    int64_t tell() const noexcept       { return position; }

    /** Writes out the buffer, syncs the file to disk and moves it to its final name;
        fails, keeping the temporary file for discard(), when the final name is taken.
    */
    bool commit();

    /** Closes and deletes the temporary file, if there is one. */
    void discard();

    /** The system error number of the last failure, 0 when none is known. */
    int getErrorNumber() const noexcept  { return errorNumber; }

    const juce::File& getTemporaryFile() const noexcept  { return temporaryFile; }

    /** Deletes the temporary files that staged files with a final name matching
        finalNameWildcard (e.g. "ZAVO_LOG_*.zip") left in folder, as a process that was
        killed while writing leaves them. Nothing else is touched. Returns how many went.
        Safe to call from any thread, also while a staged file is being written there.
    */
    static int removeLeftovers (const juce::File& folder, const juce::String& finalNameWildcard);

    /** True for a name that begin() gives the temporary file of a final name matching finalNameWildcard. */
    static bool isLeftoverName (const juce::String& name, const juce::String& finalNameWildcard);

private:
    bool flushBuffer();
    bool writeAt (int64_t offset, const uint8_t* data, size_t size);
    bool failWith (int error);
    bool holdFolder();
    void letGo();

    juce::File finalFile, temporaryFile;
    LinkSafe::Root folder;      // the folder of both, held until commit or discard
    std::unique_ptr<LinkSafe::NewFile> file;
    std::vector<uint8_t> buffer;
    int64_t bufferStart = 0;    // file offset of buffer[0]
    size_t bufferUsed = 0;
    int64_t position = 0, end = 0;
    int errorNumber = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StagedFile)
};

} // namespace zipengine

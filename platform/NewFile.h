#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>

/** The system calls under the zip engine's staged file (zip/StagedFile): a new file that
    nobody else has, written at offsets, then put on disk and moved to a final name that
    must be free. Errors are the system's own numbers (errno on Linux, GetLastError on
    Windows); 0 is success.
*/
namespace NewFile
{
    /** An open file: a file descriptor on Linux, a HANDLE on Windows; -1 when none. */
    struct Handle
    {
        intptr_t value = -1;
        bool isValid() const noexcept   { return value != -1; }
    };

    /** True when anything at all (a file, a folder, a link, even a dangling one) has the name. */
    bool nameTaken (const juce::File& file);

    /** Creates the file for writing; it must not exist yet. It is hidden until commit
        where the system keeps hidden files by an attribute (Windows), and another thread
        of this process may delete it while it is open. */
    int create (const juce::File& file, Handle& handle);

    /** True for create's error when something has the name already. */
    bool isNameTakenError (int error) noexcept;

    /** Writes all size bytes at the offset. */
    int writeAt (Handle handle, int64_t offset, const void* data, size_t size);

    /** Puts the file's data on disk, closes it (handle becomes -1), then moves it to target
        without ever replacing anything there, and puts that move on disk too. */
    int commit (Handle& handle, const juce::File& file, const juce::File& target);

    /** Closes the file, if open (handle becomes -1). */
    void close (Handle& handle);

    /** Deletes the file by its path. */
    void remove (const juce::File& file);
}

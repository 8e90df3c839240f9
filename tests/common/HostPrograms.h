#pragma once

#include "Sandbox.h"

/*  The independent readers that the tests check the program's files with (unzip, 7z,
    Python) are programs of the host system. A Linux test runs them as any program. The
    Windows tests run under Wine, which has no such programs of its own; but Wine starts
    a Unix executable that it is asked to start, as a process detached from the caller,
    whose exit status and output it does not pass back. So under Wine the command runs
    inside a small shell script that writes its output and status to files in the
    sandbox, and the test waits for those files.
*/
namespace sandbox
{
    /** The path of a file as the host's programs name it: under Wine the Unix path that
        Wine maps it to (empty if it maps to none); elsewhere the full path itself. The
        file's parent folder must exist.
    */
    juce::String hostPath (const juce::File& file);

    /** Runs a program of the host system with its arguments, no shell in between for the
        arguments, and waits for it. Any argument that names a file must be a hostPath().
        Under Wine the program's standard input is /dev/null and PATH is the system's
        usual one; a program still running after the time-out is ended.
    */
    ProcessResult runOnHost (const juce::StringArray& command, int timeoutMs = 120000);

    /** True when the host system has a program of that name on its PATH. */
    bool haveHostProgram (const juce::String& name);

    /** A tmpfs of the given size ("8k", "1m") mounted over a folder by the host for the
        life of the object, also under Wine, so that writing more than that fills the disk.
        isValid() is false where the machine does not allow the mount; tests then skip visibly.
    */
    class SmallDisk
    {
    public:
        SmallDisk (const juce::File& folder, const juce::String& size);
        ~SmallDisk();

        bool isValid() const noexcept  { return mounted; }

    private:
        juce::File folder;
        bool mounted = false;
    };
}

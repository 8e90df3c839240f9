#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>
#include <string>
#include <vector>

/*  Small helpers shared by the tests. Every test process runs in a fresh home folder
    (see sandbox-run), so the files made here are the test's own.
*/
namespace sandbox
{
    /** The sandboxed home folder; fails the test run if HOME is not a sandbox. */
    juce::File home();

    /** Writes bytes to a file, creating its folders. */
    void writeBytes (const juce::File& file, const std::string& bytes);

    /** Reads a whole file as bytes. */
    std::string readBytes (const juce::File& file);

    /** Runs the message loop until the condition holds or the time-out passes; returns the condition. */
    bool pumpUntil (const std::function<bool()>& condition, int timeoutMs = 10000);

    /** Runs the message loop for a while. */
    void pumpFor (int milliseconds);

    /** Runs the message loop until every message posted before the call (a click, an
        asynchronous update) has been handled: the loop takes them in the order they were
        posted. False when that takes longer than the time-out. */
    bool pumpPostedMessages (int timeoutMs = 30000);

    struct ProcessResult
    {
        int exitCode = -1;
        std::string output;   // standard output and standard error together
    };

    /** Runs a program with its arguments (no shell) and waits for it. */
    ProcessResult run (const juce::StringArray& command, int timeoutMs = 120000);

    /** True when a program of that name is on PATH. */
    bool haveProgram (const juce::String& name);

    /** Makes a symbolic link at link that points to target; false where this machine
        cannot (Wine makes none). */
    bool makeLink (const juce::File& link, const juce::File& target);

    /** Makes a junction at junction to the folder target with the command interpreter's
        mklink /J, which any Windows user may run; false elsewhere, and where the
        interpreter cannot (Wine 8 makes none). */
    bool makeJunction (const juce::File& junction, const juce::File& target);

    /** True when this Windows program runs under Wine (its ntdll exports wine_get_version),
        for the few checks where Wine is known to differ from Windows; false elsewhere.
    */
    bool runsUnderWine();

    /** A folder mounted read-only over itself for the life of the object, so that even
        root cannot create, change or delete anything inside it. isValid() is false where
        the machine does not allow the mount; tests then skip visibly.
    */
    class ReadOnlyFolder
    {
    public:
        explicit ReadOnlyFolder (const juce::File& folder);
        ~ReadOnlyFolder();

        bool isValid() const noexcept  { return mounted; }

    private:
        juce::File folder;
        bool mounted = false;
    };
}

/*  Registering the product's files reads no file contents, so its time follows the
    number of files, not their size. This bench times collectProductLogs over 10,000
    tiny files and then over the same 10,000 files grown to 100 MiB each (sparse, so the
    disk holds almost nothing) and prints the ratio of the two, which should be near 1.
*/

#include "logging/InformationCollection.h"
#include "product/ProductLocations.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <vector>

namespace
{
    constexpr int numFiles = 10000;
    constexpr int filesPerFolder = 100;
    constexpr juce::int64 largeSize = (juce::int64) 100 * 1024 * 1024;
    constexpr int rounds = 7;

    constexpr const char* homeVariable = "KELVANE_BENCH_HOME";

    /** The product's locations are fixed from HOME when the process starts, so the bench
        runs itself again inside a fresh home folder of its own. Returns only in that run.
    */
    void runInOwnHome (char** argv)
    {
        const char* benchHome = std::getenv (homeVariable);
        const char* home = std::getenv ("HOME");

        // Only a folder this bench made is ever used, and deleted at the end.
        if (benchHome != nullptr && home != nullptr && juce::String (benchHome) == juce::String (home)
             && juce::File (home).getFileName().startsWith ("kelvane-bench"))
            return;

        const auto base = juce::File::getSpecialLocation (juce::File::tempDirectory);
        auto folder = base.getNonexistentChildFile ("kelvane-bench", "", false);

        if (! folder.createDirectory())
        {
            std::fprintf (stderr, "cannot create a home folder in %s\n", base.getFullPathName().toRawUTF8());
            std::exit (1);
        }

        const auto path = folder.getFullPathName();
        setenv (homeVariable, path.toRawUTF8(), 1);
        setenv ("HOME", path.toRawUTF8(), 1);
        setenv ("XDG_CONFIG_HOME", (path + "/.config").toRawUTF8(), 1);
        setenv ("XDG_DATA_HOME", (path + "/.local/share").toRawUTF8(), 1);
        unsetenv ("XDG_DOCUMENTS_DIR");

        execv ("/proc/self/exe", argv);
        std::perror ("execv");
        std::exit (1);
    }

    /** The median time of collectProductLogs in milliseconds, after one warm-up run. */
    double timeCollection (int& entries)
    {
        std::vector<double> times;

        for (int round = 0; round <= rounds; ++round)
        {
            int count = 0;
            const auto start = juce::Time::getMillisecondCounterHiRes();
            collectProductLogs ([&count] (const juce::File&, const juce::String&) { ++count; });
            const auto elapsed = juce::Time::getMillisecondCounterHiRes() - start;

            entries = count;

            if (round > 0)
                times.push_back (elapsed);
        }

        std::sort (times.begin(), times.end());
        return times[times.size() / 2];
    }
}

int main (int, char** argv)
{
    runInOwnHome (argv);

    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    const auto roaming = productAppDataFolder();
    productDocumentsFolder.createDirectory();

    juce::Array<juce::File> files;

    for (int i = 0; i < numFiles; ++i)
    {
        const auto file = roaming.getChildFile ("folder" + juce::String (i / filesPerFolder))
                                 .getChildFile ("file" + juce::String (i) + ".bin");
        file.getParentDirectory().createDirectory();

        if (! file.replaceWithText ("x"))
        {
            std::fprintf (stderr, "cannot write %s\n", file.getFullPathName().toRawUTF8());
            home.deleteRecursively();
            return 1;
        }

        files.add (file);
    }

    int tinyEntries = 0;
    const auto tinyMs = timeCollection (tinyEntries);

    for (const auto& file : files)
    {
        if (truncate (file.getFullPathName().toRawUTF8(), (off_t) largeSize) != 0)
        {
            std::perror ("truncate");
            home.deleteRecursively();
            return 1;
        }
    }

    int largeEntries = 0;
    const auto largeMs = timeCollection (largeEntries);

    std::printf ("collectProductLogs over %d files of 1 byte:    %8.2f ms (%d entries)\n", numFiles, tinyMs, tinyEntries);
    std::printf ("collectProductLogs over %d files of 100 MiB:  %8.2f ms (%d entries)\n", numFiles, largeMs, largeEntries);
    std::printf ("ratio large / tiny: %.2f (time follows the number of files, not their size, when near 1)\n",
                 tinyMs > 0 ? largeMs / tinyMs : 0.0);

    home.deleteRecursively();
    return (tinyEntries == numFiles && largeEntries == numFiles) ? 0 : 1;
}

/*  zip_bench: the zip engine against Info-ZIP's zip -1, pigz -1 and JUCE's own
    ZipFile::Builder, on the same files and at the same thread count, in one run.

    Each contender runs in a child process of its own (the in-process ones in a forked
    child), so that its peak memory is its own: wait4 gives the child's peak resident
    size, and an in-process child also reports its resident size just before it starts,
    so the memory it needed for the work is the difference.

        zip_bench [--size 1G] [--threads N] [--pin] [--work DIR] [--no-juce] [FILE...]

    With no files it makes a dump-like file of the given size itself: zero pages, random
    pages, repeated records and text, in the proportions of a crash dump.
*/

#include "zip/ParallelDeflate.h"
#include "zip/ZipBuilder.h"

#include <juce_core/juce_core.h>

#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace
{
    constexpr int64_t MiB = 1 << 20;
    constexpr int64_t GiB = MiB * 1024;

    struct Options
    {
        int64_t size = GiB;
        int threads = zipengine::defaultWorkerCount();
        bool pin = false;
        bool juce = true;
        juce::File work;
        std::vector<juce::File> files;
    };

    struct Result
    {
        juce::String name;
        bool ran = false;
        juce::String note;
        double seconds = 0, cpuSeconds = 0;
        int64_t archiveBytes = 0;
        double peakMiB = 0;
        std::optional<double> idleMiB {};
    };

    Result notRun (const juce::String& name, const juce::String& why)
    {
        Result r;
        r.name = name;
        r.note = why;
        return r;
    }

    std::optional<int64_t> parseSize (juce::String text)
    {
        text = text.trim().toUpperCase();
        int64_t unit = 1;

        if (text.endsWithChar ('K')) unit = 1024;
        if (text.endsWithChar ('M')) unit = MiB;
        if (text.endsWithChar ('G')) unit = GiB;

        if (unit != 1)
            text = text.dropLastCharacters (1);

        if (text.isEmpty() || ! text.containsOnly ("0123456789."))
            return std::nullopt;

        return (int64_t) (text.getDoubleValue() * (double) unit);
    }

    double residentMiB (const char* field)
    {
        juce::StringArray lines;
        lines.addLines (juce::File ("/proc/self/status").loadFileAsString());

        for (const auto& line : lines)
            if (line.startsWith (field))
                return line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue() / 1024.0;

        return 0;
    }

    void pinToFirstCpus (int count)
    {
        cpu_set_t set;
        CPU_ZERO (&set);

        for (size_t i = 0; i < (size_t) count && i < (size_t) CPU_SETSIZE; ++i)
            CPU_SET (i, &set);

        sched_setaffinity (0, sizeof (set), &set);
    }

    //==============================================================================
    /** Writes a file that compresses like a crash dump: about a third zero pages, a fifth
        random pages (compressed data, keys), and the rest repeated records and text.
    */
    bool makeDumpLikeFile (const juce::File& file, int64_t size)
    {
        juce::FileOutputStream out (file, 1 << 20);

        if (! out.openedOk() || ! out.setPosition (0) || ! out.truncate().wasOk())
            return false;

        std::mt19937_64 random (2024);
        std::vector<uint8_t> page ((size_t) 4096);
        static const char text[] = "0x00007ffe4a1c2d30 kelvane!AudioHost::processBlock+0x1f4 [C:\\build\\host\\engine.cpp @ 812]\r\n";

        for (int64_t at = 0; at < size; at += (int64_t) page.size())
        {
            const auto pick = random() % 100;

            if (pick < 34)
            {
                std::fill (page.begin(), page.end(), 0);
            }
            else if (pick < 54)
            {
                for (size_t i = 0; i < page.size(); i += 8)
                {
                    const auto word = random();
                    std::memcpy (page.data() + i, &word, 8);
                }
            }
            else if (pick < 80)
            {
                // Records of a heap: a header, a pointer that counts up, a few small fields.
                for (size_t i = 0; i < page.size(); i += 32)
                {
                    const uint64_t record[4] = { 0x00000000feeefeeeull, 0x000001d4a0000000ull + (uint64_t) (at + (int64_t) i),
                                                 (uint64_t) (random() % 16), 0x0000000100000020ull };
                    std::memcpy (page.data() + i, record, sizeof (record));
                }
            }
            else
            {
                for (size_t i = 0; i < page.size(); ++i)
                    page[i] = (uint8_t) text[(i + (size_t) at / 7) % (sizeof (text) - 1)];
            }

            const auto n = (size_t) std::min<int64_t> ((int64_t) page.size(), size - at);

            if (! out.write (page.data(), n))
                return false;
        }

        out.flush();
        return out.getStatus().wasOk();
    }

    void readOnce (const std::vector<juce::File>& files)
    {
        std::vector<char> buffer (4 << 20);

        for (const auto& f : files)
        {
            juce::FileInputStream in (f);

            while (! in.isExhausted() && in.read (buffer.data(), (int) buffer.size()) > 0) {}
        }
    }

    //==============================================================================
    /** Runs work in a forked child, pinned when asked, and measures it from outside. */
    Result measure (const juce::String& name, const Options& options, const juce::File& archive,
                    const std::function<bool()>& work)
    {
        Result result;
        result.name = name;
        archive.deleteFile();

        int pipeEnds[2];

        if (::pipe (pipeEnds) != 0)
            return result;

        const auto start = std::chrono::steady_clock::now();
        const auto child = ::fork();

        if (child == 0)
        {
            ::close (pipeEnds[0]);

            if (options.pin)
                pinToFirstCpus (options.threads);

            const auto idle = residentMiB ("VmRSS");
            [[maybe_unused]] const auto written = ::write (pipeEnds[1], &idle, sizeof (idle));
            ::close (pipeEnds[1]);
            ::_exit (work() ? 0 : 1);
        }

        ::close (pipeEnds[1]);
        double idle = -1;
        const auto got = ::read (pipeEnds[0], &idle, sizeof (idle));
        ::close (pipeEnds[0]);

        int status = 0;
        struct rusage usage {};
        ::wait4 (child, &status, 0, &usage);
        const auto end = std::chrono::steady_clock::now();

        result.ran = WIFEXITED (status) && WEXITSTATUS (status) == 0;
        result.seconds = std::chrono::duration<double> (end - start).count();
        result.archiveBytes = archive.getSize();
        result.peakMiB = (double) usage.ru_maxrss / 1024.0;
        result.cpuSeconds = (double) usage.ru_utime.tv_sec + (double) usage.ru_utime.tv_usec / 1e6
                          + (double) usage.ru_stime.tv_sec + (double) usage.ru_stime.tv_usec / 1e6;

        if (got == (ssize_t) sizeof (idle) && idle >= 0)
            result.idleMiB = idle;

        if (! result.ran)
            result.note = "failed";

        return result;
    }

    /** Runs a program with standard output going to a file; used for the external tools. */
    bool runProgram (const std::vector<std::string>& args, const juce::File& standardOutput)
    {
        const auto child = ::fork();

        if (child == 0)
        {
            if (standardOutput != juce::File())
            {
                const auto fd = ::open (standardOutput.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_APPEND, 0644);

                if (fd < 0)
                    ::_exit (127);

                ::dup2 (fd, 1);
            }

            std::vector<char*> argv;

            for (const auto& a : args)
                argv.push_back (const_cast<char*> (a.c_str()));

            argv.push_back (nullptr);
            ::execvp (argv[0], argv.data());
            ::_exit (127);
        }

        int status = 0;
        ::waitpid (child, &status, 0);
        return WIFEXITED (status) && WEXITSTATUS (status) == 0;
    }

    bool haveProgram (const char* name)
    {
        return runProgram ({ "sh", "-c", std::string ("command -v ") + name + " >/dev/null" }, {});
    }

    //==============================================================================
    void printRow (const Result& r, int64_t inputBytes)
    {
        if (! r.ran)
        {
            std::printf ("  %-26s %s\n", r.name.toRawUTF8(), r.note.toRawUTF8());
            return;
        }

        const auto above = r.idleMiB ? juce::String (r.peakMiB - *r.idleMiB, 1) : juce::String ("-");
        std::printf ("  %-26s %8.2f s %8.2f s %9.1f MB/s %15lld B %7.2f %% %10.1f MiB %10s MiB\n",
                     r.name.toRawUTF8(), r.seconds, r.cpuSeconds, (double) inputBytes / 1e6 / r.seconds,
                     (long long) r.archiveBytes, 100.0 * (double) r.archiveBytes / (double) inputBytes,
                     r.peakMiB, above.toRawUTF8());
    }

    int usage()
    {
        std::puts ("usage: zip_bench [--size 1G] [--threads N] [--pin] [--work DIR] [--no-juce] [FILE...]\n"
                   "  --size     size of the dump-like file made when no files are given (default 1G)\n"
                   "  --threads  worker threads for the engine and pigz (default: one per core)\n"
                   "  --pin      run every contender on the first N cores only, as on an N-core machine\n"
                   "  --work     folder for the made file and the archives (default: a temporary folder)\n"
                   "  --no-juce  leave JUCE's ZipFile::Builder out");
        return 2;
    }
}

int main (int argc, char** argv)
{
    Options options;

    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        const auto next = [&] { return i + 1 < argc ? juce::String (argv[++i]) : juce::String(); };

        if (arg == "--size")
        {
            const auto size = parseSize (next());

            if (! size || *size <= 0)
                return usage();

            options.size = *size;
        }
        else if (arg == "--threads")
        {
            options.threads = next().getIntValue();

            if (options.threads <= 0)
                return usage();
        }
        else if (arg == "--pin")     options.pin = true;
        else if (arg == "--no-juce") options.juce = false;
        else if (arg == "--work")    options.work = juce::File::getCurrentWorkingDirectory().getChildFile (next());
        else if (arg.startsWith ("-")) return usage();
        else                         options.files.push_back (juce::File::getCurrentWorkingDirectory().getChildFile (arg));
    }

    const auto ownWork = options.work == juce::File();

    if (ownWork)
        options.work = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("zip_bench", "");

    if (! options.work.createDirectory().wasOk())
    {
        std::fprintf (stderr, "cannot create %s\n", options.work.getFullPathName().toRawUTF8());
        return 1;
    }

    const auto made = options.files.empty();

    if (made)
    {
        const auto file = options.work.getChildFile ("dump-like.dmp");
        std::printf ("making %s of %.2f GiB ...\n", file.getFullPathName().toRawUTF8(), (double) options.size / (double) GiB);

        if (! makeDumpLikeFile (file, options.size))
        {
            std::fprintf (stderr, "cannot write %s\n", file.getFullPathName().toRawUTF8());
            return 1;
        }

        options.files.push_back (file);
    }

    int64_t inputBytes = 0;

    for (const auto& f : options.files)
    {
        if (! f.existsAsFile())
        {
            std::fprintf (stderr, "no such file: %s\n", f.getFullPathName().toRawUTF8());
            return 1;
        }

        inputBytes += f.getSize();
    }

    // Every contender reads from the page cache, not from the disk.
    readOnce (options.files);

    std::printf ("input: %zu file(s), %lld bytes%s; threads %d%s; %u cores here\n\n", options.files.size(),
                 (long long) inputBytes, made ? " of dump-like data" : "", options.threads,
                 options.pin ? ", pinned to as many cores" : "", std::thread::hardware_concurrency());

    std::vector<Result> results;
    const auto engineArchive = options.work.getChildFile ("engine.zip");

    results.push_back (measure ("ZipBuilder (this engine)", options, engineArchive, [&]
    {
        ZipBuilder builder;
        builder.setWorkerThreads (options.threads);

        for (const auto& f : options.files)
            builder.addFile (f, 1);

        return builder.writeToFile (engineArchive);
    }));

    const auto zipArchive = options.work.getChildFile ("info-zip.zip");

    if (haveProgram ("zip"))
    {
        results.push_back (measure ("zip -1 (Info-ZIP)", options, zipArchive, [&]
        {
            std::vector<std::string> args { "zip", "-1", "-q", "-j", zipArchive.getFullPathName().toStdString() };

            for (const auto& f : options.files)
                args.push_back (f.getFullPathName().toStdString());

            return runProgram (args, {});
        }));
        results.back().idleMiB.reset();
    }
    else
    {
        results.push_back (notRun ("zip -1 (Info-ZIP)", "not installed"));
    }

    const auto pigzArchive = options.work.getChildFile ("pigz.zip");
    const auto pigzName = "pigz -1 -K -p " + juce::String (options.threads);

    if (haveProgram ("pigz"))
    {
        // pigz writes one entry per archive: the files go one after the other into one output.
        results.push_back (measure (pigzName, options, pigzArchive, [&]
        {
            for (const auto& f : options.files)
                if (! runProgram ({ "pigz", "-1", "-K", "-p", std::to_string (options.threads), "-c",
                                    f.getFullPathName().toStdString() }, pigzArchive))
                    return false;

            return true;
        }));
        results.back().idleMiB.reset();
    }
    else
    {
        results.push_back (notRun (pigzName, "not installed"));
    }

    const auto juceArchive = options.work.getChildFile ("juce.zip");
    int64_t largest = 0;

    for (const auto& f : options.files)
        largest = std::max<int64_t> (largest, f.getSize());

    if (! options.juce)
    {
        results.push_back (notRun ("juce::ZipFile::Builder", "left out (--no-juce)"));
    }
    else if (inputBytes >= 4 * GiB)
    {
        // Its 32-bit sizes and offsets would make a corrupt archive, and it holds each
        // entry's whole compressed data in memory.
        results.push_back (notRun ("juce::ZipFile::Builder", "skipped: input of 4 GiB or more would give a corrupt archive"));
    }
    else
    {
        results.push_back (measure ("juce::ZipFile::Builder", options, juceArchive, [&]
        {
            juce::ZipFile::Builder builder;

            for (const auto& f : options.files)
                builder.addFile (f, 1, f.getFileName());

            juce::FileOutputStream out (juceArchive, 16384);
            return out.openedOk() && builder.writeToStream (out, nullptr) && (out.flush(), out.getStatus().wasOk());
        }));
    }

    std::printf ("  %-26s %10s %10s %14s %17s %9s %14s %14s\n", "", "time", "cpu time", "throughput", "archive", "of input", "peak RSS", "above idle");

    for (const auto& r : results)
        printRow (r, inputBytes);

    const auto& engine = results[0];
    const auto& zip = results[1];
    const auto& pigz = results[2];

    std::printf ("\n");

    if (engine.ran && zip.ran)
    {
        std::printf ("  zip -1 time / engine time:       %6.2fx  (goal: >= 3x on 4+ cores, >= 1.7x on 2)\n", zip.seconds / engine.seconds);
        std::printf ("  engine size / zip -1 size:       %6.4f   (goal: <= 1.02)\n", (double) engine.archiveBytes / (double) zip.archiveBytes);
    }

    if (engine.ran && pigz.ran)
        std::printf ("  engine time / pigz -1 time:      %6.2f   (goal: <= 1.25 at the same thread count)\n", engine.seconds / pigz.seconds);

    if (engine.ran && engine.idleMiB)
        std::printf ("  engine memory above idle:        %6.1f MiB (goal: < 64 MiB); largest file %.1f MiB\n",
                     engine.peakMiB - *engine.idleMiB, (double) largest / (double) MiB);

    if (results[3].ran && results[3].idleMiB)
        std::printf ("  JUCE builder memory above idle:  %6.1f MiB\n", results[3].peakMiB - *results[3].idleMiB);

    if (engine.ran && haveProgram ("unzip"))
        std::printf ("  engine archive %s unzip -t\n",
                     runProgram ({ "unzip", "-tqq", engineArchive.getFullPathName().toStdString() }, {}) ? "passes" : "FAILS");

    for (const auto& f : { engineArchive, zipArchive, pigzArchive, juceArchive })
        f.deleteFile();

    if (ownWork)
        options.work.deleteRecursively();

    return engine.ran ? 0 : 1;
}

/*  zip_bench: the zip engine against Info-ZIP's zip -1, pigz -1 and the engine's first
    way of working (every byte deflated, two blocks in flight per worker), on inputs like
    the crash dumps that the export packs, at several thread counts, in one run.

    Each contender runs in a child process of its own (the in-process ones in a forked
    child), so that its peak memory is its own: wait4 gives the child's peak resident
    size, and an in-process child also reports its resident size just before it starts,
    so the memory it needed for the work is the difference.

        zip_bench [--size 1G] [--audio-size 256M] [--objects 3000000] [--threads 1,2,4]
                  [--pin] [--first-core K] [--repeat 3] [--inflight-mib N] [--only dump,core,audio] [--work DIR] [--juce]
                  [--survey] [--engines-only] [--before original|zlib] [--shortest-switch N]
                  [--no-cold] [--cold-only] [FILE...]

    With no files it makes three inputs itself:
      - dump-like: regions of zero pages, random bytes, heap records and text, 16 KiB to
        4 MiB each, in the proportions of a full crash dump (45 % zero, 20 % random, 35 %
        records and text): a dump is its process's memory region by region, and each region
        is of one kind;
      - core dump: gcore of a child process that holds a few million small objects;
      - audio: buffers of 32-bit float samples, tones with noise, as a plug-in host holds.
    Each contender runs --repeat times and its fastest run counts. At two threads a table
    sums up every input against pigz -1 -p 2 and zip -1 of the same run; and the dump-like
    file is exported once more from a cold cache, against cat of the same file (also cold)
    and the export from a warm cache, and against the same export with its reading on the
    thread that writes the archive (--cold-only runs that line alone, also for files given). The page cache is dropped through
    /proc/sys/vm/drop_caches where the bench may write it (as root), else each file's pages
    are dropped with posix_fadvise (which leaves pages that others have mapped), as it says.
    --survey prints, per input, how the 64 KiB stretches measure and what level 1 and
    Huffman-only coding give on them: the measurements behind the engine's thresholds.
*/

#include "zip/ParallelDeflate.h"
#include "zip/ZipBuilder.h"

#include <juce_core/juce_core.h>

#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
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
        int64_t size = GiB, audioSize = 256 * MiB;
        int objects = 3000000;
        std::vector<int> threads { 1, 2, 4 };
        bool pin = false, juce = false, survey = false, enginesOnly = false, cold = true, coldOnly = false;
        bool zlibBefore = false;   // "engine before" is the engine with zlib only, not the first one
        int firstCore = 0, repeat = 3;
        zipengine::DeflateTuning tuning;
        juce::StringArray only { "dump", "core", "audio" };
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

    juce::String loadAverage()
    {
        return juce::File ("/proc/loadavg").loadFileAsString().upToFirstOccurrenceOf (" ", false, false)
             + " " + juce::File ("/proc/loadavg").loadFileAsString().fromFirstOccurrenceOf (" ", false, false)
                                                                     .upToFirstOccurrenceOf (" ", false, false);
    }

    void pinToCores (int first, int count)
    {
        cpu_set_t set;
        CPU_ZERO (&set);

        for (int i = first; i < first + count && i < CPU_SETSIZE; ++i)
            CPU_SET ((size_t) i, &set);

        sched_setaffinity (0, sizeof (set), &set);
    }

    //==============================================================================
    /** Writes a file that compresses like a full crash dump. A dump holds the process's
        memory region by region, and a region is of one kind throughout: committed but
        untouched memory (zero pages), compressed caches and keys (random bytes), heap
        segments and module images (records, code, text). So the file is laid out in
        regions, not pages: each of one kind, its length drawn between 16 KiB and 4 MiB
        (evenly on a log scale, in whole pages), its kind drawn as 45 % zero, 20 % random and
        35 % records (three quarters heap records, one quarter text). These are the
        proportions that the measurements behind the engine's design were made with; drawn
        page by page instead, long zero runs and long random stretches would hardly occur,
        and a real dump is made of little else. Seeded, so every run writes the same bytes.
    */
    bool makeDumpLikeFile (const juce::File& file, int64_t size)
    {
        juce::FileOutputStream out (file, 1 << 20);

        if (! out.openedOk() || ! out.setPosition (0) || ! out.truncate().wasOk())
            return false;

        constexpr int64_t pageBytes = 4096;
        std::mt19937_64 random (2024);
        std::uniform_real_distribution<double> logLength (std::log2 (16.0 * 1024), std::log2 (4.0 * 1024 * 1024));
        std::vector<uint8_t> page ((size_t) pageBytes);
        static const char text[] = "0x00007ffe4a1c2d30 kelvane!AudioHost::processBlock+0x1f4 [C:\\build\\host\\engine.cpp @ 812]\r\n";

        enum class Kind { zeros, randomBytes, heapRecords, textLines };
        auto kind = Kind::zeros;
        int64_t regionEnd = 0;

        for (int64_t at = 0; at < size; at += pageBytes)
        {
            if (at >= regionEnd)
            {
                const auto pick = random() % 100;
                kind = pick < 45 ? Kind::zeros : pick < 65 ? Kind::randomBytes : pick < 91 ? Kind::heapRecords : Kind::textLines;
                const auto pages = std::max<int64_t> (4, (int64_t) std::exp2 (logLength (random)) / pageBytes);
                regionEnd = at + pages * pageBytes;
            }

            switch (kind)
            {
                case Kind::zeros:
                    std::fill (page.begin(), page.end(), 0);
                    break;

                case Kind::randomBytes:
                    for (size_t i = 0; i < page.size(); i += 8)
                    {
                        const auto word = random();
                        std::memcpy (page.data() + i, &word, 8);
                    }
                    break;

                case Kind::heapRecords:
                    // Records of a heap: a header, a pointer that counts up, a few small fields.
                    for (size_t i = 0; i < page.size(); i += 32)
                    {
                        const uint64_t record[4] = { 0x00000000feeefeeeull, 0x000001d4a0000000ull + (uint64_t) (at + (int64_t) i),
                                                     (uint64_t) (random() % 16), 0x0000000100000020ull };
                        std::memcpy (page.data() + i, record, sizeof (record));
                    }
                    break;

                case Kind::textLines:
                default:
                    for (size_t i = 0; i < page.size(); ++i)
                        page[i] = (uint8_t) text[(i + (size_t) at / 7) % (sizeof (text) - 1)];
                    break;
            }

            const auto n = (size_t) std::min<int64_t> ((int64_t) page.size(), size - at);

            if (! out.write (page.data(), n))
                return false;
        }

        out.flush();
        return out.getStatus().wasOk();
    }

    /** Writes buffers of interleaved stereo float samples: a few tones that change from
        buffer to buffer, an envelope, and noise about 60 dB down, as a host's voices and
        delay lines hold them.
    */
    bool makeAudioFile (const juce::File& file, int64_t size)
    {
        juce::FileOutputStream out (file, 1 << 20);

        if (! out.openedOk() || ! out.setPosition (0) || ! out.truncate().wasOk())
            return false;

        std::mt19937_64 random (48000);
        std::normal_distribution<float> noise (0.0f, 0.001f);
        std::uniform_real_distribution<double> frequency (55.0, 4000.0);
        constexpr int frames = 512;
        std::vector<float> buffer ((size_t) frames * 2);
        double phases[3] = {}, steps[3] = {};
        int64_t sample = 0;

        for (int64_t at = 0; at < size; at += (int64_t) (buffer.size() * sizeof (float)))
        {
            if (at % (int64_t) (64 * frames * 8) == 0)
                for (auto& s : steps)
                    s = 2.0 * juce::MathConstants<double>::pi * frequency (random) / 48000.0;

            for (int i = 0; i < frames; ++i, ++sample)
            {
                const auto envelope = 0.25 + 0.2 * std::sin ((double) sample * 1.0e-4);
                double v = 0;

                for (int t = 0; t < 3; ++t)
                {
                    phases[t] += steps[t];
                    v += std::sin (phases[t]) / (t + 1);
                }

                buffer[(size_t) i * 2]     = (float) (envelope * v) + noise (random);
                buffer[(size_t) i * 2 + 1] = (float) (envelope * v * 0.8) + noise (random);
            }

            const auto n = (size_t) std::min<int64_t> ((int64_t) (buffer.size() * sizeof (float)), size - at);

            if (! out.write (buffer.data(), n))
                return false;
        }

        out.flush();
        return out.getStatus().wasOk();
    }

    /** A process's memory as the system dumps it: a child allocates a few million small
        objects (names, parameters, links between them), then gcore writes its core.
    */
    std::optional<juce::File> makeCoreDump (const juce::File& folder, int objects)
    {
        int ready[2];

        if (::pipe (ready) != 0)
            return std::nullopt;

        const auto child = ::fork();

        if (child == 0)
        {
            ::close (ready[0]);

            // gdb is not this process's parent: it may attach all the same.
            ::prctl (PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);

            struct Parameter
            {
                std::string name;
                double value = 0, target = 0;
                std::vector<int> automation;
                Parameter* next = nullptr;
            };

            std::mt19937 random (7);
            auto* parameters = new std::map<std::string, Parameter>();
            Parameter* previous = nullptr;

            for (int i = 0; i < objects; ++i)
            {
                auto key = "voice" + std::to_string (i % 64) + "/param" + std::to_string (i) + "/gain";
                auto& p = (*parameters)[key];
                p.name = "Gain " + std::to_string (random() % 1000) + " dB";
                p.value = (double) (random() % 10000) / 100.0;
                p.target = p.value * 0.5;
                p.automation.assign ((size_t) (random() % 6), (int) (random() % 128));
                p.next = previous;
                previous = &p;
            }

            const char byte = 1;
            [[maybe_unused]] const auto w = ::write (ready[1], &byte, 1);
            ::pause();
            ::_exit (0);
        }

        ::close (ready[1]);
        char byte = 0;
        const auto got = ::read (ready[0], &byte, 1);
        ::close (ready[0]);

        const auto prefix = folder.getChildFile ("core").getFullPathName().toStdString();
        const auto pidText = std::to_string (child);
        std::optional<juce::File> result;

        if (got == 1)
        {
            const auto gcore = ::fork();

            if (gcore == 0)
            {
                const auto devNull = ::open ("/dev/null", O_WRONLY);
                ::dup2 (devNull, 1);
                ::dup2 (devNull, 2);
                ::execlp ("gcore", "gcore", "-o", prefix.c_str(), pidText.c_str(), (char*) nullptr);
                ::_exit (127);
            }

            int status = 0;
            ::waitpid (gcore, &status, 0);
            const juce::File core (prefix + "." + pidText);

            if (WIFEXITED (status) && WEXITSTATUS (status) == 0 && core.existsAsFile())
                result = core;
        }

        ::kill (child, SIGKILL);
        ::waitpid (child, nullptr, 0);
        return result;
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
    Result measureOnce (const juce::String& name, const Options& options, int cores, const juce::File& archive,
                        const std::function<bool()>& work);

    /** Keeps the faster of two runs of one contender, and the larger peak memory. */
    void keepBest (Result& best, const Result& next)
    {
        const auto peak = std::max (best.peakMiB, next.peakMiB);

        if (next.ran && (! best.ran || next.seconds < best.seconds))
            best = next;

        best.peakMiB = peak;
    }

    /** Runs work in a forked child, pinned when asked, and measures it from outside; of
        several runs the fastest counts (others' work on a shared machine only ever slows
        a run down), and the largest peak memory.
    */
    Result measure (const juce::String& name, const Options& options, int cores, const juce::File& archive,
                    const std::function<bool()>& work)
    {
        auto best = measureOnce (name, options, cores, archive, work);

        for (int i = 1; i < options.repeat && best.ran; ++i)
            keepBest (best, measureOnce (name, options, cores, archive, work));

        return best;
    }

    /** The same for two contenders whose ratio matters most, run by turns, each into an
        archive of its own: a change in the machine's load while they run then slows both
        alike, where one contender's runs after the other's could meet a quiet and a busy
        minute; and which goes first changes every round, so that neither always follows
        the other's writing.
    */
    std::pair<Result, Result> measureByTurns (const juce::String& firstName, const juce::File& firstArchive, const std::function<bool()>& first,
                                              const juce::String& secondName, const juce::File& secondArchive, const std::function<bool()>& second,
                                              const Options& options, int cores)
    {
        std::pair<Result, Result> best { notRun (firstName, "failed"), notRun (secondName, "failed") };

        for (int i = 0; i < options.repeat; ++i)
        {
            if (i % 2 == 0)
            {
                keepBest (best.first, measureOnce (firstName, options, cores, firstArchive, first));
                keepBest (best.second, measureOnce (secondName, options, cores, secondArchive, second));
            }
            else
            {
                keepBest (best.second, measureOnce (secondName, options, cores, secondArchive, second));
                keepBest (best.first, measureOnce (firstName, options, cores, firstArchive, first));
            }
        }

        return best;
    }

    Result measureOnce (const juce::String& name, const Options& options, int cores, const juce::File& archive,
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
                pinToCores (options.firstCore, cores);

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

    /** Runs a program with standard output going to a file (or nowhere); used for the external tools. */
    bool runProgram (const std::vector<std::string>& args, const juce::File& standardOutput, bool quiet = false)
    {
        const auto child = ::fork();

        if (child == 0)
        {
            if (standardOutput != juce::File() || quiet)
            {
                const auto fd = standardOutput != juce::File()
                                  ? ::open (standardOutput.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_APPEND, 0644)
                                  : ::open ("/dev/null", O_WRONLY);

                if (fd < 0)
                    ::_exit (127);

                ::dup2 (fd, 1);

                if (quiet)
                    ::dup2 (fd, 2);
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

    // Reads every entry with Python's zipfile (which checks each CRC-32 at the entry's end)
    // and compares it byte for byte with its source, in order.
    const char* const pythonCheck = R"(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
infos = z.infolist()
assert len(infos) == len(sys.argv) - 2, 'entry count'
for info, source in zip(infos, sys.argv[2:]):
    with z.open(info) as e, open(source, 'rb') as s:
        while True:
            a = e.read(1 << 22)
            b = s.read(len(a) if a else 1)
            assert a == b, info.filename + ': bytes differ'
            if not a:
                break
)";

    //==============================================================================
    void printHeader()
    {
        std::printf ("  %-30s %8s %8s %11s %14s %9s %8s %10s %10s\n", "", "time", "cpu", "input", "archive",
                     "of input", "vs zip", "peak RSS", "above idle");
    }

    void printRow (const Result& r, int64_t inputBytes, const Result* zip)
    {
        if (! r.ran)
        {
            std::printf ("  %-30s %s\n", r.name.toRawUTF8(), r.note.toRawUTF8());
            return;
        }

        const auto above = r.idleMiB ? juce::String (r.peakMiB - *r.idleMiB, 1) : juce::String ("-");
        const auto vsZip = zip != nullptr && zip->ran ? juce::String (100.0 * ((double) r.archiveBytes / (double) zip->archiveBytes - 1.0), 2) + " %"
                                                      : juce::String ("-");
        std::printf ("  %-30s %6.2f s %6.2f s %6.0f MB/s %12lld B %7.2f %% %8s %6.1f MiB %6s MiB\n",
                     r.name.toRawUTF8(), r.seconds, r.cpuSeconds, (double) inputBytes / 1e6 / r.seconds,
                     (long long) r.archiveBytes, 100.0 * (double) r.archiveBytes / (double) inputBytes,
                     vsZip.toRawUTF8(), r.peakMiB, above.toRawUTF8());
    }

    //==============================================================================
    /** Every 64 KiB stretch of the file measured as the engine measures it, and coded both
        ways (level 1 with the 32 KiB before it as dictionary, and Huffman codes only),
        summed per band of matched share.
    */
    void survey (const juce::File& file)
    {
        juce::MemoryBlock data;

        if (! file.loadFileAsData (data))
            return;

        struct Band { double upTo; uint64_t bytes = 0, level1 = 0, huffman = 0, highEntropy = 0; double level1Seconds = 0, huffmanSeconds = 0, entropy = 0; };
        std::vector<Band> bands { { 0.01 }, { 0.03 }, { 0.05 }, { 0.10 }, { 0.15 }, { 0.25 }, { 0.50 }, { 1.01 } };

        const auto code = [] (int strategy, const uint8_t* dictionary, size_t dictionarySize, const uint8_t* in, size_t n,
                              double& seconds)
        {
            z_stream z {};
            deflateInit2 (&z, 1, Z_DEFLATED, -15, 8, strategy);
            std::vector<uint8_t> out (deflateBound (&z, (uLong) n) + 64);
            const auto start = std::chrono::steady_clock::now();

            if (dictionarySize > 0 && strategy != Z_HUFFMAN_ONLY)
                deflateSetDictionary (&z, dictionary, (uInt) dictionarySize);

            z.next_in = const_cast<Bytef*> (in);
            z.avail_in = (uInt) n;
            z.next_out = out.data();
            z.avail_out = (uInt) out.size();
            deflate (&z, Z_SYNC_FLUSH);
            seconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
            const auto size = out.size() - z.avail_out;
            deflateEnd (&z);
            return (uint64_t) size;
        };

        const auto* bytes = static_cast<const uint8_t*> (data.getData());
        constexpr size_t stretch = 4096;
        double measureSeconds = 0;
        uint64_t measuredBytes = 0;

        for (size_t at = 0; at + stretch <= data.getSize(); at += stretch)
        {
            bool zero = true;

            for (size_t i = 0; i < stretch && zero; ++i)
                zero = bytes[at + i] == 0;

            if (zero)
                continue;

            const auto measureStart = std::chrono::steady_clock::now();
            const auto traits = zipengine::StretchTraits::of (bytes + at, stretch);
            measureSeconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - measureStart).count();
            measuredBytes += stretch;
            auto& band = *std::find_if (bands.begin(), bands.end(), [&] (const Band& b) { return traits.matchedShare < b.upTo; });
            const auto dictionarySize = std::min<size_t> (at, 32768);
            band.bytes += stretch;
            band.highEntropy += traits.entropyBits >= 7.93 ? stretch : 0;
            band.entropy += traits.entropyBits * (double) stretch;
            band.level1 += code (Z_DEFAULT_STRATEGY, bytes + at - dictionarySize, dictionarySize, bytes + at, stretch, band.level1Seconds);
            band.huffman += code (Z_HUFFMAN_ONLY, nullptr, 0, bytes + at, stretch, band.huffmanSeconds);
        }

        std::printf ("  survey of %s (4 KiB pages that are not all zero, coded on their own, one core):\n", file.getFileName().toRawUTF8());
        std::printf ("    %-16s %10s %8s %12s %10s %10s %12s %12s\n", "matched share", "MB", "entropy", "entropy>=7.93",
                     "level 1", "Huffman", "level 1 MB/s", "Huffman MB/s");
        double lower = 0;

        for (const auto& b : bands)
        {
            if (b.bytes > 0)
                std::printf ("    %4.2f to %-8.2f %10.1f %8.3f %12.1f %% %8.2f %% %8.2f %% %12.0f %12.0f\n", lower, std::min (1.0, b.upTo),
                             (double) b.bytes / 1e6, b.entropy / (double) b.bytes, 100.0 * (double) b.highEntropy / (double) b.bytes,
                             100.0 * (double) b.level1 / (double) b.bytes, 100.0 * (double) b.huffman / (double) b.bytes,
                             (double) b.bytes / 1e6 / b.level1Seconds, (double) b.bytes / 1e6 / b.huffmanSeconds);
            lower = b.upTo;
        }

        std::printf ("    measuring the pages: %.0f MB/s\n\n", (double) measuredBytes / 1e6 / measureSeconds);
    }

    //==============================================================================
    /** One input's line in the two-thread table. */
    struct TwoThreadLine
    {
        juce::String input;
        Result engine, pigz, zip;
        int64_t inputBytes = 0;
        bool readersOk = false;
    };

    std::vector<TwoThreadLine> twoThreadLines;

    void printTwoThreadTable (const Options& options)
    {
        if (twoThreadLines.empty())
            return;

        std::printf ("== two threads%s: the engine against pigz -1 -p 2 and zip -1, same run\n",
                     options.pin ? (", pinned from core " + juce::String (options.firstCore)).toRawUTF8() : ", not pinned");
        std::printf ("  %-20s %12s %14s %10s %14s %14s %s\n", "input", "engine", "pigz -1 -p 2", "x pigz", "x zip -1", "size vs zip -1", "readers");

        for (const auto& l : twoThreadLines)
        {
            const auto mbps = [&l] (const Result& r) { return r.ran ? juce::String (std::lround ((double) l.inputBytes / 1e6 / r.seconds)) + " MB/s" : juce::String ("-"); };
            const auto ratio = [&l] (const Result& r) { return r.ran && l.engine.ran ? juce::String (r.seconds / l.engine.seconds, 2) + "x" : juce::String ("-"); };
            const auto size = l.zip.ran && l.engine.ran ? juce::String (100.0 * ((double) l.engine.archiveBytes / (double) l.zip.archiveBytes - 1.0), 2) + " %"
                                                        : juce::String ("-");
            std::printf ("  %-20s %12s %14s %10s %14s %14s %s\n", l.input.toRawUTF8(), mbps (l.engine).toRawUTF8(), mbps (l.pigz).toRawUTF8(),
                         ratio (l.pigz).toRawUTF8(), ratio (l.zip).toRawUTF8(), size.toRawUTF8(),
                         l.readersOk ? "unzip, 7z, zipfile: same bytes" : "FAILED a reader");
        }

        std::printf ("\n");
    }

    //==============================================================================
    /** Drops the page cache, or as much of it as this process may: all of it through
        /proc/sys/vm/drop_caches (root only, after a sync), else the files' own pages with
        posix_fadvise, which leaves pages that another process has mapped. Says which.
    */
    juce::String dropCaches (const std::vector<juce::File>& files)
    {
        ::sync();
        const auto fd = ::open ("/proc/sys/vm/drop_caches", O_WRONLY);

        if (fd >= 0)
        {
            const auto written = ::write (fd, "1", 1);
            ::close (fd);

            if (written == 1)
                return "page cache dropped (/proc/sys/vm/drop_caches)";
        }

        for (const auto& f : files)
        {
            const auto file = ::open (f.getFullPathName().toRawUTF8(), O_RDONLY);

            if (file >= 0)
            {
                ::posix_fadvise (file, 0, 0, POSIX_FADV_DONTNEED);
                ::close (file);
            }
        }

        return "not allowed to drop the page cache here: the file's own pages dropped (posix_fadvise)";
    }

    //==============================================================================
    struct Input
    {
        juce::String name;
        std::vector<juce::File> files;
    };

    int64_t sizeOf (const Input& input)
    {
        int64_t n = 0;

        for (const auto& f : input.files)
            n += f.getSize();

        return n;
    }

    /** The engine's export of the input at the given threads and tuning, as a piece of work. */
    std::function<bool()> engineWork (const Input& input, int threads, const zipengine::DeflateTuning& tuning, const juce::File& archive)
    {
        return [&input, archive, threads, tuning]
        {
            ZipBuilder builder;
            builder.setWorkerThreads (threads);
            builder.setDeflateTuning (tuning);

            for (const auto& f : input.files)
                builder.addFile (f, 1);

            return builder.writeToFile (archive);
        };
    }

    /** The export at two threads from a cold cache, against cat of the same file from a cold
        cache and the export from a warm one, by turns, the fastest of each counting. The
        export reads while it codes, so from a cold cache it should take about as long as the
        slower of reading the file and the work itself. The same export with its reading on
        the thread that writes the archive (as the engine first read) runs in the same turns.
    */
    juce::String coldCacheLine (const Input& input, const Options& options)
    {
        const auto archive = options.work.getChildFile ("engine.zip");
        const auto exportWork = engineWork (input, 2, options.tuning, archive);
        auto writerReadsTuning = options.tuning;
        writerReadsTuning.workersRead = false;
        const auto writerReadsWork = engineWork (input, 2, writerReadsTuning, archive);
        const auto inputBytes = sizeOf (input);
        auto cold = notRun ("export, cold cache, 2 thr", "failed");
        auto writerReads = notRun ("  read by the writer, cold", "failed");
        auto cat = notRun ("cat, cold cache", "failed");
        auto warm = notRun ("export, warm cache, 2 thr", "failed");
        juce::String how;

        const auto catWork = [&input]
        {
            std::vector<std::string> args { "cat" };

            for (const auto& f : input.files)
                args.push_back (f.getFullPathName().toStdString());

            return runProgram (args, juce::File ("/dev/null"));
        };

        for (int i = 0; i < options.repeat; ++i)
        {
            how = dropCaches (input.files);
            keepBest (cold, measureOnce ("export, cold cache, 2 thr", options, 2, archive, exportWork));
            archive.deleteFile();
            dropCaches (input.files);
            keepBest (writerReads, measureOnce ("  read by the writer, cold", options, 2, archive, writerReadsWork));
            archive.deleteFile();
            dropCaches (input.files);
            keepBest (cat, measureOnce ("cat, cold cache", options, 1, {}, catWork));
            readOnce (input.files);
            keepBest (warm, measureOnce ("export, warm cache, 2 thr", options, 2, archive, exportWork));
            archive.deleteFile();
        }

        std::printf ("  cold cache (%s):\n", how.toRawUTF8());
        printRow (cold, inputBytes, nullptr);
        printRow (writerReads, inputBytes, nullptr);
        printRow (cat, inputBytes, nullptr);
        printRow (warm, inputBytes, nullptr);

        if (! cold.ran || ! cat.ran || ! warm.ran)
            return "  cold cache: a run failed";

        const auto mbs = [inputBytes] (const Result& m) { return juce::String (std::lround ((double) inputBytes / 1e6 / m.seconds)); };
        const auto slower = std::max (cat.seconds, warm.seconds);
        juce::String line ("  cold cache, 2 thr: export " + mbs (cold) + " MB/s, cat " + mbs (cat) + " MB/s, warm export "
                           + mbs (warm) + " MB/s; cold export takes " + juce::String (cold.seconds / slower, 2)
                           + "x the slower of cat and warm export");

        if (writerReads.ran)
            line << " (read by the writer: " << mbs (writerReads) << " MB/s, " << juce::String (writerReads.seconds / slower, 2) << "x)";

        return line;
    }

    /** One input at every thread count; returns false when an engine archive fails a check. */
    bool runInput (const Input& input, const Options& options)
    {
        const auto inputBytes = sizeOf (input);
        readOnce (input.files);

        std::printf ("== %s: %zu file(s), %.1f MB; load average before: %s\n", input.name.toRawUTF8(),
                     input.files.size(), (double) inputBytes / 1e6, loadAverage().toRawUTF8());

        if (options.survey)
            for (const auto& f : input.files)
                survey (f);

        if (options.coldOnly)
        {
            std::printf ("%s\n  load average after: %s\n\n", coldCacheLine (input, options).toRawUTF8(), loadAverage().toRawUTF8());
            return true;
        }

        printHeader();

        const auto zipArchive = options.work.getChildFile ("info-zip.zip");
        auto zip = notRun ("zip -1 (Info-ZIP, 1 core)", "not installed");

        if (options.enginesOnly)
        {
            zip = notRun ("zip -1 (Info-ZIP, 1 core)", "skipped: --engines-only");
        }
        else if (haveProgram ("zip"))
        {
            zip = measure ("zip -1 (Info-ZIP, 1 core)", options, 1, zipArchive, [&]
            {
                std::vector<std::string> args { "zip", "-1", "-q", "-j", zipArchive.getFullPathName().toStdString() };

                for (const auto& f : input.files)
                    args.push_back (f.getFullPathName().toStdString());

                return runProgram (args, {});
            });
            zip.idleMiB.reset();
        }

        printRow (zip, inputBytes, nullptr);

        const auto engineArchive = options.work.getChildFile ("engine.zip");
        const auto beforeArchive = options.work.getChildFile ("engine-before.zip");
        const auto pigzArchive = options.work.getChildFile ("pigz.gz");
        bool valid = true;
        juce::StringArray summary;
        auto beforeTuning = zipengine::DeflateTuning::original();

        if (options.zlibBefore)
        {
            beforeTuning = options.tuning;
            beforeTuning.fastCoder = false;
        }

        for (const auto threads : options.threads)
        {
            const auto t = juce::String (threads);
            const auto [before, now] = measureByTurns ((options.zlibBefore ? "engine zlib only, " : "engine before, ") + t + " thr", beforeArchive,
                                                       engineWork (input, threads, beforeTuning, beforeArchive),
                                                       "engine now, " + t + " thr", engineArchive,
                                                       engineWork (input, threads, options.tuning, engineArchive),
                                                       options, threads);

            // The engine's archive is checked: every reader, every byte.
            if (now.ran)
            {
                std::vector<std::string> python { "python3", "-c", pythonCheck, engineArchive.getFullPathName().toStdString() };

                for (const auto& f : input.files)
                    python.push_back (f.getFullPathName().toStdString());

                const auto unzipOk = ! haveProgram ("unzip") || runProgram ({ "unzip", "-tqq", engineArchive.getFullPathName().toStdString() }, {}, true);
                const auto sevenOk = ! haveProgram ("7z") || runProgram ({ "7z", "t", engineArchive.getFullPathName().toStdString() }, {}, true);
                const auto pythonOk = runProgram (python, {}, true);
                valid = valid && unzipOk && sevenOk && pythonOk;
                summary.add ("  " + t + " thr: engine archive " + (unzipOk ? "passes" : "FAILS") + " unzip -t, "
                             + (sevenOk ? "passes" : "FAILS") + " 7z t, " + (pythonOk ? "passes" : "FAILS")
                             + " zipfile with the same bytes");
            }

            auto pigz = notRun ("pigz -1 -K -p " + t, "not installed");

            if (options.enginesOnly)
            {
                pigz = notRun ("pigz -1 -K -p " + t, "skipped: --engines-only");
            }
            else if (haveProgram ("pigz"))
            {
                // pigz writes one entry per archive: the files go one after the other into one output.
                pigz = measure ("pigz -1 -K -p " + t, options, threads, pigzArchive, [&]
                {
                    for (const auto& f : input.files)
                        if (! runProgram ({ "pigz", "-1", "-K", "-p", std::to_string (threads), "-c",
                                            f.getFullPathName().toStdString() }, pigzArchive))
                            return false;

                    return true;
                });
                pigz.idleMiB.reset();
            }

            printRow (before, inputBytes, &zip);
            printRow (now, inputBytes, &zip);
            printRow (pigz, inputBytes, &zip);

            if (threads == 2)
                twoThreadLines.push_back ({ input.name, now, pigz, zip, inputBytes, now.ran && valid });

            if (now.ran && before.ran)
            {
                juce::String line ("  " + t + " thr: engine now " + juce::String (before.seconds / now.seconds, 2) + "x "
                                   + (options.zlibBefore ? "zlib only" : "before"));

                if (zip.ran)
                    line << ", " << juce::String (zip.seconds / now.seconds, 2) << "x zip -1, size "
                         << juce::String ((double) now.archiveBytes / (double) zip.archiveBytes, 4) << " of zip -1 (before "
                         << juce::String ((double) before.archiveBytes / (double) zip.archiveBytes, 4) << ")";

                if (pigz.ran)
                    line << ", " << juce::String (pigz.seconds / now.seconds, 2) << "x pigz -1 -p " << t;

                line << "; memory above idle " << (now.idleMiB ? juce::String (now.peakMiB - *now.idleMiB, 1) : juce::String ("-"))
                     << " MiB (before " << (before.idleMiB ? juce::String (before.peakMiB - *before.idleMiB, 1) : juce::String ("-")) << ")";
                summary.add (line);
            }
        }

        if (options.cold && input.name == "dump-like")
            summary.add (coldCacheLine (input, options));

        if (options.juce)
        {
            const auto juceArchive = options.work.getChildFile ("juce.zip");

            if (inputBytes >= 4 * GiB)
            {
                // Its 32-bit sizes and offsets would make a corrupt archive.
                printRow (notRun ("juce::ZipFile::Builder", "skipped: input of 4 GiB or more would give a corrupt archive"), inputBytes, &zip);
            }
            else
            {
                const auto r = measure ("juce::ZipFile::Builder", options, 1, juceArchive, [&]
                {
                    juce::ZipFile::Builder builder;

                    for (const auto& f : input.files)
                        builder.addFile (f, 1, f.getFileName());

                    juce::FileOutputStream out (juceArchive, 16384);
                    return out.openedOk() && builder.writeToStream (out, nullptr) && (out.flush(), out.getStatus().wasOk());
                });
                printRow (r, inputBytes, &zip);
            }

            juceArchive.deleteFile();
        }

        std::printf ("\n%s\n  load average after: %s\n\n", summary.joinIntoString ("\n").toRawUTF8(), loadAverage().toRawUTF8());

        for (const auto& f : { engineArchive, beforeArchive, zipArchive, pigzArchive })
            f.deleteFile();

        return valid;
    }

    int usage()
    {
        std::puts ("usage: zip_bench [--size 1G] [--audio-size 256M] [--objects N] [--threads 1,2,4] [--pin] [--first-core K]\n"
                   "                 [--repeat 3] [--inflight-mib N] [--only dump,core,audio] [--work DIR] [--juce] [--survey] [--engines-only]\n"
                   "                 [--before original|zlib] [--shortest-switch N] [--no-cold] [--cold-only] [FILE...]\n"
                   "  --size        size of the dump-like file (default 1G)\n"
                   "  --audio-size  size of the file of audio buffers (default 256M)\n"
                   "  --objects     small objects the process that gcore dumps holds (default 3000000)\n"
                   "  --threads     thread counts to run the engine and pigz at (default 1,2,4)\n"
                   "  --pin         run every contender on as many cores as it has threads (zip -1 on one)\n"
                   "  --first-core  the first of those cores (default 0)\n"
                   "  --repeat      runs of each contender; the fastest counts (default 3)\n"
                   "  --inflight-mib  the engine's in-flight budget instead of its own (to size it)\n"
                   "  --only        which of the made inputs to run\n"
                   "  --work        folder for the made files (kept there) and the archives (default: a temporary folder)\n"
                   "  --juce        add JUCE's ZipFile::Builder (one thread)\n"
                   "  --survey      how each input's stretches measure and code (the engine's thresholds)\n"
                   "  --engines-only  only the engine now and before (no zip -1, no pigz): for tuning\n"
                   "  --before      the engine to compare with: original (its first way, the default) or zlib\n"
                   "                (today's engine with zlib as its only coder)\n"
                   "  --shortest-switch  the shortest run of pages that switches coders (the engine's own otherwise)\n"
                   "  --no-cold     no cold-cache line for the dump-like file\n"
                   "  --cold-only   only the cold-cache line: for the dump-like file alone, or for the files given");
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

        if (arg == "--size" || arg == "--audio-size")
        {
            const auto size = parseSize (next());

            if (! size || *size <= 0)
                return usage();

            (arg == "--size" ? options.size : options.audioSize) = *size;
        }
        else if (arg == "--threads")
        {
            options.threads.clear();

            for (const auto& t : juce::StringArray::fromTokens (next(), ",", ""))
                if (t.getIntValue() > 0)
                    options.threads.push_back (t.getIntValue());

            if (options.threads.empty())
                return usage();
        }
        else if (arg == "--objects")    options.objects = std::max (1, next().getIntValue());
        else if (arg == "--first-core") options.firstCore = std::max (0, next().getIntValue());
        else if (arg == "--repeat")     options.repeat = std::max (1, next().getIntValue());
        else if (arg == "--inflight-mib") options.tuning.inFlightBytes = (size_t) std::max (1, next().getIntValue()) << 20;
        else if (arg == "--only")       options.only = juce::StringArray::fromTokens (next(), ",", "");
        else if (arg == "--pin")        options.pin = true;
        else if (arg == "--juce")       options.juce = true;
        else if (arg == "--survey")     options.survey = true;
        else if (arg == "--engines-only") options.enginesOnly = true;
        else if (arg == "--no-cold")    options.cold = false;
        else if (arg == "--cold-only")  { options.coldOnly = true; options.only = { "dump" }; }
        else if (arg == "--shortest-switch") options.tuning.shortestSwitch = std::max (1, next().getIntValue());
        else if (arg == "--before")
        {
            const auto which = next();

            if (which != "original" && which != "zlib")
                return usage();

            options.zlibBefore = which == "zlib";
        }
        else if (arg == "--work")       options.work = juce::File::getCurrentWorkingDirectory().getChildFile (next());
        else if (arg.startsWith ("-"))  return usage();
        else                            options.files.push_back (juce::File::getCurrentWorkingDirectory().getChildFile (arg));
    }

    const auto ownWork = options.work == juce::File();

    if (ownWork)
        options.work = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("zip_bench", "");

    if (! options.work.createDirectory().wasOk())
    {
        std::fprintf (stderr, "cannot create %s\n", options.work.getFullPathName().toRawUTF8());
        return 1;
    }

    std::vector<Input> inputs;

    if (! options.files.empty())
    {
        for (const auto& f : options.files)
        {
            if (! f.existsAsFile())
            {
                std::fprintf (stderr, "no such file: %s\n", f.getFullPathName().toRawUTF8());
                return 1;
            }
        }

        inputs.push_back ({ "your files", options.files });
    }
    else
    {
        // The core dump first, while this process is still small.
        if (options.only.contains ("core"))
        {
            std::printf ("making a core dump of a process holding %d small objects (gcore) ...\n", options.objects);

            if (const auto core = makeCoreDump (options.work, options.objects))
            {
                inputs.push_back ({ "core dump (gcore)", { *core } });
            }
            else
            {
                std::printf ("  no core dump: gcore (gdb) missing or refused\n");
            }
        }

        if (options.only.contains ("dump"))
        {
            const auto file = options.work.getChildFile ("dump-like.dmp");
            std::printf ("making %s of %.2f GiB ...\n", file.getFullPathName().toRawUTF8(), (double) options.size / (double) GiB);

            if (! makeDumpLikeFile (file, options.size))
            {
                std::fprintf (stderr, "cannot write %s\n", file.getFullPathName().toRawUTF8());
                return 1;
            }

            inputs.insert (inputs.begin(), { "dump-like", { file } });
        }

        if (options.only.contains ("audio"))
        {
            const auto file = options.work.getChildFile ("audio-buffers.raw");
            std::printf ("making %s of %.2f MiB ...\n", file.getFullPathName().toRawUTF8(), (double) options.audioSize / (double) MiB);

            if (! makeAudioFile (file, options.audioSize))
            {
                std::fprintf (stderr, "cannot write %s\n", file.getFullPathName().toRawUTF8());
                return 1;
            }

            inputs.push_back ({ "audio buffers", { file } });
        }
    }

    std::printf ("\n%u cores here; threads", std::thread::hardware_concurrency());

    for (auto t : options.threads)
        std::printf (" %d", t);

    std::printf ("%s\n\n", options.pin ? (", pinned from core " + juce::String (options.firstCore)).toRawUTF8() : ", not pinned");

    bool valid = true;

    for (const auto& input : inputs)
        valid = runInput (input, options) && valid;

    printTwoThreadTable (options);

    // A folder given with --work keeps the made inputs for another look.
    if (ownWork)
        options.work.deleteRecursively();

    return valid ? 0 : 1;
}

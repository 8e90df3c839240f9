#include "common/HostPrograms.h"
#include "common/Sandbox.h"
#include "zip/ParallelDeflate.h"
#include "zip/ZipBuilder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

/*  The ways the engine codes a stretch of input, each shown on bytes made for it: whole
    zero pages as ready-made pieces (at the start, in the middle and at the end of an
    entry), stored blocks for bytes deflate cannot shrink (also as an entry's last piece),
    Huffman codes only for sampled audio, deflate for the rest, and all of them side by
    side across blocks; and the two coders that deflate (ISA-L for audio and busy bytes,
    zlib for the rest): each one's stretch, a switch for a single page, a piece whose
    matches reach back across a switch, every coder side by side. Each entry's stream is
    inflated by zlib and must give back the bytes and the CRC-32; then one archive of them
    all is read by unzip, 7-Zip and Python's zipfile (tests/zip/check_zip.py), which
    compare every entry with its source.
*/

namespace
{
    constexpr size_t page = 4096;
    constexpr int workers = 4;   // 1 MiB blocks, whatever the machine

    // busy: tokens of random bytes that recur (a table of keys, say), which measure over
    // five bits a byte and still deflate well: for ISA-L's level 1. heap: records of a
    // heap, which measure far under five bits and shrink to a tenth: for its level 2.
    // chars and letters: random characters of 24 and 64 kinds, which hold next to no
    // repeats of their own: under five bits (over four, so the page after is measured too),
    // for a trial at level 2 and then level 3, and over five, for level 1.
    // again: the bytes of the segment two before, once more.
    enum class Kind { zero, random, text, records, audio, busy, heap, chars, letters, again };

    struct Segment
    {
        Kind kind;
        size_t bytes;
    };

    std::string makeBytes (const std::vector<Segment>& segments, uint64_t seed)
    {
        std::string bytes;
        std::mt19937_64 random (seed);
        std::vector<uint64_t> tokens (96);

        for (auto& t : tokens)
            t = random();

        std::vector<size_t> starts;
        std::normal_distribution<float> noise (0.0f, 0.001f);
        double phase = 0;

        for (const auto& s : segments)
        {
            const auto at = bytes.size();
            starts.push_back (at);
            bytes.resize (at + s.bytes, '\0');
            auto* p = reinterpret_cast<uint8_t*> (bytes.data()) + at;

            switch (s.kind)
            {
                case Kind::zero:
                    break;

                case Kind::random:
                    for (size_t i = 0; i < s.bytes; ++i)
                        p[i] = (uint8_t) random();
                    break;

                case Kind::text:
                {
                    std::string text;

                    for (int line = 0; text.size() < s.bytes; ++line)
                        text += "12:00:0" + std::to_string (line % 10) + " voice " + std::to_string (line % 17)
                              + " started, buffer " + std::to_string (line) + " of 512 frames\r\n";

                    std::memcpy (p, text.data(), s.bytes);
                    break;
                }

                case Kind::records:
                    for (size_t i = 0; i + 16 <= s.bytes; i += 16)
                    {
                        const uint64_t record[2] = { 0x000001d4a0000000ull + i, random() % 8 };
                        std::memcpy (p + i, record, sizeof (record));
                    }
                    break;

                case Kind::heap:
                    for (size_t i = 0; i + 32 <= s.bytes; i += 32)
                    {
                        const uint64_t record[4] = { 0x00000000feeefeeeull, 0x000001d4a0000000ull + at + i, random() % 16, 0x0000000100000020ull };
                        std::memcpy (p + i, record, sizeof (record));
                    }
                    break;

                case Kind::busy:
                    for (size_t i = 0; i + 8 <= s.bytes; i += 8)
                        std::memcpy (p + i, &tokens[random() % tokens.size()], 8);
                    break;

                case Kind::chars:
                case Kind::letters:
                {
                    static const char symbols[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ+/";
                    const auto kinds = s.kind == Kind::chars ? 24u : 64u;

                    for (size_t i = 0; i < s.bytes; ++i)
                        p[i] = (uint8_t) symbols[random() % kinds];
                    break;
                }

                case Kind::again:
                {
                    const auto from = starts.size() >= 3 ? starts[starts.size() - 3] : 0;

                    for (size_t i = 0; i < s.bytes; ++i)
                        p[i] = (uint8_t) bytes[from + i];
                    break;
                }

                case Kind::audio:
                    for (size_t i = 0; i + 4 <= s.bytes; i += 4)
                    {
                        phase += 0.0571;
                        const auto sample = (float) (0.3 * std::sin (phase) + 0.1 * std::sin (phase * 3.1)) + noise (random);
                        std::memcpy (p + i, &sample, 4);
                    }
                    break;
            }
        }

        return bytes;
    }

    /** Inflates a raw deflate stream; no value when it is not one whole, valid stream. */
    std::optional<std::string> inflateRaw (const std::string& stream, size_t expectedSize)
    {
        z_stream z {};

        if (inflateInit2 (&z, -15) != Z_OK)
            return std::nullopt;

        std::string out (expectedSize + 1, '\0');
        z.next_in = reinterpret_cast<Bytef*> (const_cast<char*> (stream.data()));
        z.avail_in = (uInt) stream.size();
        z.next_out = reinterpret_cast<Bytef*> (out.data());
        z.avail_out = (uInt) out.size();
        const auto result = inflate (&z, Z_FINISH);
        const auto produced = out.size() - z.avail_out;
        const auto leftOver = z.avail_in;
        inflateEnd (&z);

        if (result != Z_STREAM_END || leftOver != 0)
            return std::nullopt;

        out.resize (produced);
        return out;
    }

    struct PathCase
    {
        const char* name;
        std::vector<Segment> segments;
    };

    const std::vector<PathCase>& pathCases()
    {
        static const std::vector<PathCase> cases
        {
            { "StoredStretchBetweenText",  { { Kind::text, 16 * page }, { Kind::random, 32 * page }, { Kind::text, 16 * page } } },
            { "ZeroRunAtTheStart",         { { Kind::zero, 8 * page }, { Kind::text, 24 * page } } },
            { "ZeroRunInTheMiddle",        { { Kind::text, 8 * page }, { Kind::zero, 16 * page }, { Kind::records, 8 * page } } },
            { "ZeroRunAtTheEnd",           { { Kind::text, 8 * page }, { Kind::zero, 8 * page } } },
            { "ZeroRunThenPartPage",       { { Kind::records, 8 * page }, { Kind::zero, 8 * page + 100 } } },
            { "EndsOnStoredStretch",       { { Kind::text, 8 * page }, { Kind::random, 16 * page + 777 } } },

            // Records are plainly for deflate, so the page after one is not measured: here
            // the first random page, deflated before the stream turns to stored blocks.
            { "StoredStretchRightAfterRecords", { { Kind::records, 7 * page }, { Kind::random, 16 * page }, { Kind::records, 4 * page } } },
            { "ShortZeroRunIsDeflated",    { { Kind::text, 4 * page }, { Kind::zero, 3 * page }, { Kind::text, 4 * page } } },
            { "AudioBuffers",              { { Kind::audio, 64 * page } } },
            { "OnlyZerosOverBlocks",       { { Kind::zero, 640 * page } } },

            // Over three blocks, so that runs also meet block boundaries.
            { "EveryKindSideBySide", []
              {
                  std::vector<Segment> s;

                  while (s.size() < 7 * 28)
                      for (auto x : { Segment { Kind::zero, 5 * page }, Segment { Kind::random, 7 * page },
                                      Segment { Kind::audio, 9 * page }, Segment { Kind::text, 6 * page },
                                      Segment { Kind::records, 5 * page }, Segment { Kind::zero, 4 * page },
                                      Segment { Kind::random, 3 * page } })
                          s.push_back (x);

                  return s;
              }() },
        };

        return cases;
    }

    /** Stretches for the coders that deflate, and the pages each of ISA-L's levels is to
        code (-1: any): level 1, the matching levels 2 and 3 together, and level 3 alone.
    */
    struct CoderCase
    {
        const char* name;
        std::vector<Segment> segments;
        int shortestSwitch;
        int level1Pages, matchingPages, level3Pages;
        int trialPages = 16;
        int level = 1;
    };

    const std::vector<CoderCase>& coderCases()
    {
        static const std::vector<CoderCase> cases
        {
            { "Level1StretchOfAudio",       { { Kind::audio, 40 * page } },   2, 40, 0, 0 },
            { "Level1StretchOfBusyBytes",   { { Kind::busy, 40 * page } },    2, 40, 0, 0 },
            { "Level2StretchOfHeapRecords", { { Kind::heap, 40 * page } },    2, 0, 40, 0 },
            { "Level3AfterTheTrial",        { { Kind::chars, 40 * page } },   2, 0, 40, 24 },
            { "StretchNoLongerThanTheTrial", { { Kind::chars, 16 * page } },  2, 0, 16, 0 },

            // Heap records are plainly of their kind, so every other page is measured: the ninth is.
            { "SwitchToLevel1ForOnePage",   { { Kind::heap, 8 * page }, { Kind::busy, page }, { Kind::heap, 8 * page } },  1, 1, 16, 0 },
            { "SwitchToMatchingForOnePage", { { Kind::busy, 8 * page }, { Kind::chars, page }, { Kind::busy, 8 * page } }, 1, 16, 1, 0 },

            // A run that short stays with the coder before it.
            { "NoSwitchForOnePage",         { { Kind::heap, 8 * page }, { Kind::busy, page }, { Kind::heap, 8 * page } },  2, 0, 17, 0 },
            { "NoSwitchBackForOnePage",     { { Kind::busy, 8 * page }, { Kind::chars, page }, { Kind::busy, 8 * page } }, 2, 17, 0, 0 },

            // The repeat is found only in the 32 KiB before the piece: across a coder switch,
            // and across the switch from the trial to level 3 within a stretch.
            { "Level1PieceReachesBackPastLevel3", { { Kind::letters, 4 * page }, { Kind::chars, 2 * page }, { Kind::again, 4 * page } }, 2, 8, 2, 1, 1 },
            { "MatchingPieceReachesBackPastLevel1", { { Kind::chars, 4 * page }, { Kind::letters, 2 * page }, { Kind::again, 4 * page } }, 2, 2, 8, 3, 1 },
            { "Level3PieceReachesBackIntoTheTrial", { { Kind::chars, 2 * page }, { Kind::chars, page }, { Kind::again, 2 * page } },    2, 0, 5, 4, 1 },

            // At level 2 zlib deflates all but audio, which ISA-L's level 1 codes between.
            { "ZlibBesideLevel1AtLevel2",   { { Kind::records, 8 * page }, { Kind::audio, 8 * page }, { Kind::records, 8 * page } }, 2, 8, 0, 0, 16, 2 },

            // Over three blocks: every coder, runs of one page and more, at block boundaries.
            { "EveryCoderSideBySide", []
              {
                  std::vector<Segment> s;

                  while (s.size() < 13 * 20)
                      for (auto x : { Segment { Kind::zero, 5 * page }, Segment { Kind::busy, 3 * page },
                                      Segment { Kind::audio, 9 * page }, Segment { Kind::heap, page },
                                      Segment { Kind::busy, page }, Segment { Kind::text, 6 * page },
                                      Segment { Kind::random, 3 * page }, Segment { Kind::heap, 5 * page },
                                      Segment { Kind::audio, page }, Segment { Kind::busy, 7 * page + 1000 },
                                      Segment { Kind::chars, 20 * page }, Segment { Kind::heap, 20 * page },
                                      Segment { Kind::zero, 4 * page } })
                          s.push_back (x);

                  return s;
              }(), 1, -1, -1, -1 },
        };

        return cases;
    }

    size_t bytesOf (const std::vector<Segment>& segments, Kind kind, bool wholeZeroRunsOnly = false)
    {
        size_t n = 0;

        for (const auto& s : segments)
            if (s.kind == kind && ! (wholeZeroRunsOnly && s.bytes < 4 * page))
                n += wholeZeroRunsOnly ? s.bytes / page * page : s.bytes;

        return n;
    }

    class DeflatePathsTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            in.deleteRecursively();
            out.deleteRecursively();
            in.createDirectory();
            out.createDirectory();
        }

        juce::File makeFile (const juce::String& name, const std::string& bytes)
        {
            const auto file = in.getChildFile (name);
            sandbox::writeBytes (file, bytes);
            return file;
        }

        /** The entry's raw deflate stream as the engine makes it, and how its bytes went. */
        std::string deflateFile (const juce::File& file, const zipengine::DeflateTuning& tuning, zipengine::DeflateStats& stats,
                                 uint32_t& crc, int level = 1)
        {
            juce::String why;
            auto reader = LinkSafe::openRegularFile (LinkSafe::rootOf (in), LinkSafe::relativeNativePath (file, in), why);
            EXPECT_NE (reader, nullptr) << why;

            if (reader == nullptr)
                return {};

            zipengine::DeflateSession session (workers, {}, tuning);
            zipengine::DeflatedEntry entry (session, *reader, reader->getSize(), level);
            std::string stream;
            char buffer[100000];

            for (;;)
            {
                const auto n = entry.read (buffer, sizeof (buffer));
                EXPECT_GE (n, 0);

                if (n <= 0)
                    break;

                stream.append (buffer, (size_t) n);
            }

            EXPECT_EQ (entry.getCompressedSize(), stream.size());
            stats = entry.getStats();
            crc = entry.getCrc();
            return stream;
        }

        /** The entry's stream, which must inflate to the file's bytes with their CRC-32, and
            whose stats must count every byte once.
        */
        std::string roundTrip (const juce::File& file, const std::string& bytes, const zipengine::DeflateTuning& tuning,
                               zipengine::DeflateStats& stats, int level = 1)
        {
            uint32_t crc = 0;
            auto stream = deflateFile (file, tuning, stats, crc, level);
            const auto back = inflateRaw (stream, bytes.size());

            EXPECT_TRUE (back.has_value() && *back == bytes);
            EXPECT_EQ (crc, (uint32_t) crc32 (0, reinterpret_cast<const Bytef*> (bytes.data()), (uInt) bytes.size()));
            EXPECT_EQ (stats.deflated + stats.huffmanOnly + stats.stored + stats.zeroRuns, bytes.size());
            return stream;
        }

        juce::File in = sandbox::home().getChildFile ("in");
        juce::File out = sandbox::home().getChildFile ("out");
    };
}

//==============================================================================
TEST_F (DeflatePathsTest, EachPathInflatesToTheOriginalBytesAndCrc)
{
    for (const auto& c : pathCases())
    {
        SCOPED_TRACE (c.name);
        const auto bytes = makeBytes (c.segments, 11);
        const auto file = makeFile (juce::String (c.name) + ".bin", bytes);

        for (const auto original : { false, true })
        {
            SCOPED_TRACE (original ? "the engine before" : "the engine now");
            const auto tuning = original ? zipengine::DeflateTuning::original() : zipengine::DeflateTuning();
            zipengine::DeflateStats stats;
            const auto stream = roundTrip (file, bytes, tuning, stats);

            if (original)
            {
                EXPECT_EQ (stats.deflated, bytes.size());
                continue;
            }

            // Every run of four or more whole zero pages, and nothing else, is a ready-made
            // piece; random pages are stored, audio gets Huffman codes, text and records are
            // deflated. A page right after a random or audio one, or records, goes with it
            // unmeasured, whatever its own kind: "most".
            EXPECT_EQ (stats.zeroRuns, bytesOf (c.segments, Kind::zero, true));
            EXPECT_GE ((double) stats.stored, 0.9 * (double) (bytesOf (c.segments, Kind::random) / page * page));
            EXPECT_GE ((double) stats.huffmanOnly, 0.85 * (double) bytesOf (c.segments, Kind::audio));
            EXPECT_GE ((double) stats.deflated, 0.9 * (double) (bytesOf (c.segments, Kind::text) + bytesOf (c.segments, Kind::records)));

            // Stored random bytes cost their own size and a little; nothing grows more.
            EXPECT_LE ((double) stream.size(), 1.01 * (double) bytes.size() + 64);
        }
    }
}

TEST_F (DeflatePathsTest, EachCoderInflatesToTheOriginalBytesAndCrc)
{
    for (const auto& c : coderCases())
    {
        SCOPED_TRACE (c.name);
        const auto bytes = makeBytes (c.segments, 21);
        const auto file = makeFile (juce::String (c.name) + ".bin", bytes);

        for (const auto fast : { true, false })
        {
            SCOPED_TRACE (fast ? "ISA-L and zlib" : "zlib only");
            zipengine::DeflateTuning tuning;
            tuning.fastCoder = fast;
            tuning.shortestSwitch = c.shortestSwitch;
            tuning.matchTrialPages = c.trialPages;
            zipengine::DeflateStats stats;
            roundTrip (file, bytes, tuning, stats, c.level);

            const auto expect = [] (uint64_t coded, int pages, const char* what)
            {
                if (pages >= 0)
                    EXPECT_EQ (coded, (uint64_t) pages * page) << what;
                else
                    EXPECT_GT (coded, 0u) << what;
            };

            if (! fast)
            {
                EXPECT_EQ (stats.fastCoded + stats.fastMatched, 0u);
                continue;
            }

            expect (stats.fastCoded, c.level1Pages, "ISA-L's level 1");
            expect (stats.fastMatched, c.matchingPages, "ISA-L's levels 2 and 3");
            expect (stats.thoroughlyMatched, c.level3Pages, "ISA-L's level 3");
        }
    }

    // Without the bytes before it as dictionary, the repeat would cost as much as the first
    // time; with them, next to nothing.
    const auto streamSize = [this] (const std::vector<Segment>& segments, const zipengine::DeflateTuning& tuning)
    {
        zipengine::DeflateStats stats;
        uint32_t crc = 0;
        return (double) deflateFile (makeFile ("part.bin", makeBytes (segments, 21)), tuning, stats, crc).size();
    };

    for (const auto& c : coderCases())
    {
        if (c.segments.back().kind != Kind::again)
            continue;

        SCOPED_TRACE (c.name);
        zipengine::DeflateTuning tuning;
        tuning.matchTrialPages = c.trialPages;
        const std::vector<Segment> allButTheRepeat (c.segments.begin(), c.segments.end() - 1);
        EXPECT_LT (streamSize (c.segments, tuning) - streamSize (allButTheRepeat, tuning), 0.1 * streamSize ({ c.segments.front() }, tuning));
    }
}

TEST_F (DeflatePathsTest, AnArchiveOfEveryPathPassesEveryReader)
{
    for (const auto* tool : { "unzip", "7z", "python3" })
        ASSERT_TRUE (sandbox::haveHostProgram (tool)) << tool << " is needed to read the archives";

    ZipBuilder builder;
    builder.setWorkerThreads (workers);
    juce::Array<juce::var> manifest;

    std::vector<PathCase> cases (pathCases());

    for (const auto& c : coderCases())
        cases.push_back ({ c.name, c.segments });

    for (const auto& c : cases)
    {
        const auto file = makeFile (juce::String (c.name) + ".bin", makeBytes (c.segments, 12));
        builder.addFile (file, 1);

        auto* entry = new juce::DynamicObject();
        entry->setProperty ("name", file.getFileName());
        entry->setProperty ("mtime", (juce::int64) std::floor ((double) builder.getEntries().back().modificationTime.toMilliseconds() / 1000.0));
        entry->setProperty ("source", sandbox::hostPath (file));
        manifest.add (juce::var (entry));
    }

    const auto archive = out.getChildFile ("paths.zip");
    ASSERT_TRUE (builder.writeToFile (archive)) << builder.getLastError();

    const auto manifestFile = sandbox::home().getChildFile ("manifest.json");
    manifestFile.replaceWithText (juce::JSON::toString (juce::var (manifest), true));

    const auto unzip = sandbox::runOnHost ({ "unzip", "-t", "-qq", sandbox::hostPath (archive) });
    EXPECT_EQ (unzip.exitCode, 0) << unzip.output;

    const auto sevenZip = sandbox::runOnHost ({ "7z", "t", sandbox::hostPath (archive) });
    EXPECT_EQ (sevenZip.exitCode, 0) << sevenZip.output;

    const auto python = sandbox::runOnHost ({ "python3", juce::String (KELVANE_TEST_SOURCE_DIR) + "/check_zip.py",
                                              sandbox::hostPath (archive), sandbox::hostPath (manifestFile) });
    EXPECT_EQ (python.exitCode, 0) << python.output;
}

//==============================================================================
TEST (StretchTraits, TheCodingFollowsWhatTheBytesAre)
{
    struct Case
    {
        const char* name;
        std::string bytes;
        zipengine::StretchTraits::Coding expected;
    };

    using Coding = zipengine::StretchTraits::Coding;
    const auto randomPage = makeBytes ({ { Kind::random, page } }, 3);

    const std::vector<Case> cases
    {
        { "random stretch",  makeBytes ({ { Kind::random, 16 * page } }, 1),  Coding::stored },
        { "random page",     randomPage,                                      Coding::stored },
        { "audio samples",   makeBytes ({ { Kind::audio, 16 * page } }, 1),   Coding::huffmanOnly },
        { "text",            makeBytes ({ { Kind::text, 16 * page } }, 1),    Coding::deflate },
        { "records",         makeBytes ({ { Kind::records, 16 * page } }, 1), Coding::deflate },

        // Random bytes that repeat within the window are what deflate does shrink.
        { "a random page twice", randomPage + randomPage,                     Coding::deflate },
    };

    for (const auto& c : cases)
    {
        const auto traits = zipengine::StretchTraits::of (reinterpret_cast<const uint8_t*> (c.bytes.data()), c.bytes.size());
        EXPECT_EQ ((int) traits.choice(), (int) c.expected)
            << c.name << ": entropy " << traits.entropyBits << ", matched share " << traits.matchedShare;
    }
}

TEST (DeflateLayout, TheBlocksInFlightStayWithinTheBudget)
{
    const zipengine::DeflateTuning tuning;

    for (const auto workers : { 1, 2, 4, 15, 64 })
    {
        const auto layout = zipengine::DeflateLayout::forWorkers (workers, tuning);
        const auto memory = layout.blocksInFlight * (2 * layout.blockSize + zipengine::DeflateBlock::windowSize);
        EXPECT_LE (memory, tuning.inFlightBytes) << workers << " workers";

        // Every worker has a block while one is written out and the next is read.
        EXPECT_GE (layout.blocksInFlight, (size_t) workers + 2) << workers << " workers";
    }
}

//==============================================================================
namespace
{
    /** A file that changes while it is read, as its reader sees it: a read that starts at or
        after changeAt sees the bytes after the change, any earlier one those before; nothing
        is there from endAt on (the file was cut), and a read over failAt fails.
    */
    class ChangingFile final : public LinkSafe::Reader
    {
    public:
        ChangingFile (const std::string& beforeBytes, const std::string& afterBytes, uint64_t changesAt, uint64_t endsAt, uint64_t failsAt)
            : before (beforeBytes), after (afterBytes), changeAt (changesAt), endAt (endsAt), failAt (failsAt) {}

        int read (void* destination, int size) override
        {
            const auto n = readAt ((int64_t) position, destination, size);
            hasFailed = hasFailed || n < 0;
            position += (uint64_t) std::max (n, 0);
            return n;
        }

        int readAt (int64_t offset, void* destination, int size) override
        {
            const auto from = (uint64_t) offset;

            if (from < failAt && from + (uint64_t) size > failAt)
                return -1;

            const auto& bytes = from >= changeAt ? after : before;
            const auto end = std::min<uint64_t> (endAt, bytes.size());

            if (from >= end)
                return 0;

            const auto n = (size_t) std::min<uint64_t> ((uint64_t) size, end - from);
            std::memcpy (destination, bytes.data() + from, n);
            return (int) n;
        }

        int64_t getSize() const override   { return (int64_t) before.size(); }

    private:
        const std::string& before;
        const std::string& after;
        const uint64_t changeAt, endAt, failAt;
        uint64_t position = 0;
    };
}

TEST (BlockReading, AFileThatChangesWhileItsBlocksAreReadGivesTheBytesRead)
{
    // Recurring tokens whose matches reach back into the block before: a block coded with other
    // bytes as its dictionary than the stream has before it inflates to the wrong bytes.
    const auto block = zipengine::DeflateLayout::forWorkers (workers).blockSize;
    const auto window = zipengine::DeflateBlock::windowSize;
    const auto before = makeBytes ({ { Kind::busy, 5 * block } }, 1);
    const auto after = makeBytes ({ { Kind::busy, 5 * block } }, 2);
    constexpr auto never = std::numeric_limits<uint64_t>::max();

    auto dictionaryOnly = before;
    std::memcpy (dictionaryOnly.data() + 2 * block - window, after.data() + 2 * block - window, window);

    struct Case
    {
        const char* name;
        const std::string& changed;   // the file after the change
        uint64_t changeAt, endAt, failAt;
        int codedAgain;               // blocks coded again when the workers read
    };

    const Case cases[] =
    {
        { "unchanged",                              before,         never,              never,           never,         0 },
        // The third block's reading, and its dictionary's, see the change; the second's not.
        { "changed from the third block on",        after,          2 * block - window, never,           never,         1 },
        { "changed within the dictionary only",     dictionaryOnly, 2 * block - window, never,           never,         1 },
        { "cut in the third block",                 before,         never,              2 * block + 999, never,         0 },
        { "cut in the second block's last 32 KiB",  before,         never,              2 * block - 999, never,         0 },
        { "a read error in the fourth block",       before,         never,              never,           3 * block + 5, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        // What the reads see: the first two blocks before the change, the rest after it.
        auto expected = before.substr (0, 2 * block) + c.changed.substr (2 * block);
        expected.resize ((size_t) std::min<uint64_t> (expected.size(), c.endAt));
        const auto& changed = c.changed;

        for (const auto workersRead : { true, false })
        {
            SCOPED_TRACE (workersRead ? "read by the workers" : "read by the writer");
            ChangingFile file (before, changed, c.changeAt, c.endAt, c.failAt);
            zipengine::DeflateTuning tuning;
            tuning.workersRead = workersRead;
            zipengine::DeflateSession session (workers, {}, tuning);
            zipengine::DeflatedEntry entry (session, file, file.getSize(), 1);
            std::string stream;
            std::vector<char> buffer (100000);
            int64_t n = 0;

            while ((n = entry.read (buffer.data(), buffer.size())) > 0)
                stream.append (buffer.data(), (size_t) n);

            if (c.failAt != never)
            {
                EXPECT_EQ (n, -1);
                EXPECT_EQ (entry.getFailure(), zipengine::DeflatedEntry::Failure::read);
                continue;
            }

            ASSERT_EQ (n, 0);
            const auto back = inflateRaw (stream, expected.size());
            ASSERT_TRUE (back.has_value());
            EXPECT_TRUE (*back == expected) << back->size() << " bytes inflated, " << expected.size() << " expected";
            EXPECT_EQ (entry.getBytesRead(), expected.size());
            EXPECT_EQ (entry.getCrc(), (uint32_t) crc32 (0, reinterpret_cast<const Bytef*> (expected.data()), (uInt) expected.size()));
            EXPECT_EQ (entry.getBlocksCodedAgain(), workersRead ? c.codedAgain : 0);
        }
    }
}

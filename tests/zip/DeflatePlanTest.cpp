#include "zip/DeflatePlan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

/*  The plan of a block, exactly, for small sequences of pages given by what they are: which
    pages it measures, which coder each stretch gets and where the zero runs are. The bytes
    of such plans, coded and read back, are DeflatePathsTest's.
*/

namespace
{
    using zipengine::BlockPlan;
    using zipengine::DeflateTuning;
    using zipengine::PageCoder;
    using zipengine::PageStretch;
    using zipengine::StretchTraits;

    constexpr size_t page = BlockPlan::pageSize;

    /*  One letter a page, each measuring as such pages do (zip_bench --survey):
        0  a whole zero page (measured, where it is no run: 0 bits, zlib's)
        h  heap or records: 3 bits, for ISA-L's levels 2 and 3 (zlib's without ISA-L or
           above level 1), and clearly so
        t  text: 4.5 bits, as heap, but not clearly
        b  busy bytes: 6 bits with repeats, ISA-L's at level 1, not clearly
        a  sampled audio: 7.3 bits, next to no repeats: Huffman codes only, clearly
        r  random bytes: 7.96 bits, no repeats: stored, clearly
    */
    StretchTraits traitsOf (char kind, size_t bytes)
    {
        const auto traits = [bytes] (double entropy, double matched) { return StretchTraits { entropy, matched, bytes }; };

        switch (kind)
        {
            case '0':  return traits (0.0, 1.0);
            case 'h':  return traits (3.0, 1.0);
            case 't':  return traits (4.5, 1.0);
            case 'b':  return traits (6.0, 0.3);
            case 'a':  return traits (7.3, 0.005);
            case 'r':  return traits (7.96, 0.0);
            default:   ADD_FAILURE() << "no page kind " << kind; return {};
        }
    }

    /** The pages of a block as the table gives them; notes which ones the plan measures. */
    class TablePages final : public zipengine::BlockPages
    {
    public:
        TablePages (const std::string& kinds, size_t blockSize)
            : pages (kinds), size (blockSize), measured (kinds.size(), '.') {}

        bool isZero (size_t p) override
        {
            EXPECT_LE ((p + 1) * page, size) << "asked whether the short last page " << p << " is zero";
            EXPECT_EQ (measured[p], '.') << "asked whether page " << p << " is zero after measuring it";
            return pages.at (p) == '0';
        }

        StretchTraits measure (size_t p) override
        {
            EXPECT_EQ (measured[p], '.') << "page " << p << " measured twice";
            measured[p] = 'x';
            return traitsOf (pages.at (p), std::min (size, (p + 1) * page) - p * page);
        }

        const std::string pages;
        const size_t size;
        std::string measured;   // 'x' under each page measured
    };

    const char* nameOf (PageCoder c)
    {
        switch (c)
        {
            case PageCoder::zeros:          return "zeros";
            case PageCoder::stored:         return "stored";
            case PageCoder::zlibMatching:   return "zlib";
            case PageCoder::zlibHuffman:    return "huffman";
            case PageCoder::fast:           return "isa-l";
            case PageCoder::fastMatching:   return "isa-l matching";
        }

        return "?";
    }

    std::string describe (const std::vector<PageStretch>& stretches)
    {
        std::string s;

        for (const auto& st : stretches)
            s += std::string (s.empty() ? "" : ", ") + nameOf (st.coder) + " " + std::to_string (st.endPage - st.firstPage);

        return s.empty() ? "nothing" : s;
    }

    /** A coder and how many pages it gets, in order. */
    struct Run
    {
        PageCoder coder;
        size_t pages;
    };

    std::vector<PageStretch> stretchesOf (const std::vector<Run>& runs)
    {
        std::vector<PageStretch> stretches;
        size_t at = 0;

        for (const auto& r : runs)
        {
            stretches.push_back ({ r.coder, at, at + r.pages });
            at += r.pages;
        }

        return stretches;
    }

    DeflateTuning tuned (int shortestSwitch, bool fastCoder = true, bool zeroRuns = true)
    {
        DeflateTuning t;
        t.shortestSwitch = shortestSwitch;
        t.fastCoder = fastCoder;
        t.zeroRuns = zeroRuns;
        return t;
    }

    struct PlanCase
    {
        const char* name;
        std::string pages;
        std::string measured;       // 'x' under each page the plan is to measure
        std::vector<Run> expected;
        DeflateTuning tuning = {};
        int level = 1;
        size_t shortBy = 0;         // bytes the last page is short of a whole one
    };

    constexpr auto zeros = PageCoder::zeros;
    constexpr auto stored = PageCoder::stored;
    constexpr auto zlib = PageCoder::zlibMatching;
    constexpr auto huffman = PageCoder::zlibHuffman;
    constexpr auto isal = PageCoder::fast;
    constexpr auto matching = PageCoder::fastMatching;

    const std::vector<PlanCase>& planCases()
    {
        static const std::vector<PlanCase> cases
        {
            // Measuring: a page after one that measured clearly goes with it unmeasured, and
            // the page after that is measured again.
            { "heap: every other page measured",         "hhhhh",     "x.x.x",     { { matching, 5 } } },
            { "busy page right after heap goes unmeasured with heap's coder", "hbhbh", "x.x.x", { { matching, 5 } } },
            { "text is not clearly of its kind: every page measured", "tttt", "xxxx", { { matching, 4 } } },
            { "busy bytes are not clearly ISA-L's",      "bbbb",      "xxxx",      { { isal, 4 } } },
            { "random pages are clearly stored",         "rrrrr",     "x.x.x",     { { stored, 5 } } },
            { "audio is clearly Huffman's (ISA-L codes it)", "aaaa",  "x.x.",      { { isal, 4 } } },
            { "the page after random goes with it, even heap", "rhhh", "x.x.",     { { stored, 2 }, { matching, 2 } } },
            { "text then busy bytes",                    "ttbbbb",    "xxxxxx",    { { matching, 2 }, { isal, 4 } } },

            // Coders by tuning and level.
            { "audio without ISA-L: zlib's Huffman codes", "aaaa",    "x.x.",      { { huffman, 4 } }, tuned (2, false) },
            { "audio at level 3: still ISA-L's",         "aaaa",      "x.x.",      { { isal, 4 } }, {}, 3 },
            { "audio at level 6: deflated, every page measured", "aaaa", "xxxx",   { { zlib, 4 } }, {}, 6 },
            { "busy bytes at level 2: zlib's",           "bbbb",      "xxxx",      { { zlib, 4 } }, {}, 2 },
            { "heap without ISA-L: zlib's",              "hhhh",      "x.x.",      { { zlib, 4 } }, tuned (2, false) },
            { "heap at level 2: zlib's",                 "hhhh",      "x.x.",      { { zlib, 4 } }, {}, 2 },
            { "the engine before measures nothing",      "rabt0000",  "........",  { { zlib, 8 } }, DeflateTuning::original() },

            // The shortest switch: a run shorter than it goes with the coder before.
            { "one busy page between text joins the text", "ttbtt",   "xxxxx",     { { matching, 5 } } },
            { "two busy pages between text are a switch", "ttbbtt",   "xxxxxx",    { { matching, 2 }, { isal, 2 }, { matching, 2 } } },
            { "with a shortest switch of 1 one page is one", "ttbtt", "xxxxx",     { { matching, 2 }, { isal, 1 }, { matching, 2 } }, tuned (1) },
            { "with a shortest switch of 3 two pages join", "ttbbtt", "xxxxxx",    { { matching, 6 } }, tuned (3) },
            { "one text page between busy ones joins them", "bbbtbbb", "xxxxxxx",  { { isal, 7 } } },
            { "a joined run counts as of the coder it joined", "ttbr", "xxxx",     { { matching, 4 } } },
            { "the first run stays, however short",      "btttt",     "xxxxx",     { { isal, 1 }, { matching, 4 } } },
            { "a lone random page joins the text before it", "tttr",  "xxxx",      { { matching, 4 } } },
            { "a short run after stored blocks stays apart", "rrtbb", "x.xxx",     { { stored, 2 }, { matching, 1 }, { isal, 2 } } },

            // Zero runs: four whole zero pages or more; measuring starts afresh after one.
            { "zero run at the start",                   "0000hh",    "....x.",    { { zeros, 4 }, { matching, 2 } } },
            { "zero run at the end",                     "hh0000",    "x.....",    { { matching, 2 }, { zeros, 4 } } },
            { "zero run in the middle",                  "tt00000tt", "xx.....xx", { { matching, 2 }, { zeros, 5 }, { matching, 2 } } },
            { "a zero run ends the unmeasured page's turn", "h0000h", "x....x",    { { matching, 1 }, { zeros, 4 }, { matching, 1 } } },
            { "single pages beside a zero run stay apart", "b0000b",  "x....x",    { { isal, 1 }, { zeros, 4 }, { isal, 1 } } },
            { "three zero pages are no run",             "t000t",     "xx.x.",     { { matching, 5 } } },
            { "an all-zero block",                       "00000000",  "........",  { { zeros, 8 } } },
            { "the short last page is never part of a run", "000000", ".....x",    { { zeros, 5 }, { matching, 1 } }, {}, 1, 100 },
            { "three whole zero pages and a short one are no run", "0000", "x.x.", { { matching, 4 } }, {}, 1, 100 },
            { "without zero runs zero pages are heap-like", "0000",   "x.x.",      { { matching, 4 } }, tuned (2, true, false) },

            // Blocks of one page, and none.
            { "a block of one busy page",                "b",         "x",         { { isal, 1 } } },
            { "a block of one zero page",                "0",         "x",         { { matching, 1 } } },
            { "a block of one short random page",        "r",         "x",         { { stored, 1 } }, {}, 1, 4000 },
            { "an empty block",                          "",          "",          {} },
        };

        return cases;
    }
}

//==============================================================================
TEST (DeflatePlan, EachSequenceOfPagesGetsItsExactPlan)
{
    for (const auto& c : planCases())
    {
        SCOPED_TRACE (c.name);
        const auto size = c.pages.size() * page - c.shortBy;
        TablePages pages (c.pages, size);
        const auto plan = zipengine::planBlock (size, pages, c.tuning, c.level);

        EXPECT_EQ (pages.measured, c.measured) << "pages " << c.pages;
        EXPECT_EQ (plan.stretches, stretchesOf (c.expected))
            << "pages " << c.pages << ": " << describe (plan.stretches) << ", expected " << describe (stretchesOf (c.expected));

        // Every byte counted once, the zero runs' and ISA-L's as the stretches have them;
        // which of ISA-L's matching levels codes them is for the coding to find.
        const auto& stats = plan.stats;
        EXPECT_EQ (stats.deflated + stats.huffmanOnly + stats.stored + stats.zeroRuns, size);
        uint64_t zeroBytes = 0, fastBytes = 0, matchedBytes = 0, otherBytes = 0;

        for (const auto& s : plan.stretches)
            (s.coder == zeros ? zeroBytes : s.coder == isal ? fastBytes : s.coder == matching ? matchedBytes : otherBytes)
                += std::min (size, s.endPage * page) - s.firstPage * page;

        EXPECT_EQ (zeroBytes + fastBytes + matchedBytes + otherBytes, size);
        EXPECT_EQ (stats.zeroRuns, zeroBytes);
        EXPECT_EQ (stats.fastCoded, fastBytes);
        EXPECT_EQ (stats.fastMatched, matchedBytes);
        EXPECT_EQ (stats.thoroughlyMatched, 0u);
    }
}

TEST (DeflatePlan, BytesAreCountedAsTheyWereFoundBeforeShortRunsJoin)
{
    struct Case
    {
        const char* name;
        std::string pages;
        size_t shortBy;
        zipengine::DeflateStats expected;   // deflated, Huffman only, stored, zero runs, ISA-L's level 1, its levels 2 and 3
    };

    const std::vector<Case> cases
    {
        // Coded with the text, found random.
        { "a lone random page",             "tttr",   0,   { 3 * page, 0, page, 0, 0, 4 * page } },

        // Unmeasured, found as the page before.
        { "pages after audio",              "aaaa",   0,   { 0, 4 * page, 0, 0, 4 * page } },
        { "a zero run and a short page",    "000000", 100, { page - 100, 0, 0, 5 * page, 0, page - 100 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto size = c.pages.size() * page - c.shortBy;
        TablePages pages (c.pages, size);
        const auto stats = zipengine::planBlock (size, pages, {}, 1).stats;

        EXPECT_TRUE (stats == c.expected)
            << "deflated " << stats.deflated << ", Huffman " << stats.huffmanOnly << ", stored " << stats.stored
            << ", zero runs " << stats.zeroRuns << ", ISA-L " << stats.fastCoded << " and " << stats.fastMatched;
    }
}

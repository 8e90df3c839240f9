#include "DeflatePlan.h"

#include <algorithm>
#include <cmath>

namespace zipengine
{

namespace
{
    constexpr size_t pageSize = BlockPlan::pageSize;

    // The byte entropy from which a stretch of 64 KiB is stored (shorter ones measure a
    // little less: the threshold follows): random bytes measure about 7.997 bits at 64 KiB
    // and 7.955 at 4 KiB; below this Huffman codes still gain a little.
    constexpr double storedEntropy = 7.975;

    // Shares of positions that start a 4-byte repeat: below the first a stretch has nothing
    // that matching would find (stored when its entropy is high too); below the second
    // matching finds so little that Huffman codes alone come out as small, at several
    // times the speed. Random pages measure 0.00, float audio samples 0.00-0.01, heap
    // records and text over 0.5 (zip_bench --survey).
    constexpr double storedMatchedShare = 0.01;
    constexpr double huffmanMatchedShare = 0.10;

    // A page deflated because it measured under this is clearly of the kind level 1 is
    // right for: a full bit under the line below which StretchTraits::of measures a page
    // by its sample alone (5 bits). Random pages sample at 7 to 8 bits, float audio at 6 to
    // 7 and text at 4.5 to 6; the pages of a process core dump at 2 to 4 (97 % under 4).
    constexpr double clearlyDeflatedEntropy = 4.0;

    // From this byte entropy up, a page that deflate suits goes to ISA-L's level 1, several
    // times as fast as zlib's; below it to ISA-L's levels 2 and 3 (PageCoder::fastMatching),
    // as level 1 codes heap and text larger. Measured on zip_bench's inputs, each run coded
    // by one coder or the other: the text pages of the dump-like file (4.5 to 5.5 bits)
    // come out 0.03 % smaller with level 1 than with zlib's level 1 and faster, the core
    // dump's pages of 4 to 5 bits about 19 % larger and slower; with the line at 3 bits its
    // archive grew by 8.6 %. So the line lies between 4.5 and 5.5 bits.
    constexpr double fastCoderEntropy = 5.0;

    /** A random sample of n bytes measures about this much less than its source's entropy. */
    double entropyShortfall (size_t n) noexcept
    {
        return 255.0 / (2.0 * (double) n * std::log (2.0));
    }

    bool huffmanAllowed (const DeflateTuning& tuning, int level) noexcept   { return tuning.huffmanStretches && level <= 3; }
    bool fastAllowed (const DeflateTuning& tuning, int level) noexcept      { return tuning.fastCoder && level == 1; }

    /** Appends a page's coder, as a stretch of its own or as the last one's next page. */
    void append (std::vector<PageStretch>& stretches, PageCoder coder, size_t firstPage, size_t endPage)
    {
        if (! stretches.empty() && stretches.back().coder == coder)
            stretches.back().endPage = endPage;
        else
            stretches.push_back ({ coder, firstPage, endPage });
    }

    /** A short run that would switch coders goes with the coder before: each codes a page of
        the other's kind for less than a fresh piece costs (zlib an audio page slower, ISA-L
        a heap page up to a quarter larger), and that seldom. A stored stretch is not joined
        by other pages, which it would leave uncompressed; a zero run neither joins nor is
        joined. A run that went with the one before counts as of that coder for the next.
    */
    void joinShortRuns (std::vector<PageStretch>& stretches, int shortestSwitch)
    {
        const auto shortest = (size_t) std::max (1, shortestSwitch);

        if (shortest <= 1 || stretches.size() < 2)
            return;

        for (size_t i = 1; i < stretches.size(); ++i)
        {
            auto& run = stretches[i];
            const auto before = stretches[i - 1].coder;

            if (run.endPage - run.firstPage < shortest && run.coder != PageCoder::zeros
                 && before != PageCoder::zeros && before != PageCoder::stored)
                run.coder = before;
        }

        std::vector<PageStretch> joined;
        joined.reserve (stretches.size());

        for (const auto& run : stretches)
            append (joined, run.coder, run.firstPage, run.endPage);

        stretches.swap (joined);
    }
}

DeflateTuning DeflateTuning::original() noexcept
{
    DeflateTuning t;
    t.zeroRuns = t.storedStretches = t.huffmanStretches = t.fastCoder = false;
    t.inFlightBytes = 0;
    t.workersRead = false;
    return t;
}

DeflateStats& DeflateStats::operator+= (const DeflateStats& other) noexcept
{
    deflated += other.deflated;
    huffmanOnly += other.huffmanOnly;
    stored += other.stored;
    zeroRuns += other.zeroRuns;
    fastCoded += other.fastCoded;
    fastMatched += other.fastMatched;
    thoroughlyMatched += other.thoroughlyMatched;
    return *this;
}

bool DeflateStats::operator== (const DeflateStats& other) const noexcept
{
    return deflated == other.deflated && huffmanOnly == other.huffmanOnly && stored == other.stored
        && zeroRuns == other.zeroRuns && fastCoded == other.fastCoded
        && fastMatched == other.fastMatched && thoroughlyMatched == other.thoroughlyMatched;
}

bool PageStretch::operator== (const PageStretch& other) const noexcept
{
    return coder == other.coder && firstPage == other.firstPage && endPage == other.endPage;
}

//==============================================================================
StretchTraits::Coding StretchTraits::choice() const noexcept
{
    // A shorter stretch measures a little less than a full one of the same kind of bytes.
    const auto threshold = storedEntropy - entropyShortfall (std::max<size_t> (measured, 1)) + entropyShortfall (largestMeasured);

    if (matchedShare < storedMatchedShare && entropyBits >= threshold)
        return Coding::stored;

    if (matchedShare < huffmanMatchedShare)
        return Coding::huffmanOnly;

    return Coding::deflate;
}

bool pagesAreMeasured (const DeflateTuning& tuning, int level) noexcept
{
    return tuning.storedStretches || huffmanAllowed (tuning, level) || fastAllowed (tuning, level);
}

PageChoice choosePageCoder (const StretchTraits& traits, const DeflateTuning& tuning, int level) noexcept
{
    PageChoice c;

    if (! pagesAreMeasured (tuning, level))
        return c;

    c.kind = traits.choice();

    if (c.kind == StretchTraits::Coding::stored && ! tuning.storedStretches)
        c.kind = StretchTraits::Coding::huffmanOnly;

    if (c.kind == StretchTraits::Coding::huffmanOnly && ! huffmanAllowed (tuning, level))
        c.kind = StretchTraits::Coding::deflate;

    switch (c.kind)
    {
        case StretchTraits::Coding::stored:
            c.coder = PageCoder::stored;
            c.clearly = true;
            break;

        case StretchTraits::Coding::huffmanOnly:
            // ISA-L's level 1 codes these as small as zlib's Huffman codes alone, at levels
            // 1 to 3 alike, and several times as fast.
            c.coder = tuning.fastCoder ? PageCoder::fast : PageCoder::zlibHuffman;
            c.clearly = true;
            break;

        case StretchTraits::Coding::deflate:
        default:
            if (fastAllowed (tuning, level) && traits.entropyBits >= fastCoderEntropy)
            {
                c.coder = PageCoder::fast;
            }
            else
            {
                c.coder = fastAllowed (tuning, level) ? PageCoder::fastMatching : PageCoder::zlibMatching;
                c.clearly = traits.entropyBits < clearlyDeflatedEntropy;
            }
            break;
    }

    return c;
}

//==============================================================================
BlockPlan planBlock (size_t size, BlockPages& pages, const DeflateTuning& tuning, int level)
{
    BlockPlan plan;
    auto& stats = plan.stats;
    const auto count = (size + pageSize - 1) / pageSize;
    const auto wholePages = size / pageSize;
    const auto measuring = pagesAreMeasured (tuning, level);

    // Most pages of a process's memory are heap, code and text, which zlib's level 1 is
    // right for and whose samples measure far below the line; such a page says the same
    // of the one after it often enough that that one goes unmeasured. So do a page that
    // only Huffman codes suit (sampled audio) and a page of random bytes, whose kind
    // comes in long stretches. A page of another kind there is coded all the same, if
    // slower or a little larger. This halves what measuring costs where it buys nothing.
    auto measureNext = true;
    PageChoice previous;

    for (size_t page = 0; page < count;)
    {
        if (tuning.zeroRuns)
        {
            auto end = page;

            while (end < wholePages && pages.isZero (end))
                ++end;

            if (end - page >= BlockPlan::smallestZeroRun)
            {
                stats.zeroRuns += (end - page) * pageSize;
                append (plan.stretches, PageCoder::zeros, page, end);
                page = end;
                measureNext = true;
                continue;
            }
        }

        pages.comingTo (page);

        if (measureNext)
        {
            previous = measuring ? choosePageCoder (pages.measure (page), tuning, level) : PageChoice {};
            measureNext = ! previous.clearly;
        }
        else
        {
            measureNext = true;
        }

        const auto bytes = std::min (size, (page + 1) * pageSize) - page * pageSize;

        (previous.kind == StretchTraits::Coding::stored ? stats.stored
          : previous.kind == StretchTraits::Coding::huffmanOnly ? stats.huffmanOnly
          : stats.deflated) += bytes;

        append (plan.stretches, previous.coder, page, page + 1);
        ++page;
    }

    joinShortRuns (plan.stretches, tuning.shortestSwitch);

    for (const auto& s : plan.stretches)
        if (s.coder == PageCoder::fast || s.coder == PageCoder::fastMatching)
            (s.coder == PageCoder::fast ? stats.fastCoded : stats.fastMatched)
                += std::min (size, s.endPage * pageSize) - s.firstPage * pageSize;

    return plan;
}

} // namespace zipengine

#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

/*  How the deflate engine means to code a block, decided before a byte of it is coded:
    which coder each stretch of pages gets and where the runs of zero pages are. The plan
    is made from what each page is (whole and zero, or how it measures), asked page by
    page, and from the tuning and the entry's level; it reads no bytes and calls no coder.
    BlockDeflater (ParallelDeflate.h) measures the pages the plan asks about and carries
    the plan out.
*/

namespace zipengine
{

/** How the engine codes what it reads. The defaults are what the export uses; every
    choice still makes one ordinary deflate stream per entry, which every reader takes.
*/
struct DeflateTuning
{
    /** Runs of whole zero pages become a ready-made piece instead of being deflated. */
    bool zeroRuns = true;

    /** Stretches that deflate cannot shrink (random-looking bytes) go out as stored blocks. */
    bool storedStretches = true;

    /** Stretches in which matching finds next to nothing (sampled audio, say) get Huffman
        codes only, at deflate levels 1 to 3; the rest are deflated at the entry's level.
    */
    bool huffmanStretches = true;

    /** ISA-L codes the stretches that would get Huffman codes only, with its level 1, and
        at level 1 every stretch to deflate: busy bytes (over five bits a byte) with its
        level 1, the rest with its level 2 or 3, as a trial shows (matchTrialPages). That
        comes out within a few per cent of zlib's level 1 (heap records 3 % larger, a process
        core dump 2 % smaller) at 1.3 to several times its speed. Without it zlib codes them.
    */
    bool fastCoder = true;

    /** A stretch for ISA-L's levels 2 and 3 starts with a trial of this many pages at level
        2, whose size tells how the rest is coded (at least 1).
    */
    int matchTrialPages = 16;

    /** A run of pages that would go to another coder than the pages before it, shorter than
        this, goes with the pages before: a fresh piece costs a flush and a start primed with
        32 KiB (some 20 microseconds), about what coding a page with zlib instead costs. On
        a process core dump, whose pages hardly ever call for ISA-L, 1, 2, 4 and 8 pages
        ran alike (within 3 %, two threads) at the same size within 0.002 %.
    */
    int shortestSwitch = 2;

    /** What the input and output buffers of all blocks in flight may take together. 0: the
        engine's first rule instead, two blocks per worker and two more, in 32 MiB.
        Measured at 4 workers on the dump-like file (zip_bench --inflight-mib, one run each):
        12 MiB 1540 MB/s, 24 MiB 1850, 48 MiB 2070; 24 MiB holds eleven 1 MiB blocks and
        keeps the engine's memory near a third of the app's limit even at 64 workers.
    */
    size_t inFlightBytes = size_t (24) << 20;

    /** Each worker reads the block it compresses (and the 32 KiB before it), so that the
        reading is shared by the workers and overlaps itself and the coding; else the thread
        that writes the archive reads every block, in order, between the blocks it takes
        (the engine's first way). Measured in the zip engine's README.
    */
    bool workersRead = true;

    /** The engine as it first was: every byte deflated at the entry's level, two blocks in
        flight per worker. Kept so that the benchmark can show both in one run.
    */
    static DeflateTuning original() noexcept;
};

/** How many input bytes were found to be of which kind (deflated, Huffman codes only,
    stored, zero runs), and how many of them ISA-L coded: with its level 1, with its levels
    2 and 3 (a stretch that starts with a trial), and of those at level 3.
*/
struct DeflateStats
{
    uint64_t deflated = 0, huffmanOnly = 0, stored = 0, zeroRuns = 0;
    uint64_t fastCoded = 0, fastMatched = 0, thoroughlyMatched = 0;

    DeflateStats& operator+= (const DeflateStats& other) noexcept;
    bool operator== (const DeflateStats& other) const noexcept;
};

//==============================================================================
/** What the engine looks at to choose how a stretch of input is coded. */
struct StretchTraits
{
    double entropyBits = 0;     // order-0 byte entropy, bits per byte
    double matchedShare = 0;    // share of positions whose next 4 bytes were seen shortly before
    size_t measured = 0;        // bytes looked at

    /** The most of a stretch that of() looks at. The engine hands it one page at a time:
        pages are the unit in which a dump's contents change (a heap page next to a page of
        compressed data next to a zero page), and 4 KiB is still enough for byte statistics.
    */
    static constexpr size_t largestMeasured = 65536;

    enum class Coding { deflate, huffmanOnly, stored };

    /** The coding these traits call for, when every choice is allowed. */
    Coding choice() const noexcept;

    /** Measures size bytes (up to largestMeasured; more are not looked at). */
    static StretchTraits of (const uint8_t* data, size_t size) noexcept;
};

//==============================================================================
/** The coders of the pieces of a block's stream: a stretch of pages with one coder is one piece. */
enum class PageCoder : uint8_t
{
    zeros,          // a run of whole zero pages: ready-made pieces
    stored,         // stored blocks
    zlibMatching,   // zlib at the entry's level
    zlibHuffman,    // zlib, Huffman codes only
    fast,           // ISA-L's level 1
    fastMatching    // ISA-L's level 2, then 2 or 3 as a trial of the first pages shows
};

/** How a measured page is to be coded. */
struct PageChoice
{
    PageCoder coder = PageCoder::zlibMatching;
    StretchTraits::Coding kind = StretchTraits::Coding::deflate;   // what the page's bytes were found to be
    bool clearly = false;   // so plainly of its kind that the page after it goes unmeasured, with the same choice
};

/** Which coder a page that measures so gets, under the tuning and at the entry's level:
    the one place where measurements meet coders.
*/
PageChoice choosePageCoder (const StretchTraits& traits, const DeflateTuning& tuning, int level) noexcept;

/** Whether choosePageCoder can give a page anything but zlib at the entry's level; where it
    cannot, no page is measured.
*/
bool pagesAreMeasured (const DeflateTuning& tuning, int level) noexcept;

//==============================================================================
/** The pages of a block as the plan sees them. It asks about them in order, and only what
    its rule needs: whether whole pages are zero (where zero runs are allowed) and how a
    page measures (not for the page after one whose choice was clear).
*/
class BlockPages
{
public:
    virtual ~BlockPages() = default;

    /** Whether the page, a whole one (never a short last page), holds zero bytes only. */
    virtual bool isZero (size_t page) = 0;

    /** What the page's bytes are (StretchTraits::of them). */
    virtual StretchTraits measure (size_t page) = 0;

    /** Said once for each page outside a zero run, before its coder is decided, measured or
        not: pages read from memory can use it to ask for the ones after it.
    */
    virtual void comingTo (size_t page)    { (void) page; }
};

/** A run of pages [firstPage, endPage) of a block that one coder codes as one piece. */
struct PageStretch
{
    PageCoder coder = PageCoder::zlibMatching;
    size_t firstPage = 0, endPage = 0;

    bool operator== (const PageStretch& other) const noexcept;
};

/** A block's plan: its stretches in order, covering every page once, no two neighbours with
    the same coder; and the kinds of the block's bytes as they were found.
*/
struct BlockPlan
{
    /** The unit of a plan; the last page of a block may be shorter. */
    static constexpr size_t pageSize = 4096;

    /** A run of whole zero pages shorter than this many is left to deflate, which codes it in
        a few bytes within the stream, where a piece of its own would cost a flush and a
        fresh start primed with 32 KiB.
    */
    static constexpr size_t smallestZeroRun = 4;

    std::vector<PageStretch> stretches;
    DeflateStats stats;
};

/** Plans a block of size bytes. Each block is planned on its own: nothing of the block
    before it changes its plan (its last 32 KiB are only the pieces' dictionary).

    - Where zero runs are allowed, a run of smallestZeroRun or more whole zero pages is a
      stretch of PageCoder::zeros.
    - Every other page gets choosePageCoder's coder for its measurement, except the page
      right after a page that was measured with a clear choice: that one goes with the same
      choice unmeasured (and the page after it is measured again).
    - Then a run shorter than the tuning's shortestSwitch goes with the coder before it,
      unless it is a zero run or follows a zero run or a stored stretch.
*/
BlockPlan planBlock (size_t size, BlockPages& pages, const DeflateTuning& tuning, int level);

} // namespace zipengine

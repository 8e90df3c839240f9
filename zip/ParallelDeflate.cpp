#include "ParallelDeflate.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#if defined (__x86_64__) && (defined (__GNUC__) || defined (__clang__))
 #include <immintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <system_error>

namespace zipengine
{

namespace
{
    constexpr size_t windowSize = DeflateBlock::windowSize;

    // The first rule's budget: what the input and output buffers of all blocks in flight may take.
    constexpr size_t originalMemoryBudget = 32u << 20;

    constexpr size_t smallestBlock = 128u << 10;
    constexpr size_t largestBlock = 1u << 20;
    constexpr int mostWorkers = 64;

    constexpr size_t stretchSize = StretchTraits::largestMeasured;
    constexpr size_t pageSize = BlockPlan::pageSize;

    // Below this byte entropy (text, records, most heap) a stretch is deflated without
    // probing for matches.
    constexpr double matchProbeEntropy = 5.5;

    //==============================================================================
    /** ISA-L leaves the upper halves of the vector registers in use when it returns; SSE
        code that runs after it on the thread (zlib's, the C library's) then pays for every
        transition between the two states, where the processor charges for them: zlib was
        seen to run at half speed (on AMD's EPYC here, with and without ran alike). So each
        call into ISA-L is followed by vzeroupper, where the processor has AVX at all (an
        older one runs ISA-L's SSE code, which leaves nothing to clear).
    */
   #if defined (__x86_64__) && (defined (__GNUC__) || defined (__clang__))
    __attribute__ ((target ("avx"))) void zeroUpperHalves() noexcept    { _mm256_zeroupper(); }

    bool processorHasAvx() noexcept
    {
        static const bool has = []
        {
            __builtin_cpu_init();
            return __builtin_cpu_supports ("avx") != 0;
        }();

        return has;
    }

    void clearUpperVectorHalves() noexcept
    {
        if (processorHasAvx())
            zeroUpperHalves();
    }
   #else
    void clearUpperVectorHalves() noexcept {}
   #endif

    /** The CRC-32 of a zip entry (zlib's crc32 and the same value), by ISA-L's carry-less
        multiplication, several times as fast as zlib's tables.
    */
    uLong fastCrc32 (uLong crc, const uint8_t* data, size_t size) noexcept
    {
        if (size == 0)
            return crc;

        const auto result = crc32_gzip_refl ((uint32_t) crc, data, (uint64_t) size);
        clearUpperVectorHalves();
        return (uLong) result;
    }

    //==============================================================================
    /** The ready-made raw deflate pieces for zero runs: piece k produces pageSize << k zero
        bytes, ends with a sync flush (so it ends on a byte boundary) and refers to nothing
        before itself, so it can follow any piece. With the CRC-32 of those bytes.
    */
    struct ZeroPieces
    {
        static constexpr int count = 9;   // 4 KiB to 1 MiB: the largest block

        std::array<std::vector<uint8_t>, count> pieces;
        std::array<uLong, count> crcs {};

        ZeroPieces()
        {
            const std::vector<uint8_t> zeros (pageSize << (count - 1), 0);

            for (int k = 0; k < count; ++k)
            {
                const auto size = pageSize << k;
                z_stream z {};
                deflateInit2 (&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
                auto& piece = pieces[(size_t) k];
                piece.resize ((size_t) deflateBound (&z, (uLong) size) + 64);
                z.next_in = const_cast<Bytef*> (zeros.data());
                z.avail_in = (uInt) size;
                z.next_out = piece.data();
                z.avail_out = (uInt) piece.size();
                deflate (&z, Z_SYNC_FLUSH);
                piece.resize (piece.size() - z.avail_out);
                deflateEnd (&z);
                crcs[(size_t) k] = crc32 (0, zeros.data(), (uInt) size);
            }
        }
    };

    const ZeroPieces& zeroPieces()
    {
        static const ZeroPieces pieces;
        return pieces;
    }

    bool pageIsZero (const uint8_t* p) noexcept
    {
        for (size_t i = 0; i < pageSize; i += 64)
        {
            uint64_t w[8];
            std::memcpy (w, p + i, sizeof (w));

            if ((w[0] | w[1] | w[2] | w[3] | w[4] | w[5] | w[6] | w[7]) != 0)
                return false;
        }

        return true;
    }

    /** k log2 k for every count a stretch can hold. */
    const std::vector<float>& countLogCounts()
    {
        static const std::vector<float> table = []
        {
            std::vector<float> t (stretchSize + 1, 0.0f);

            for (size_t k = 1; k < t.size(); ++k)
                t[k] = (float) ((double) k * std::log2 ((double) k));

            return t;
        }();

        return table;
    }

    /** The order-0 entropy of data, in bits per byte, from the 64-byte lines every
        lineStride bytes (64: all of it).
    */
    double byteEntropy (const uint8_t* data, size_t size, size_t lineStride) noexcept
    {
        // Four histograms, so that successive bytes do not wait on the same counter.
        uint32_t counts[4][256] = {};
        size_t n = 0;

        for (size_t line = 0; line < size; line += lineStride)
        {
            const auto end = std::min (size, line + 64);
            auto i = line;

            for (; i + 4 <= end; i += 4)
            {
                ++counts[0][data[i]];
                ++counts[1][data[i + 1]];
                ++counts[2][data[i + 2]];
                ++counts[3][data[i + 3]];
            }

            for (; i < end; ++i)
                ++counts[0][data[i]];

            n += end - line;
        }

        // entropy = log2 n - (sum of k log2 k) / n, with k log2 k from a table.
        const auto& kLogK = countLogCounts();
        double sum = 0;

        for (int c = 0; c < 256; ++c)
            sum += kLogK[counts[0][c] + counts[1][c] + counts[2][c] + counts[3][c]];

        return std::log2 ((double) n) - sum / (double) n;
    }

    /** The 64-byte lines that sampleEntropy() reads of a stretch of size bytes. */
    constexpr size_t sampleLines = 4;

    size_t sampleStride (size_t size) noexcept    { return size / sampleLines / 64 * 64; }

    /** k log2 k for the counts a sample can hold, in fixed point (2^20 to one bit), so that
        summing them is integer work the processor overlaps, not a chain of float additions.
    */
    const std::array<uint32_t, sampleLines * 64 + 1>& sampleCountLogCounts()
    {
        static const auto table = []
        {
            std::array<uint32_t, sampleLines * 64 + 1> t {};

            for (size_t k = 1; k < t.size(); ++k)
                t[k] = (uint32_t) std::lround ((double) k * std::log2 ((double) k) * (double) (1 << 20));

            return t;
        }();

        return table;
    }

    /** The order-0 entropy of four 64-byte lines spread over data (at least 4 KiB).

        Every page of a dump is measured so, most of them only so, and then deflated at some
        30 microseconds a page: this has to cost next to nothing. So no branch depends on the
        bytes (one counter per byte lane, summed afterwards), and the sum is integer work.
        On the pages of a process core dump, in one run: 290 ns a page, where counting with
        a list of the values seen and summing floats took 1030 ns.
    */
    double sampleEntropy (const uint8_t* data, size_t size) noexcept
    {
        // The lines are copied first, so that the loads that miss the cache wait together.
        uint8_t lines[sampleLines][64];
        const auto stride = sampleStride (size);

        for (size_t line = 0; line < sampleLines; ++line)
            std::memcpy (lines[line], data + line * stride, 64);

        uint8_t counts[4][256];   // up to 64 per lane: a uint8_t holds it
        std::memset (counts, 0, sizeof (counts));

        for (size_t line = 0; line < sampleLines; ++line)
        {
            const auto* p = lines[line];

            for (size_t i = 0; i < 64; i += 4)
            {
                ++counts[0][p[i]];
                ++counts[1][p[i + 1]];
                ++counts[2][p[i + 2]];
                ++counts[3][p[i + 3]];
            }
        }

        const auto& kLogK = sampleCountLogCounts();
        uint64_t sum = 0;

        for (size_t c = 0; c < 256; ++c)
            sum += kLogK[(size_t) counts[0][c] + counts[1][c] + counts[2][c] + counts[3][c]];

        constexpr auto n = (double) (sampleLines * 64);
        return std::log2 (n) - (double) sum / (double) (1 << 20) / n;
    }

    /** Asks for the lines that sampleEntropy() will read of the page at data, so that they
        are on their way while the page before is measured: the workers read pages that the
        reading thread wrote, which are seldom in their own core's cache.
    */
    void prefetchSample (const uint8_t* data, size_t size) noexcept
    {
       #if defined (__GNUC__) || defined (__clang__)
        for (size_t line = 0; line < sampleLines; ++line)
            __builtin_prefetch (data + line * sampleStride (size));
       #else
        juce::ignoreUnused (data, size);
       #endif
    }

}

DeflateLayout DeflateLayout::forWorkers (int numWorkers, const DeflateTuning& tuning)
{
    DeflateLayout layout;
    layout.workers = std::clamp (numWorkers, 1, mostWorkers);

    // Two blocks per worker keep every worker busy while the writer drains finished ones
    // in order, as long as blocks cost about the same; the extra two are the one being
    // written out and the one being read.
    const auto enough = (size_t) layout.workers * 2 + 2;

    // Each block holds its dictionary, its input and about as much output.
    const auto blockMemory = [] (size_t size) { return windowSize + 2 * size; };
    size_t size = largestBlock;

    if (tuning.inFlightBytes == 0)
    {
        layout.blocksInFlight = enough;

        while (size > smallestBlock && size > originalMemoryBudget / (enough * 2))
            size /= 2;
    }
    else
    {
        // Blocks differ a hundredfold in cost (zero pages against records), and the writer
        // takes them in order: one slow block holds up all behind it. So the budget is
        // spent on as many blocks as it holds, at least two per worker, up to four per
        // worker: one or two workers take blocks nearly in order whatever is read ahead,
        // and blocks read further ahead only take memory and leave the cache before a
        // worker gets to them (on the dump-like file, two workers ran as fast with eight
        // blocks as with eleven, and with ISA-L's coders eleven were at most 3 % faster, in
        // one set of turns and not in zip_bench, for 8.6 MiB more; at four workers the
        // budget's eleven still ran faster than fewer, zip_bench --inflight-mib 12 against 24).
        while (size > smallestBlock && tuning.inFlightBytes / blockMemory (size) < enough)
            size /= 2;

        const auto useful = (size_t) 4 * (size_t) layout.workers;
        layout.blocksInFlight = std::max ((size_t) layout.workers + 2,
                                          std::min (useful, tuning.inFlightBytes / blockMemory (size)));
    }

    layout.blockSize = size;
    return layout;
}

int defaultWorkerCount()
{
    return (int) std::max (1u, std::thread::hardware_concurrency());
}

//==============================================================================
StretchTraits StretchTraits::of (const uint8_t* data, size_t size) noexcept
{
    StretchTraits traits;
    size = std::min (size, stretchSize);

    if (size < 4)
        return traits;

    // Most of a dump is far more predictable than anything that matters here, and four
    // 64-byte lines spread over a page tell those apart for a tenth of the cost. A sample
    // that small measures a little low; the margin below the threshold covers that.
    if (size >= 4096)
    {
        const auto sample = sampleEntropy (data, size);

        if (sample < matchProbeEntropy - 0.5)
        {
            traits.entropyBits = sample;
            traits.measured = size;
            traits.matchedShare = 1.0;
            return traits;
        }
    }

    const auto entropy = byteEntropy (data, size, 64);
    traits.entropyBits = entropy;
    traits.measured = size;

    // Bytes this predictable are deflated whatever matching finds: their Huffman codes
    // alone would not be smaller, and the probe below would cost more than it tells.
    if (entropy < matchProbeEntropy)
    {
        traits.matchedShare = 1.0;
        return traits;
    }

    // A match finder of one candidate per hash: how often the 4 bytes at a position are
    // the last 4 bytes seen with the same hash. Deflate's own finder sees more, so this
    // underestimates what matching finds, never the other way round.
    uint32_t seen[4096];
    std::fill (std::begin (seen), std::end (seen), 0x9e3779b9u);
    size_t hits = 0;

    for (size_t i = 0; i + 4 <= size; ++i)
    {
        uint32_t v;
        std::memcpy (&v, data + i, 4);
        auto& slot = seen[(v * 2654435761u) >> 20];
        hits += slot == v ? 1 : 0;
        slot = v;
    }

    traits.matchedShare = (double) hits / (double) (size - 3);
    return traits;
}

void DeflateBlock::reserveInput (size_t size)
{
    if (buffer.size() < windowSize + size)
        buffer.resize (windowSize + size);
}

namespace
{
    /** A block that its worker reads: its dictionary and its input in one read, at their
        offset, so that workers read in parallel (each its own blocks) while the thread that
        writes the archive only takes finished ones. A short read makes the block the entry's
        last, the bytes that were there.
    */
    void readOwnBlock (DeflateBlock& block)
    {
        block.reserveInput (block.wanted);
        auto* at = block.input() - block.dictionarySize;
        const auto from = block.offset - block.dictionarySize;
        const auto wanted = block.dictionarySize + block.wanted;
        size_t got = 0;

        while (got < wanted)
        {
            const auto n = block.source->readAt ((int64_t) (from + got), at + got, (int) std::min<size_t> (wanted - got, 1u << 30));

            if (n < 0)
            {
                block.readFailed = true;
                return;
            }

            if (n == 0)
                break;

            got += (size_t) n;
        }

        block.inputSize = got > block.dictionarySize ? got - block.dictionarySize : 0;
        block.last = block.last || got < wanted;
    }

    bool readAndCompress (BlockDeflater& deflater, DeflateBlock& block)
    {
        if (block.source != nullptr)
            readOwnBlock (block);

        return ! block.readFailed && deflater.compress (block);
    }
}

//==============================================================================
/** ISA-L's stream and the buffer its levels work in: level 3's, the largest (about 340 KiB). */
struct BlockDeflater::FastStream
{
    isal_zstream z;
    std::vector<uint8_t> levelBuffer = std::vector<uint8_t> (ISAL_DEF_LVL3_DEFAULT);
};

BlockDeflater::BlockDeflater() = default;

BlockDeflater::~BlockDeflater()
{
    if (matching.level >= 0)
        deflateEnd (&matching.z);
}

namespace
{
    void ensureOutput (DeflateBlock& block, size_t extra)
    {
        const auto needed = block.outputSize + extra;

        if (block.output.size() < needed)
        {
            // Grown to what is needed, not doubled: the buffers of all blocks in flight
            // are the engine's memory.
            if (block.output.capacity() < needed)
                block.output.reserve (needed + 65536);

            block.output.resize (needed);
        }
    }

    void append (DeflateBlock& block, const uint8_t* data, size_t size)
    {
        ensureOutput (block, size);
        std::memcpy (block.output.data() + block.outputSize, data, size);
        block.outputSize += size;
    }

    /** An empty final block of fixed codes: the last bit set, type 01, end-of-block 0000000.
        It follows a piece that ended on a byte boundary, as every piece here does.
    */
    void appendFinalBlock (DeflateBlock& block)
    {
        const uint8_t finalBlock[2] = { 0x03, 0x00 };
        append (block, finalBlock, sizeof (finalBlock));
    }
}

bool BlockDeflater::start (Stream& stream, const DeflateBlock& block, size_t at, int strategy)
{
    auto& z = stream.z;

    if (stream.level != block.level)
    {
        if (stream.level >= 0)
            deflateEnd (&z);

        z = {};
        stream.level = -1;

        // Negative window bits: a raw deflate stream, as a zip entry holds it.
        if (deflateInit2 (&z, block.level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            return false;

        stream.level = stream.current = block.level;
        stream.strategy = Z_DEFAULT_STRATEGY;
    }
    else if (deflateReset (&z) != Z_OK)
    {
        return false;
    }

    // A reset keeps the coding last set; to the block's level and the strategy asked for.
    // Nothing is flushed right after a reset, so this needs no output space.
    if ((stream.current != block.level || stream.strategy != strategy)
         && deflateParams (&z, block.level, strategy) != Z_OK)
        return false;

    stream.current = block.level;
    stream.strategy = strategy;

    // The 32 KiB before the piece, so that its matches reach back as far as the stream's
    // would: after a zero run too.
    const auto n = std::min (block.dictionarySize + at, windowSize);
    return n == 0 || deflateSetDictionary (&z, block.buffer.data() + windowSize + at - n, (uInt) n) == Z_OK;
}

bool BlockDeflater::feed (Stream& stream, DeflateBlock& block, size_t from, size_t to, int flush)
{
    auto& z = stream.z;
    z.next_in = block.input() + from;
    z.avail_in = (uInt) (to - from);

    for (;;)
    {
        // Room for the input as it is plus deflate's worst case, so that one call is enough.
        ensureOutput (block, (to - from) + (to - from) / 16 + 8192);
        z.next_out = block.output.data() + block.outputSize;
        z.avail_out = (uInt) (block.output.size() - block.outputSize);

        const auto result = deflate (&z, flush);
        block.outputSize = block.output.size() - z.avail_out;

        if (result == Z_STREAM_ERROR)
            return false;

        // Done once deflate has taken every byte and returns with output space left over.
        const auto complete = flush == Z_FINISH ? result == Z_STREAM_END
                                                : (z.avail_in == 0 && z.avail_out > 0);
        if (complete)
            return true;
    }
}

bool BlockDeflater::switchTo (Stream& stream, DeflateBlock& block, int level, int strategy)
{
    // zlib.h: deflateParams "can be used to switch between compression and straight copy
    // of the input data, or to switch to a different kind of input data requiring a
    // different strategy". It ends the current deflate block (a Z_BLOCK flush) when the
    // coding changes and needs output space for that; the window stays, so the stream
    // goes on as one. Z_BUF_ERROR means too little space: retried with more.
    for (;;)
    {
        ensureOutput (block, 8192);
        auto& z = stream.z;
        z.next_out = block.output.data() + block.outputSize;
        z.avail_out = (uInt) (block.output.size() - block.outputSize);

        const auto result = deflateParams (&z, level, strategy);
        block.outputSize = block.output.size() - z.avail_out;

        if (result == Z_OK)
        {
            stream.current = level;
            stream.strategy = strategy;
            return true;
        }

        if (result != Z_BUF_ERROR || z.avail_out > 0)
            return false;
    }
}

void BlockDeflater::zeroPiece (DeflateBlock& block, size_t size)
{
    const auto& zero = zeroPieces();

    for (int k = ZeroPieces::count - 1; k >= 0; --k)
    {
        const auto pieceSize = pageSize << k;
        const auto& piece = zero.pieces[(size_t) k];

        for (; size >= pieceSize; size -= pieceSize)
            append (block, piece.data(), piece.size());
    }

    jassert (size == 0);
}

namespace
{
    /** Stored blocks of the bytes, from a byte boundary: each a header byte (not final,
        type 00), its length and the length's complement, then the bytes themselves.
    */
    void appendStored (DeflateBlock& block, const uint8_t* data, size_t size)
    {
        for (size_t at = 0; at < size;)
        {
            const auto n = std::min<size_t> (65535, size - at);
            const uint8_t header[5] = { 0x00, (uint8_t) n, (uint8_t) (n >> 8), (uint8_t) ~n, (uint8_t) (~n >> 8) };
            append (block, header, sizeof (header));
            append (block, data + at, n);
            at += n;
        }
    }
}

bool BlockDeflater::fastPiece (DeflateBlock& block, size_t from, size_t to, int isalLevel)
{
    if (fast == nullptr)
        fast = std::make_unique<FastStream>();

    // A stream of its own for every piece: ISA-L at the level given, primed with the 32 KiB
    // before the piece, ended by a sync flush so that it ends on a byte boundary as every
    // piece here does (igzip_lib.h: a dictionary is set after isal_deflate_init, before the
    // first isal_deflate). Each level gets the buffer size of its own default, so that
    // level 1 codes as it did before the buffer was made large enough for level 3.
    auto& z = fast->z;
    isal_deflate_init (&z);
    z.level = (uint32_t) isalLevel;
    z.level_buf = fast->levelBuffer.data();
    z.level_buf_size = (uint32_t) (isalLevel == 1 ? ISAL_DEF_LVL1_DEFAULT
                                 : isalLevel == 2 ? ISAL_DEF_LVL2_DEFAULT
                                                  : ISAL_DEF_LVL3_DEFAULT);
    z.gzip_flag = IGZIP_DEFLATE;
    z.flush = SYNC_FLUSH;
    z.end_of_stream = 0;

    const auto n = std::min (block.dictionarySize + from, windowSize);

    if (n > 0 && isal_deflate_set_dict (&z, block.input() + from - n, (uint32_t) n) != COMP_OK)
        return false;

    z.next_in = block.input() + from;
    z.avail_in = (uint32_t) (to - from);

    for (int round = 0; round < 64; ++round)
    {
        ensureOutput (block, (size_t) z.avail_in + z.avail_in / 16 + 8192);
        z.next_out = block.output.data() + block.outputSize;
        z.avail_out = (uint32_t) (block.output.size() - block.outputSize);

        const auto result = isal_deflate (&z);
        clearUpperVectorHalves();
        block.outputSize = block.output.size() - z.avail_out;

        if (result != COMP_OK)
            return false;

        // Done once every byte is taken and the flush written: the stream then waits for
        // the header of its next block.
        if (z.avail_in == 0 && z.internal_state.state == ZSTATE_NEW_HDR)
            return true;
    }

    return false;
}

bool BlockDeflater::fastMatchingPieces (DeflateBlock& block, size_t from, size_t to)
{
    // Below five bits ISA-L's level 1 codes records and text up to a quarter larger than
    // zlib's level 1; its level 2 (greedy matching over a hash of the whole window) and
    // level 3 (lazy matching) do not always. On a process core dump (zip_bench, two
    // threads, deflate-harness/coders/cand) level 3 came out 2.7 % smaller than zlib's
    // level 1 at 1.26 times its speed, level 2 at three times its speed but 4.3 % larger;
    // on heap records that shrink to a tenth level 2 is within 0.2 % of level 3's size at
    // about twice its speed, as greedy matching already finds their long repeats. How
    // small level 2 codes a stretch's first pages tells the two apart: heap records came
    // to 11 %, the core dump's pages to 24 %, and any line from 14 to 18 % gave the same
    // archives. So the rest goes on at level 2 where the trial came to under a sixth of
    // its input, else at level 3, a piece of its own primed with the 32 KiB before it.
    constexpr size_t greedyEnoughDivisor = 6;

    const auto trialEnd = std::min (to, from + (size_t) std::max (1, block.tuning.matchTrialPages) * pageSize);
    const auto before = block.outputSize;

    if (! fastPiece (block, from, trialEnd, 2))
        return false;

    if (trialEnd == to)
        return true;

    const auto greedyEnough = (block.outputSize - before) * greedyEnoughDivisor < trialEnd - from;

    if (! greedyEnough)
        block.stats.thoroughlyMatched += to - trialEnd;

    return fastPiece (block, trialEnd, to, greedyEnough ? 2 : 3);
}

namespace
{
    /** A block's pages as its plan asks about them, read from the block's input. */
    class PagesOfBlock final : public BlockPages
    {
    public:
        explicit PagesOfBlock (DeflateBlock& block) noexcept
            : data (block.input()), size (block.inputSize) {}

        bool isZero (size_t page) override     { return pageIsZero (data + page * pageSize); }

        StretchTraits measure (size_t page) override
        {
            const auto at = page * pageSize;
            return StretchTraits::of (data + at, std::min (size, at + pageSize) - at);
        }

        void comingTo (size_t page) override
        {
            // The page after next: the next one may go unmeasured, but its first line is
            // still looked at for zeros.
            const auto next = (page + 2) * pageSize;

            if (next + pageSize <= size)
                prefetchSample (data + next, pageSize);
        }

    private:
        const uint8_t* data;
        size_t size;
    };
}

bool BlockDeflater::compress (DeflateBlock& block)
{
    block.ok = false;
    block.outputSize = 0;

    PagesOfBlock pages (block);
    const auto plan = planBlock (block.inputSize, pages, block.tuning, block.level);
    block.stats = plan.stats;

    const auto size = block.inputSize;
    const auto* in = block.input();

    // Each stretch of the plan is a piece of the stream, and every piece ends on a byte
    // boundary (a sync flush, or stored blocks, or a ready-made zero piece), so any piece
    // may follow any other. zlib's stretches next to each other stay one stream that
    // deflateParams switches between its codings (the entry's level, Huffman codes only,
    // stored for level 0); every other piece starts afresh, primed with the 32 KiB before.
    auto& stream = matching;
    auto zlibOpen = false;
    auto finished = false;
    uLong crc = crc32 (0, nullptr, 0);

    const auto closeZlib = [&] (int flush)
    {
        if (! zlibOpen)
            return true;

        zlibOpen = false;
        finished = flush == Z_FINISH;
        return feed (stream, block, size, size, flush);
    };

    for (const auto& stretch : plan.stretches)
    {
        const auto from = stretch.firstPage * pageSize;
        const auto to = std::min (size, stretch.endPage * pageSize);

        // The CRC of zero bytes is known: only combined, never computed over them.
        if (stretch.coder == PageCoder::zeros)
        {
            const auto& zero = zeroPieces();
            auto zeroPages = (to - from) / pageSize;

            for (int k = ZeroPieces::count - 1; k >= 0; --k)
                for (; zeroPages >= ((size_t) 1 << k); zeroPages -= ((size_t) 1 << k))
                    crc = crc32_combine (crc, zero.crcs[(size_t) k], (z_off_t) (pageSize << k));
        }
        else
        {
            crc = fastCrc32 (crc, in + from, to - from);
        }

        switch (stretch.coder)
        {
            case PageCoder::zeros:
                if (! closeZlib (Z_SYNC_FLUSH))
                    return false;

                zeroPiece (block, to - from);
                break;

            case PageCoder::fast:
                if (! closeZlib (Z_SYNC_FLUSH) || ! fastPiece (block, from, to, 1))
                    return false;

                break;

            case PageCoder::fastMatching:
                if (! closeZlib (Z_SYNC_FLUSH) || ! fastMatchingPieces (block, from, to))
                    return false;

                break;

            case PageCoder::stored:
                if (! zlibOpen)
                {
                    appendStored (block, in + from, to - from);
                    break;
                }

                // After zlib's stretch, zlib's own stored coding (level 0) goes on its stream.
                [[fallthrough]];

            case PageCoder::zlibMatching:
            case PageCoder::zlibHuffman:
            {
                const auto level = stretch.coder == PageCoder::stored ? 0 : block.level;
                const auto strategy = stretch.coder == PageCoder::zlibHuffman ? Z_HUFFMAN_ONLY : Z_DEFAULT_STRATEGY;

                if (zlibOpen)
                {
                    if (! switchTo (stream, block, level, strategy))
                        return false;
                }
                else
                {
                    if (! start (stream, block, from, strategy))
                        return false;

                    zlibOpen = true;
                }

                if (! feed (stream, block, from, to, Z_NO_FLUSH))
                    return false;

                break;
            }
        }
    }

    if (! closeZlib (block.last ? Z_FINISH : Z_SYNC_FLUSH))
        return false;

    // The block ended in another piece than zlib's, or is empty: an empty final block of
    // fixed codes ends the stream, after a piece that ended on a byte boundary.
    if (block.last && ! finished)
        appendFinalBlock (block);

    block.crc = crc;
    block.ok = true;
    return true;
}

//==============================================================================
DeflatePool::DeflatePool (int numWorkers)
{
    // A system that refuses more threads gets fewer workers; with none at all, blocks
    // are compressed on the submitting thread.
    try
    {
        for (int i = 0; i < numWorkers; ++i)
            threads.emplace_back ([this] { run(); });
    }
    catch (const std::system_error&) {}
}

DeflatePool::~DeflatePool()
{
    {
        const std::lock_guard<std::mutex> l (lock);
        quitting = true;
    }

    workQueued.notify_all();

    for (auto& t : threads)
        t.join();
}

void DeflatePool::submit (DeflateBlock& block)
{
    if (threads.empty())
    {
        block.ok = readAndCompress (inlineDeflater, block);
        block.done = true;
        return;
    }

    {
        const std::lock_guard<std::mutex> l (lock);
        block.done = false;
        block.ok = false;
        queue.push_back (&block);
    }

    workQueued.notify_one();
}

void DeflatePool::waitFor (DeflateBlock& block)
{
    std::unique_lock<std::mutex> l (lock);
    blockDone.wait (l, [&block] { return block.done; });
}

void DeflatePool::run()
{
    BlockDeflater deflater;

    for (;;)
    {
        DeflateBlock* block = nullptr;

        {
            std::unique_lock<std::mutex> l (lock);
            workQueued.wait (l, [this] { return quitting || ! queue.empty(); });

            // Blocks still queued at quitting are finished first, so no waiter is left hanging.
            if (queue.empty())
                return;

            block = queue.front();
            queue.pop_front();
        }

        const auto ok = readAndCompress (deflater, *block);

        {
            const std::lock_guard<std::mutex> l (lock);
            block->ok = ok;
            block->done = true;
        }

        blockDone.notify_all();
    }
}

//==============================================================================
DeflateSession::DeflateSession (int numWorkers, std::function<bool()> stop, const DeflateTuning& t)
    : tuning (t),
      layout (DeflateLayout::forWorkers (numWorkers > 0 ? numWorkers : defaultWorkerCount(), tuning)),
      shouldStop (std::move (stop))
{
    inlineBlock.tuning = tuning;
}

DeflateSession::~DeflateSession()
{
    pool.reset();
}

DeflatePool& DeflateSession::getPool()
{
    if (pool == nullptr)
        pool = std::make_unique<DeflatePool> (layout.workers);

    return *pool;
}

DeflateBlock* DeflateSession::takeBlock()
{
    if (! freeBlocks.empty())
    {
        auto* block = freeBlocks.back();
        freeBlocks.pop_back();
        return block;
    }

    if (blocks.size() >= layout.blocksInFlight)
        return nullptr;

    blocks.push_back (std::make_unique<DeflateBlock>());
    auto* block = blocks.back().get();
    block->tuning = tuning;
    block->reserveInput (layout.blockSize);

    // Enough for any block's stream, so that the buffer is never grown: deflate's bound,
    // plus the headers of stored blocks and the flushes between pieces.
    block->output.reserve (layout.blockSize + layout.blockSize / 256 + 16384);
    return block;
}

void DeflateSession::returnBlock (DeflateBlock* block)
{
    freeBlocks.push_back (block);
}

//==============================================================================
DeflatedEntry::DeflatedEntry (DeflateSession& s, LinkSafe::Reader& input, int64_t bytesToRead, int compressionLevel)
    : session (s),
      source (input),
      level (std::clamp (compressionLevel, 1, 9)),
      workersRead (session.getTuning().workersRead),
      remaining ((uint64_t) std::max<int64_t> (0, bytesToRead)),
      pipelined (remaining > session.getLayout().blockSize)
{
}

DeflatedEntry::~DeflatedEntry()
{
    if (! pipelined)
        return;

    // Workers may still be writing into blocks of an entry that was abandoned.
    for (auto* block : inFlight)
    {
        session.getPool().waitFor (*block);
        session.returnBlock (block);
    }

    if (current != nullptr)
        session.returnBlock (current);
}

bool DeflatedEntry::fail (Failure f)
{
    failure = f;
    return false;
}

bool DeflatedEntry::readBlock (DeflateBlock& block, size_t wanted)
{
    block.reserveInput (wanted);
    auto* input = block.input();
    size_t got = 0;

    while (got < wanted)
    {
        const auto n = source.read (input + got, (int) std::min<size_t> (wanted - got, 1u << 30));

        if (n <= 0)
            break;

        got += (size_t) n;
    }

    if (source.failed())
        return fail (Failure::read);

    block.inputSize = got;
    remaining -= got;

    // A short read is the file's end: it shrank since its size was taken.
    if (got < wanted || remaining == 0)
        inputDone = true;

    return true;
}

bool DeflatedEntry::takeInOrder (DeflateBlock& block)
{
    if (block.source == nullptr)
        return true;

    if (block.readFailed)
        return fail (Failure::read);

    // Its worker read the block's dictionary itself, at another moment than the block before
    // it was read: where the file changed in between, the dictionary is not the bytes before
    // the block in the stream, and the block is coded again with those. Only a file written
    // while it is exported ever gets here; comparing 32 KiB costs little beside reading a
    // block of 128 KiB to 1 MiB.
    if (block.dictionarySize != tail.size()
         || std::memcmp (block.input() - tail.size(), tail.data(), tail.size()) != 0)
    {
        std::memcpy (block.input() - tail.size(), tail.data(), tail.size());
        block.dictionarySize = tail.size();
        block.ok = session.getInlineDeflater().compress (block);
        ++blocksCodedAgain;
    }

    // A short read ended the entry: the blocks after it are left unread or unused.
    if (block.last)
        return true;

    const auto keep = std::min (block.inputSize, windowSize);
    tail.assign (block.input() + block.inputSize - keep, block.input() + block.inputSize);
    return true;
}

bool DeflatedEntry::startNextBlocks()
{
    while (! inputDone)
    {
        auto* block = session.takeBlock();

        if (block == nullptr)
            return true;

        if (session.stopRequested())
        {
            session.returnBlock (block);
            return fail (Failure::stopped);
        }

        const auto wanted = (size_t) std::min<uint64_t> (remaining, session.getLayout().blockSize);
        block->readFailed = false;

        if (workersRead)
        {
            // The worker reads it; what it reads is checked as it is taken (takeInOrder).
            block->source = &source;
            block->offset = nextOffset;
            block->wanted = wanted;
            block->dictionarySize = (size_t) std::min<uint64_t> (nextOffset, windowSize);
            block->inputSize = 0;
            nextOffset += wanted;
            remaining -= wanted;
            inputDone = remaining == 0;
        }
        else
        {
            block->source = nullptr;

            if (! readBlock (*block, wanted))
            {
                session.returnBlock (block);
                return false;
            }

            block->dictionarySize = tail.size();

            if (! tail.empty())
                std::memcpy (block->input() - tail.size(), tail.data(), tail.size());

            // Every block but the last is full, and a full block is longer than the window.
            const auto keep = std::min (block->inputSize, windowSize);
            tail.assign (block->input() + block->inputSize - keep, block->input() + block->inputSize);
        }

        block->level = level;
        block->last = inputDone;
        session.getPool().submit (*block);
        inFlight.push_back (block);
    }

    return true;
}

int64_t DeflatedEntry::read (void* destination, size_t size)
{
    if (failure != Failure::none)
        return -1;

    auto* out = static_cast<uint8_t*> (destination);
    size_t copied = 0;

    while (copied < size)
    {
        if (current != nullptr && currentPosition < current->outputSize)
        {
            const auto n = std::min (size - copied, current->outputSize - currentPosition);
            std::memcpy (out + copied, current->output.data() + currentPosition, n);
            copied += n;
            currentPosition += n;
            continue;
        }

        if (current != nullptr)
        {
            outputDone = current->last;

            if (pipelined)
                session.returnBlock (current);

            current = nullptr;
        }

        if (outputDone)
            break;

        if (pipelined)
        {
            if (! startNextBlocks())
                return -1;

            if (inFlight.empty())
            {
                fail (Failure::compress);
                return -1;
            }

            current = inFlight.front();
            inFlight.pop_front();
            session.getPool().waitFor (*current);

            if (! takeInOrder (*current))
                return -1;
        }
        else
        {
            // A small entry gains nothing from the workers: compress it here, in one go.
            if (session.stopRequested())
            {
                fail (Failure::stopped);
                return -1;
            }

            auto& block = session.getInlineBlock();

            if (! readBlock (block, (size_t) remaining))
                return -1;

            block.level = level;
            block.dictionarySize = 0;
            block.last = true;
            session.getInlineDeflater().compress (block);
            current = &block;
        }

        currentPosition = 0;

        if (! current->ok)
        {
            fail (Failure::compress);
            return -1;
        }

        crc = crc32_combine (crc, current->crc, (z_off_t) current->inputSize);
        bytesRead += current->inputSize;
        compressedSize += current->outputSize;
        stats += current->stats;
    }

    return (int64_t) copied;
}

} // namespace zipengine

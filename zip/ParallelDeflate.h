#pragma once

#include <juce_core/juce_core.h>

#include "platform/LinkSafeFiles.h"
#include "zip/DeflatePlan.h"
#include <zlib.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zipengine
{

/** The sizes that the parallel deflate works with for a given number of workers.
    Blocks shrink as workers grow so that every worker has work queued while the
    memory of all blocks in flight stays within the tuning's budget.
*/
struct DeflateLayout
{
    static DeflateLayout forWorkers (int numWorkers, const DeflateTuning& tuning = {});

    int workers = 1;
    size_t blockSize = 1 << 20;   // input bytes per block; entries up to this size are deflated inline
    size_t blocksInFlight = 4;    // read, queued or being compressed, per archive
};

/** The number of worker threads used when the caller asks for none in particular. */
int defaultWorkerCount();

//==============================================================================
/** One block of an entry: the 32 KiB before it as dictionary followed by its input, and
    once compressed, its piece of the entry's raw deflate stream and the CRC-32 of its input.
*/
struct DeflateBlock
{
    static constexpr size_t windowSize = 32768;   // deflate looks back at most this far

    std::vector<uint8_t> buffer;   // windowSize bytes for the dictionary, then the input
    std::vector<uint8_t> output;
    size_t inputSize = 0, dictionarySize = 0, outputSize = 0;
    uLong crc = 0;
    int level = 1;
    bool last = false;
    DeflateTuning tuning;
    DeflateStats stats;

    uint8_t* input() noexcept              { return buffer.data() + windowSize; }
    void reserveInput (size_t size);

    // Set when the worker reads the block itself: the wanted bytes at offset, and the
    // dictionarySize bytes before them as its dictionary. A short read makes it the last.
    LinkSafe::Reader* source = nullptr;
    uint64_t offset = 0;
    size_t wanted = 0;
    bool readFailed = false;

    // Written by the worker, read by the consumer after waiting on the pool.
    bool ok = false;
    bool done = true;
};

/** Reusable raw-deflate streams that compress one block at a time. */
class BlockDeflater final
{
public:
    BlockDeflater();
    ~BlockDeflater();

    /** Compresses the block's input after its dictionary: plans the block (planBlock) and
        carries the plan out, a piece of the stream for each stretch. A block that is not
        the last ends with a sync flush, so that the pieces of an entry join into one stream.
    */
    bool compress (DeflateBlock& block);

private:
    struct Stream
    {
        z_stream z {};
        int level = -1;                          // as initialised; -1 before
        int current = -1, strategy = Z_DEFAULT_STRATEGY;   // as last set
    };

    struct FastStream;

    bool start (Stream& stream, const DeflateBlock& block, size_t at, int strategy);
    bool feed (Stream& stream, DeflateBlock& block, size_t from, size_t to, int flush);
    bool switchTo (Stream& stream, DeflateBlock& block, int level, int strategy);
    bool fastPiece (DeflateBlock& block, size_t from, size_t to, int isalLevel);
    bool fastMatchingPieces (DeflateBlock& block, size_t from, size_t to);
    void zeroPiece (DeflateBlock& block, size_t size);

    Stream matching;
    std::unique_ptr<FastStream> fast;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BlockDeflater)
};

//==============================================================================
/** Worker threads that compress submitted blocks in any order. */
class DeflatePool final
{
public:
    explicit DeflatePool (int numWorkers);
    ~DeflatePool();

    void submit (DeflateBlock& block);

    /** Blocks until the worker that took this block has finished it. */
    void waitFor (DeflateBlock& block);

private:
    void run();

    std::mutex lock;
    std::condition_variable workQueued, blockDone;
    std::deque<DeflateBlock*> queue;
    bool quitting = false;
    std::vector<std::thread> threads;
    BlockDeflater inlineDeflater;   // only when no thread could be started

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeflatePool)
};

//==============================================================================
/** What all entries of one archive share while it is written: the pool (started for
    the first entry that needs it), the block buffers, the inline deflater and the
    stop request.
*/
class DeflateSession final
{
public:
    DeflateSession (int numWorkers, std::function<bool()> shouldStop, const DeflateTuning& tuning = {});
    ~DeflateSession();

    const DeflateLayout& getLayout() const noexcept    { return layout; }
    const DeflateTuning& getTuning() const noexcept    { return tuning; }
    bool stopRequested() const                         { return shouldStop != nullptr && shouldStop(); }

    DeflatePool& getPool();
    DeflateBlock* takeBlock();
    void returnBlock (DeflateBlock* block);

    DeflateBlock& getInlineBlock() noexcept            { return inlineBlock; }
    BlockDeflater& getInlineDeflater() noexcept        { return inlineDeflater; }

private:
    DeflateTuning tuning;
    DeflateLayout layout;
    std::function<bool()> shouldStop;
    std::vector<std::unique_ptr<DeflateBlock>> blocks;
    std::vector<DeflateBlock*> freeBlocks;
    DeflateBlock inlineBlock;
    BlockDeflater inlineDeflater;
    std::unique_ptr<DeflatePool> pool;   // last, so that its threads stop before the blocks go

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeflateSession)
};

//==============================================================================
/** Reads up to a given number of bytes from a source and hands out their raw deflate
    stream piece by piece. A source larger than one block is cut into blocks that the
    pool reads and compresses in parallel, each worker reading its own block and the 32 KiB
    before it at their offset (DeflateTuning::workersRead; else this thread reads them in
    order); a smaller one is read and compressed inline. Reading stops at the size given or
    at the source's end, whichever comes first, so a file that grows or shrinks meanwhile is
    stored as the bytes that were read: the first short read ends the entry, and a block
    whose dictionary differs from the end of the block before it, as that block was read,
    is coded again with that end, so that the stream always inflates to the bytes read.
*/
class DeflatedEntry final
{
public:
    enum class Failure { none, read, stopped, compress };

    DeflatedEntry (DeflateSession& session, LinkSafe::Reader& source, int64_t bytesToRead, int level);
    ~DeflatedEntry();

    /** Copies up to size bytes of the stream; 0 at its end, -1 on failure. */
    int64_t read (void* destination, size_t size);

    Failure getFailure() const noexcept          { return failure; }
    uint32_t getCrc() const noexcept             { return (uint32_t) crc; }
    uint64_t getBytesRead() const noexcept       { return bytesRead; }
    uint64_t getCompressedSize() const noexcept  { return compressedSize; }

    /** How the bytes handed out so far were coded. */
    const DeflateStats& getStats() const noexcept  { return stats; }

    /** Blocks whose dictionary, read by their worker, differed from the end of the block
        before (the file changed in between), and which were coded again.
    */
    int getBlocksCodedAgain() const noexcept       { return blocksCodedAgain; }

private:
    bool readBlock (DeflateBlock& block, size_t wanted);
    bool startNextBlocks();
    bool takeInOrder (DeflateBlock& block);
    bool fail (Failure f);

    DeflateSession& session;
    LinkSafe::Reader& source;
    const int level;
    const bool workersRead;
    uint64_t remaining, nextOffset = 0;
    bool inputDone = false, outputDone = false, pipelined = false;

    std::deque<DeflateBlock*> inFlight;
    DeflateBlock* current = nullptr;
    size_t currentPosition = 0;
    std::vector<uint8_t> tail;   // the last 32 KiB read or taken: the next block's dictionary

    uLong crc = 0;
    uint64_t bytesRead = 0, compressedSize = 0;
    DeflateStats stats;
    int blocksCodedAgain = 0;
    Failure failure = Failure::none;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeflatedEntry)
};

} // namespace zipengine

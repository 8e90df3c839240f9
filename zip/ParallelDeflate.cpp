#include "ParallelDeflate.h"

#include <algorithm>
#include <cstring>
#include <system_error>

namespace zipengine
{

namespace
{
    // Deflate looks back at most this far, so a block needs no more of what came before it.
    constexpr size_t windowSize = 32768;

    // What the input and output buffers of all blocks in flight may take together.
    constexpr size_t blockMemoryBudget = 32u << 20;

    constexpr size_t smallestBlock = 128u << 10;
    constexpr size_t largestBlock = 1u << 20;
    constexpr int mostWorkers = 64;
}

DeflateLayout DeflateLayout::forWorkers (int numWorkers)
{
    DeflateLayout layout;
    layout.workers = std::clamp (numWorkers, 1, mostWorkers);

    // Two blocks per worker keep every worker busy while the writer drains finished ones
    // in order; the extra two are the one being written out and the one being read.
    layout.blocksInFlight = (size_t) layout.workers * 2 + 2;

    // Each block holds its input and about as much output.
    const auto perBlock = blockMemoryBudget / (layout.blocksInFlight * 2);
    size_t size = largestBlock;

    while (size > smallestBlock && size > perBlock)
        size /= 2;

    layout.blockSize = size;
    return layout;
}

int defaultWorkerCount()
{
    return (int) std::max (1u, std::thread::hardware_concurrency());
}

//==============================================================================
BlockDeflater::~BlockDeflater()
{
    if (streamLevel >= 0)
        deflateEnd (&stream);
}

bool BlockDeflater::compress (DeflateBlock& block)
{
    block.ok = false;

    if (streamLevel != block.level)
    {
        if (streamLevel >= 0)
            deflateEnd (&stream);

        stream = {};
        streamLevel = -1;

        // Negative window bits: a raw deflate stream, as a zip entry holds it.
        if (deflateInit2 (&stream, block.level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            return false;

        streamLevel = block.level;
    }
    else if (deflateReset (&stream) != Z_OK)
    {
        return false;
    }

    if (block.dictionarySize > 0
         && deflateSetDictionary (&stream, block.dictionary.data(), (uInt) block.dictionarySize) != Z_OK)
        return false;

    // The bound covers the data; the sync flush marker and the final block need a few bytes more.
    const auto bound = (size_t) deflateBound (&stream, (uLong) block.inputSize) + 64;

    if (block.output.size() < bound)
        block.output.resize (bound);

    stream.next_in = block.input.data();
    stream.avail_in = (uInt) block.inputSize;

    const auto flush = block.last ? Z_FINISH : Z_SYNC_FLUSH;
    size_t used = 0;

    for (;;)
    {
        stream.next_out = block.output.data() + used;
        stream.avail_out = (uInt) (block.output.size() - used);

        const auto result = deflate (&stream, flush);
        used = block.output.size() - stream.avail_out;

        if (result == Z_STREAM_ERROR)
            return false;

        // A flush is complete once deflate returns with output space left over.
        const auto complete = block.last ? result == Z_STREAM_END
                                         : (stream.avail_in == 0 && stream.avail_out > 0);
        if (complete)
            break;

        block.output.resize (block.output.size() + 65536);
    }

    block.outputSize = used;
    block.crc = crc32 (0, block.input.data(), (uInt) block.inputSize);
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
        block.ok = inlineDeflater.compress (block);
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

        const auto ok = deflater.compress (*block);

        {
            const std::lock_guard<std::mutex> l (lock);
            block->ok = ok;
            block->done = true;
        }

        blockDone.notify_all();
    }
}

//==============================================================================
DeflateSession::DeflateSession (int numWorkers, std::function<bool()> stop)
    : layout (DeflateLayout::forWorkers (numWorkers > 0 ? numWorkers : defaultWorkerCount())),
      shouldStop (std::move (stop))
{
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
    block->input.resize (layout.blockSize);
    block->dictionary.resize (windowSize);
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
    if (block.input.size() < wanted)
        block.input.resize (wanted);

    size_t got = 0;

    while (got < wanted)
    {
        const auto n = source.read (block.input.data() + got, (int) std::min<size_t> (wanted - got, 1u << 30));

        if (n <= 0)
            break;

        got += (size_t) n;
    }

    if (source.failed())
        return fail (Failure::read);

    block.inputSize = got;
    bytesRead += got;
    remaining -= got;

    // A short read is the file's end: it shrank since its size was taken.
    if (got < wanted || remaining == 0)
        inputDone = true;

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

        if (! readBlock (*block, (size_t) std::min<uint64_t> (remaining, session.getLayout().blockSize)))
        {
            session.returnBlock (block);
            return false;
        }

        block->dictionarySize = tail.size();

        if (! tail.empty())
            std::memcpy (block->dictionary.data(), tail.data(), tail.size());

        // Every block but the last is full, and a full block is longer than the window.
        const auto keep = std::min (block->inputSize, windowSize);
        tail.assign (block->input.data() + block->inputSize - keep, block->input.data() + block->inputSize);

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
        compressedSize += current->outputSize;
    }

    return (int64_t) copied;
}

} // namespace zipengine

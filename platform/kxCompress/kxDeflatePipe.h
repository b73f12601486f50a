#pragma once
// A deflate that runs beside the writer of its input: the plain bytes written to the pipe are cut into
// blocks, which a thread of the pipe's own compresses while the writer goes on producing. The stream is
// deflateBuffer's at the same format, level and output step, byte for byte: the blocks go to the same
// compressor (deflate with Z_NO_FLUSH, then Z_FINISH), and deflate's output does not depend on how its
// input is cut. A threaded Zlib stream (but at level 0) is deflated raw: the pipe writes zlib's header
// and sums the Adler-32 of the blocks as it hands them on, which takes that sum off the compressing
// thread.
//
// Blocked, a Zlib stream of more than one block is made of pieces deflated apart, on up to a given
// number of threads of the pipe's own: each block is deflated raw, primed with the 32 KiB of input
// before it, and ends with a sync flush (the last one with the end of the stream); the pieces follow
// zlib's header in block order and the Adler-32 of the input closes the stream. Any inflate reads it
// as one zlib stream, a little longer than deflateBuffer's; its bytes depend on the input and the
// block size only, never on the thread count or on timing. The writer waits while four blocks per
// thread, and one more, are handed on and not yet compressed; the pieces are kept until finish.
//
// An input of one block starts no thread: finish compresses it on the calling thread, blocked or not.
// The pipe is used by one thread (writeBytes, then finish or abandon); its compressing threads only
// read the blocks handed to them and never touch the sink.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/kxIoDevice.h"
#include "kxCompress/kxCompressBuffer.h"

namespace kx {
namespace compress {

class kxDeflatePipe : public kxIoDevice {
public:
    static constexpr size_t kDefaultBlockBytes = 1 << 20;

    // level as deflateBuffer's; outputStep: the compressor's output step (0: 256 KiB); blockBytes: the
    // input block (at least 1); blockedThreads: 0 for deflateBuffer's stream, else (Zlib only) the
    // blocked stream on that many threads (at most kMaxBlockedThreads).
    kxDeflatePipe(ZlibFormat format, int level, size_t outputStep, size_t blockBytes = kDefaultBlockBytes,
                  int blockedThreads = 0);
    static constexpr int kMaxBlockedThreads = 64;
    // Abandons a compression still running.
    ~kxDeflatePipe() override;

    // Takes every byte (kept in memory until compressed; blocked, the plain bytes of a bounded number
    // of blocks); none after finish or abandon.
    size_t writeBytes(const char* data, size_t size) override;
    size_t readBytes(char* data, size_t size) override;
    bool atEnd() const override { return true; }

    // Plain bytes taken so far.
    uint64_t getInputBytes() const { return mInputBytes; }

    enum class Outcome { Done, CompressionFailed, SinkFailed };
    // Ends the input and writes the stream to sink as it comes out of the compressor; a null sink takes
    // nothing. The compression always runs to its end, so that its failure wins over the sink's:
    // CompressionFailed with error set to the compressor's text, else SinkFailed when the sink took
    // fewer bytes than given (it is given no more after that; its own error tells why). Once only.
    Outcome finish(kxIoDevice* sink, std::string& error);
    // Compressed bytes the sink took.
    uint64_t getOutputBytes() const { return mOutputBytes; }

    // Stops the compression and drops the input.
    void abandon();

private:
    struct Shared;
    struct Blocked;
    // Hands the current block to the compressing thread, started at the first one.
    void handOn();
    // Blocked: hands the current block to the compressing threads, started one per block up to their
    // count; waits while the bound of blocks in flight is reached. last: the final block.
    void handOnBlocked(bool last);
    Outcome finishBlocked(kxIoDevice* sink, std::string& error);
    bool blocked() const { return mBlockedThreads > 0 && mFormat == ZlibFormat::Zlib; }
    // A threaded Zlib stream: deflated raw, its header and Adler-32 (mAdler) added by the pipe. Not at
    // level 0, whose stored blocks are cut by the output space, which zlib's own header takes from.
    bool wrapsHere() const { return mFormat == ZlibFormat::Zlib && mLevel != 0; }

    ZlibFormat mFormat;                 // stream wrapper
    int mLevel;                         // zlib level
    size_t mOutputStep;                 // compressor's output step
    size_t mBlockBytes;                 // size of a full block
    int mBlockedThreads;                // 0: one stream; else the threads of the blocked stream
    std::unique_ptr<char[]> mBlock;     // block being filled, null before the first byte
    size_t mBlockFill = 0;              // bytes in mBlock
    uint64_t mInputBytes = 0;           // bytes taken
    uint64_t mOutputBytes = 0;          // bytes the sink took
    uint32_t mAdler = 1;                // Adler-32 of the blocks handed on
    bool mClosed = false;               // finish or abandon was called
    std::unique_ptr<Shared> mShared;    // the compressing thread and its queues, once started
    std::unique_ptr<Blocked> mBlocked;  // blocked: the compressing threads and the pieces, once started
    std::string mTail;                  // blocked: the last 32 KiB of the block handed on last
};

}  // namespace compress
}  // namespace kx

/*
 * Streams bytes between a caller and a borrowed target device through zlib, compressing on write
 * and decompressing on read, and also deflates separate pieces of one raw stream in memory. A
 * delegation sets up the z_stream and remembers the target, moves data with writeBytes or
 * readBytes, and ends with endDelegation, which writes the stream's tail or checks the unread
 * rest. Between calls the z_stream points into the device's own block, so the two must change
 * together. An error recorded on the device stops further coding, but ending still frees the zlib
 * state.
 */
#include "kxZlibDevices.h"

#include <algorithm>
#include <climits>
#include <string>

namespace kx {
namespace compress {
namespace impl {

namespace {
constexpr size_t kDefaultBufferSize = 256 * 1024;
// zlib counts in uInt.
constexpr size_t kMaxChunk = UINT_MAX / 2;
// windowBits of zlib for each wrapper around deflate.
int windowBits(ZlibFormat format) {
    // zlib reads the wrapper from the same number as the window size, 15 for 32 KiB: adding 16
    // gives 31 for gzip, a negative value means no wrapper, and plain 15 means the zlib header and
    // trailer. Both directions use these values, so a decompressor does not detect another format
    // than its own.
    switch (format) {
        case ZlibFormat::Gzip:
            return 15 + 16;
        case ZlibFormat::RawDeflate:
            return -15;
        case ZlibFormat::Zlib:
            break;
    }
    return 15;
}

// Zero asks for the default of 262144 bytes; the upper limit keeps the block's starting length
// within the uInt of avail_in and avail_out.
size_t bufferSizeOrDefault(size_t size) { return std::min(size == 0 ? kDefaultBufferSize : size, kMaxChunk); }

std::string zlibText(const z_stream& stream, int code) {
    // zlib can leave msg null, for example when memory runs out; the text is then "zlib error -4".
    if (stream.msg != nullptr) {
        return stream.msg;
    }
    return std::string("zlib error ") + std::to_string(code);
}

// -5 becomes -1, zlib's default, and 42 becomes 9.
int clampedLevel(int level) { return level < -1 ? -1 : std::min(level, 9); }
}  // namespace

// ---- compressor

kxZlibCompressor::kxZlibCompressor(ZlibFormat format, int level, size_t bufferSize)
    : kxIoDeviceDelegable(Write),
      mFormat(format),
      mLevel(clampedLevel(level)),
      mOutput(bufferSizeOrDefault(bufferSize)) {}

// Does not finish the stream: bytes still in the output block are dropped unless endDelegation ran
// first.
kxZlibCompressor::~kxZlibCompressor() { release(); }

// May run twice, as when the destructor follows endDelegation: the flag pairs one deflateEnd with
// each successful init.
void kxZlibCompressor::release() {
    if (mStreamReady) {
        deflateEnd(&mStream);
        mStreamReady = false;
    }
    mTarget = nullptr;
}

bool kxZlibCompressor::beginDelegation(kxIoDevice* target, DataWay way) {
    if (!checkBegin(mTarget != nullptr, target, way == Write, "compression", "a compressor only writes"))
        return false;
    // Clearing the struct also nulls the allocator pointers, which deflateInit2 reads and replaces
    // with zlib's own.
    mStream = z_stream{};
    const int rc = deflateInit2(&mStream, mLevel, Z_DEFLATED, windowBits(mFormat), 8, Z_DEFAULT_STRATEGY);
    if (rc != Z_OK) {
        setDeviceError("Fail to begin compression: " + zlibText(mStream, rc));
        return false;
    }
    // Set only once the init succeeded: a failed begin leaves no target, so isDelegating stays
    // false.
    mStreamReady = true;
    mTarget = target;
    mCompressedBytes = 0;
    mUncompressedBytes = 0;
    mStream.next_out = mOutput.data();
    mStream.avail_out = static_cast<uInt>(mOutput.size());
    return true;
}

bool kxZlibCompressor::flushOutput() {
    // avail_out counts the free bytes at the block's end: with 262144 bytes and 262000 free, 144
    // are pending.
    const size_t pending = mOutput.size() - mStream.avail_out;
    if (pending > 0) {
        if (mTarget->writeBytes(reinterpret_cast<const char*>(mOutput.data()), pending) != pending) {
            setDeviceError("Fail to write compressed data : " + mTarget->getDeviceErrorMsg());
            return false;
        }
        mCompressedBytes += pending;
    }
    mStream.next_out = mOutput.data();
    mStream.avail_out = static_cast<uInt>(mOutput.size());
    return true;
}

// Call only with the block full, as pump does: its old size is then the number of compressed
// bytes, which stay in front while deflate goes on behind them. next_out is taken from data()
// again because a pointer into the block may not survive its growth.
bool kxZlibCompressor::growOutput() {
    const size_t used = mOutput.size();
    if (!mOutput.grow(used)) return false;
    mStream.next_out = mOutput.data() + used;
    mStream.avail_out = static_cast<uInt>(mOutput.size() - used);
    return true;
}

bool kxZlibCompressor::pump(int flush) {
    for (;;) {
        const int rc = deflate(&mStream, flush);
        if (rc == Z_STREAM_ERROR) {
            setDeviceError("Fail to compress: " + zlibText(mStream, rc));
            return false;
        }
        if (rc == Z_STREAM_END) {
            return flushOutput();
        }
        // deflate may hold more output when the block is full, so it is called again. Growing is
        // tried first and the target written only when that fails, which makes for fewer, larger
        // writes.
        if (mStream.avail_out == 0) {
            if (!growOutput() && !flushOutput()) return false;
            continue;
        }
        // Output space left: deflate has taken all input (and, when finishing, is not done only when
        // it ran out of space, handled above).
        if (flush == Z_NO_FLUSH || rc == Z_BUF_ERROR) {
            return true;
        }
    }
}

size_t kxZlibCompressor::writeBytes(const char* data, size_t size) {
    if (!checkRunning(mTarget != nullptr, "compress")) return 0;
    if (!good()) {
        return 0;
    }
    size_t done = 0;
    while (done < size) {
        const size_t chunk = std::min(size - done, kMaxChunk);
        mStream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data + done));
        mStream.avail_in = static_cast<uInt>(chunk);
        // On failure the result is what deflate took: of 1000 bytes with 300 left in avail_in,
        // 700. Those bytes need not have reached the target.
        if (!pump(Z_NO_FLUSH)) {
            mUncompressedBytes += done + (chunk - mStream.avail_in);
            return done + (chunk - mStream.avail_in);
        }
        done += chunk;
    }
    mUncompressedBytes += done;
    return done;
}

size_t kxZlibCompressor::readBytes(char*, size_t) {
    setDeviceError("readBytes is not supported");
    return 0;
}

bool kxZlibCompressor::endDelegation() {
    if (!checkRunning(mTarget != nullptr, "end compression")) return false;
    bool ok = good();
    // After an earlier error no stream end is written, but the state is released all the same, so
    // that the old target does not block a new beginDelegation.
    if (ok) {
        mStream.next_in = nullptr;
        mStream.avail_in = 0;
        ok = pump(Z_FINISH);
    }
    release();
    return ok && good();
}

// deflate.c's header: window bits 15, the level's flags, no dictionary, then the check bits.
void zlibStreamHeader(int level, unsigned char header[2]) {
    const int clamped = clampedLevel(level);
    const int effective = clamped == Z_DEFAULT_COMPRESSION ? 6 : clamped;
    const unsigned flags = effective < 2 ? 0 : effective < 6 ? 1 : effective == 6 ? 2 : 3;
    // For level 6 or -1, method 8 and window code 7 make 0x78, and flags 2 give 0x7880, or 30848.
    // Its remainder by 31 is 3, so 28 is added and the header is 78 9c; a reader checks that the
    // value divides by 31.
    unsigned value = (Z_DEFLATED + ((15 - 8) << 4)) << 8 | flags << 6;
    value += 31 - value % 31;
    header[0] = static_cast<unsigned char>(value >> 8);
    header[1] = static_cast<unsigned char>(value & 0xff);
}

uint32_t adler32Update(uint32_t adler, const char* data, size_t size) {
    return static_cast<uint32_t>(adler32_z(adler, reinterpret_cast<const Bytef*>(data), size));
}

uint32_t adler32Join(uint32_t first, uint32_t second, uint64_t secondBytes) {
    return static_cast<uint32_t>(adler32_combine(first, second, static_cast<z_off_t>(secondBytes)));
}

kxRawBlockDeflater::~kxRawBlockDeflater() {
    if (mStreamReady) deflateEnd(&mStream);
}

bool kxRawBlockDeflater::deflatePiece(const char* dictionary, size_t dictionarySize, const char* data,
                                      size_t size, bool last, std::string& out, std::string& error) {
    int rc = Z_OK;
    if (!mStreamReady) {
        mStream = z_stream{};
        rc = deflateInit2(&mStream, clampedLevel(mLevel), Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        mStreamReady = rc == Z_OK;
    } else {
        // The reset keeps the memory and level but forgets the history, so a piece does not depend
        // on those made before it.
        rc = deflateReset(&mStream);
    }
    const size_t window = size_t(1) << 15;
    if (rc == Z_OK && dictionarySize > 0) {
        // Matches reach back one window at most, so the tail is what counts: of 40000 bytes the
        // last 32768 are set, from offset 7232. This must come after the reset and before the
        // first deflate.
        const size_t kept = std::min(dictionarySize, window);
        rc =
            deflateSetDictionary(&mStream, reinterpret_cast<const Bytef*>(dictionary + dictionarySize - kept),
                                 static_cast<uInt>(kept));
    }
    if (rc != Z_OK || size > kMaxChunk) {
        error = "Fail to compress: " + (rc != Z_OK ? zlibText(mStream, rc) : std::string("block too large"));
        return false;
    }
    // A sync flush adds an empty stored block (5 bytes) to deflateBound's count; more space is added
    // when deflate asks for it, so that the piece never depends on anything but its input.
    mOutput.resize(deflateBound(&mStream, static_cast<uLong>(size)) + 16);
    mStream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    mStream.avail_in = static_cast<uInt>(size);
    mStream.next_out = mOutput.data();
    mStream.avail_out = static_cast<uInt>(mOutput.size());
    const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
    for (;;) {
        rc = deflate(&mStream, flush);
        if (rc == Z_STREAM_ERROR) {
            error = "Fail to compress: " + zlibText(mStream, rc);
            return false;
        }
        // A sync flush is complete only when room is left over: a block filled to its last byte
        // may mean that flushed bytes still wait inside deflate.
        if (last ? rc == Z_STREAM_END : mStream.avail_in == 0 && mStream.avail_out > 0) break;
        if (mStream.avail_out > 0) {
            error = "Fail to compress: " + zlibText(mStream, rc);
            return false;
        }
        // The bytes made stay in front and next_out is computed anew, since resize may move them:
        // a full block of 1000 goes on at offset 1000 with 1000 free.
        const size_t made = mOutput.size();
        mOutput.resize(2 * made);
        mStream.next_out = mOutput.data() + made;
        mStream.avail_out = static_cast<uInt>(mOutput.size() - made);
    }
    out.assign(reinterpret_cast<const char*>(mOutput.data()), mOutput.size() - mStream.avail_out);
    return true;
}

// ---- decompressor

kxZlibDecompressor::kxZlibDecompressor(ZlibFormat format, size_t bufferSize)
    : kxIoDeviceDelegable(Read), mFormat(format), mInput(bufferSizeOrDefault(bufferSize)) {}

kxZlibDecompressor::~kxZlibDecompressor() { release(); }

void kxZlibDecompressor::release() {
    if (mStreamReady) {
        inflateEnd(&mStream);
        mStreamReady = false;
    }
    mTarget = nullptr;
}

bool kxZlibDecompressor::beginDelegation(kxIoDevice* target, DataWay way) {
    if (!checkBegin(mTarget != nullptr, target, way == Read, "decompression", "a decompressor only reads"))
        return false;
    mStream = z_stream{};
    const int rc = inflateInit2(&mStream, windowBits(mFormat));
    if (rc != Z_OK) {
        setDeviceError("Fail to begin decompression: " + zlibText(mStream, rc));
        return false;
    }
    mStreamReady = true;
    mTarget = target;
    mMemberEnded = false;
    mMemberCount = 0;
    mFinished = false;
    mHasData = false;
    mCompressedBytes = mUncompressedBytes = 0;
    return true;
}

bool kxZlibDecompressor::refill() {
    if (mTarget->atEnd() || !mTarget->good()) {
        return false;
    }
    const size_t got = mInput.fill(*mTarget);
    // The cause is left on the target, because readBytes looks at the target's state to tell a
    // failed read from a plain end of data.
    if (got == 0) {
        if (!mTarget->good()) {
            return false;
        }
        if (!mTarget->atEnd()) {
            // Neither data nor end nor error: stop instead of asking forever.
            mTarget->setDeviceError("Source device read returned no data");
        }
        return false;
    }
    mStream.next_in = mInput.data();
    mStream.avail_in = static_cast<uInt>(got);
    return true;
}

size_t kxZlibDecompressor::readBytes(char* data, size_t size) {
    if (!checkRunning(mTarget != nullptr, "decompress")) return 0;
    if (!good() || mFinished) {
        return 0;
    }
    size_t done = 0;
    while (done < size && !mFinished) {
        if (mStream.avail_in == 0 && !refill()) {
            if (!mTarget->good()) {
                setDeviceError("Fail to read compressed data : " + mTarget->getDeviceErrorMsg());
            } else if (!mMemberEnded || !mHasData) {
                setDeviceError(mFormat == ZlibFormat::Gzip ? "Fail to decompress: truncated gzip stream"
                               : mFormat == ZlibFormat::Zlib
                                   ? "Fail to decompress: truncated zlib stream"
                                   : "Fail to decompress: truncated deflate stream");
            } else {
                // Reached only when a member ended and the target has no more. Empty input ends no
                // member and is reported as truncated.
                mFinished = true;
            }
            break;
        }
        if (mMemberEnded) {
            // Bytes after a complete stream: the next member of a multi-member gzip file, anything
            // else is refused.
            if (mFormat != ZlibFormat::Gzip) {
                setDeviceError("Fail to decompress: data after the end of the compressed stream");
                break;
            }
            // next_in and avail_in stay as they are: the next member's first bytes are already in
            // the block.
            inflateReset(&mStream);
            mMemberEnded = false;
        }
        // Inflate fills at most one byte past the bound, which is then refused.
        const size_t chunk = boundedRoom(std::min(size - done, kMaxChunk));
        mStream.next_out = reinterpret_cast<Bytef*>(data + done);
        mStream.avail_out = static_cast<uInt>(chunk);
        mHasData = true;
        const int rc = inflate(&mStream, Z_NO_FLUSH);
        const size_t produced = chunk - mStream.avail_out;
        done += produced;
        mUncompressedBytes += produced;
        if (pastBound()) {
            setDeviceError(boundError());
            --done;  // the byte past the bound is not handed out
            break;
        }
        if (rc == Z_STREAM_END) {
            mMemberEnded = true;
            ++mMemberCount;
        } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
            // Z_BUF_ERROR only says that this call could make no progress, so it does not end the
            // read.
            setDeviceError("Fail to decompress: " + zlibText(mStream, rc) +
                           (mMemberCount > 0 ? " (after a complete gzip member)" : ""));
            break;
        }
    }
    return done;
}

size_t kxZlibDecompressor::writeBytes(const char*, size_t) {
    setDeviceError("Write is not supported");
    return 0;
}

// An error counts as the end, so that a loop reading until atEnd stops; the caller has to ask for
// the error itself.
bool kxZlibDecompressor::atEnd() const { return mFinished || hasDeviceError() || mTarget == nullptr; }

bool kxZlibDecompressor::endDelegation() {
    if (!checkRunning(mTarget != nullptr, "end decompression")) return false;
    // A reader may stop before the end: the rest must still form complete members.
    char scratch[4096];
    // A turn fills scratch, finishes or records an error, so the loop cannot spin. The drained
    // bytes count towards mUncompressedBytes and the bound as well.
    while (good() && !mFinished) {
        readBytes(scratch, sizeof(scratch));
    }
    release();
    return good();
}

}  // namespace impl
}  // namespace compress

}  // namespace kx

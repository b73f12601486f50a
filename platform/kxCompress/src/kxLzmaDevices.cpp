/*
 * Compresses to and decompresses from the xz format with liblzma, and passes bytes through
 * unchanged in the raw filter. Each filter borrows a target between beginDelegation and
 * endDelegation; a set mTarget is what marks a delegation as running. The compressor gathers
 * output in a block that goes to the target when it can grow no more or the stream ends, so
 * endDelegation is needed for a complete stream. The decompressor pulls input from the target as
 * the caller reads, and its endDelegation checks whatever the caller left unread.
 */
#include "kxLzmaDevices.h"

#include <algorithm>
#include <string>

namespace kx {
namespace impl {

namespace {
constexpr size_t kDefaultBufferSize = 256 * 1024;
// Decoder memory: enough for every preset (preset 9 needs 65 MiB), refused beyond.
constexpr uint64_t kDecoderMemoryLimit = 128ull * 1024 * 1024;

// Zero stands for the default, so 0 gives 262144 bytes, while a size such as 1000 is kept as it
// is.
size_t bufferSizeOrDefault(size_t size) { return size == 0 ? kDefaultBufferSize : size; }

// Gives the reason that callers append to their own "Fail to ..." text. A code without a case
// keeps its number: LZMA_PROG_ERROR reads "liblzma error 11".
std::string lzmaText(lzma_ret code) {
    switch (code) {
        case LZMA_MEM_ERROR:
            return "out of memory";
        case LZMA_MEMLIMIT_ERROR:
            return "stream needs more than " + std::to_string(kDecoderMemoryLimit) +
                   " bytes of decoder memory";
        case LZMA_FORMAT_ERROR:
            return "not an xz stream";
        case LZMA_OPTIONS_ERROR:
            return "unsupported stream options";
        case LZMA_DATA_ERROR:
            return "corrupt data";
        case LZMA_BUF_ERROR:
            return "truncated xz stream";
        case LZMA_UNSUPPORTED_CHECK:
            return "unsupported integrity check";
        default:
            return "liblzma error " + std::to_string(static_cast<int>(code));
    }
}
}  // namespace

// ---- compressor

kxLzmaCompressor::kxLzmaCompressor(int preset, size_t bufferSize)
    : kxIoDeviceDelegable(Write),
      mPreset(preset < 0 ? 6u : static_cast<uint32_t>(std::min(preset, 9))),
      mOutput(bufferSizeOrDefault(bufferSize)),
      mStream(LZMA_STREAM_INIT) {}

// Only frees the encoder: without an earlier endDelegation the pending output is dropped and the
// stream stays without its end.
kxLzmaCompressor::~kxLzmaCompressor() { release(); }

void kxLzmaCompressor::release() {
    // The flag makes a second call harmless, as when the destructor runs after endDelegation.
    if (mStreamReady) {
        lzma_end(&mStream);
        mStreamReady = false;
    }
    mTarget = nullptr;
}

bool kxLzmaCompressor::beginDelegation(kxIoDevice* target, DataWay way) {
    if (!checkBegin(mTarget != nullptr, target, way == Write, "compression", "a compressor only writes"))
        return false;
    mStream = LZMA_STREAM_INIT;
    // The preset was brought into 0 to 9 by the constructor: -1 became 6 and 12 became 9. The
    // CRC64 is stored in the stream for the decoder to check.
    const lzma_ret rc = lzma_easy_encoder(&mStream, mPreset, LZMA_CHECK_CRC64);
    if (rc != LZMA_OK) {
        setDeviceError("Fail to begin compression: " + lzmaText(rc));
        return false;
    }
    mStreamReady = true;
    // Set only after the encoder is ready, so a failed begin leaves no delegation running and a
    // new one can be tried.
    mTarget = target;
    mCompressedBytes = 0;
    mUncompressedBytes = 0;
    mStream.next_out = mOutput.data();
    mStream.avail_out = mOutput.size();
    return true;
}

bool kxLzmaCompressor::flushOutput() {
    // What the encoder has filled so far: a block of 65536 bytes with 65000 still free holds 536
    // pending bytes.
    const size_t pending = mOutput.size() - mStream.avail_out;
    if (pending > 0) {
        // A short write counts as a failure, since the lost bytes would leave a hole in the
        // stream.
        if (mTarget->writeBytes(reinterpret_cast<const char*>(mOutput.data()), pending) != pending) {
            setDeviceError("Fail to write compressed data : " + mTarget->getDeviceErrorMsg());
            return false;
        }
        mCompressedBytes += pending;
    }
    mStream.next_out = mOutput.data();
    mStream.avail_out = mOutput.size();
    return true;
}

// Makes room without writing to the target. It relies on the block being full, as it is when pump
// calls it: all of the old size is kept and output goes on right behind it. Growing from 64 KiB to
// 128 KiB leaves 64 KiB free.
bool kxLzmaCompressor::growOutput() {
    const size_t used = mOutput.size();
    if (!mOutput.grow(used)) return false;
    mStream.next_out = mOutput.data() + used;
    mStream.avail_out = mOutput.size() - used;
    return true;
}

bool kxLzmaCompressor::pump(lzma_action action) {
    for (;;) {
        const lzma_ret rc = lzma_code(&mStream, action);
        // Reached only with LZMA_FINISH; the last, partly filled block still has to go out.
        if (rc == LZMA_STREAM_END) return flushOutput();
        if (rc != LZMA_OK) {
            setDeviceError("Fail to compress: " + lzmaText(rc));
            return false;
        }
        // A full block may mean that the encoder holds more output, so it is called again even
        // when the input is used up. Growing comes before flushing, which lets a short stream
        // reach the target in one write.
        if (mStream.avail_out == 0) {
            if (!growOutput() && !flushOutput()) return false;
            continue;
        }
        // With LZMA_FINISH the loop goes on until LZMA_STREAM_END instead.
        if (action == LZMA_RUN && mStream.avail_in == 0) return true;
    }
}

size_t kxLzmaCompressor::writeBytes(const char* data, size_t size) {
    if (!checkRunning(mTarget != nullptr, "compress")) return 0;
    if (!good() || size == 0) return 0;
    mStream.next_in = reinterpret_cast<const uint8_t*>(data);
    mStream.avail_in = size;
    const bool ok = pump(LZMA_RUN);
    // Bytes the encoder consumed, which after a failure may not all have reached the target as
    // compressed data.
    const size_t taken = size - mStream.avail_in;
    // The caller's buffer is borrowed for this call only, so no pointer to it is kept.
    mStream.next_in = nullptr;
    mStream.avail_in = 0;
    mUncompressedBytes += taken;
    return ok ? size : taken;
}

size_t kxLzmaCompressor::readBytes(char*, size_t) {
    setDeviceError("readBytes is not supported");
    return 0;
}

bool kxLzmaCompressor::endDelegation() {
    if (!checkRunning(mTarget != nullptr, "end compression")) return false;
    // After an earlier error the stream is not finished, but the encoder is released all the same.
    const bool ok = good() && pump(LZMA_FINISH);
    release();
    return ok && good();
}

// ---- decompressor

kxLzmaDecompressor::kxLzmaDecompressor(size_t bufferSize)
    : kxIoDeviceDelegable(Read), mInput(bufferSizeOrDefault(bufferSize)), mStream(LZMA_STREAM_INIT) {}

kxLzmaDecompressor::~kxLzmaDecompressor() { release(); }

void kxLzmaDecompressor::release() {
    if (mStreamReady) {
        lzma_end(&mStream);
        mStreamReady = false;
    }
    mTarget = nullptr;
}

bool kxLzmaDecompressor::beginDelegation(kxIoDevice* target, DataWay way) {
    if (!checkBegin(mTarget != nullptr, target, way == Read, "decompression", "a decompressor only reads"))
        return false;
    mStream = LZMA_STREAM_INIT;
    // The flags value 0 makes the decoder stop after one stream. The memory limit takes effect
    // later, when a stream header asks for more, so that error shows up in readBytes.
    const lzma_ret rc = lzma_stream_decoder(&mStream, kDecoderMemoryLimit, 0);
    if (rc != LZMA_OK) {
        setDeviceError("Fail to begin decompression: " + lzmaText(rc));
        return false;
    }
    mStreamReady = true;
    mTarget = target;
    mFinished = false;
    mCompressedBytes = mUncompressedBytes = 0;
    return true;
}

// Call it only with avail_in at 0, because the fill overwrites the block. False means either the
// end of the input or a failed target; callers tell them apart with mTarget->good().
bool kxLzmaDecompressor::refill() {
    if (mTarget->atEnd() || !mTarget->good()) return false;
    const size_t got = mInput.fill(*mTarget);
    if (got == 0) {
        // A target that gives nothing yet reports neither end nor error is put in error, so that
        // callers do not take this for the end of the input.
        if (mTarget->good() && !mTarget->atEnd())
            mTarget->setDeviceError("Source device read returned no data");
        return false;
    }
    mStream.next_in = mInput.data();
    mStream.avail_in = got;
    mCompressedBytes += got;
    return true;
}

size_t kxLzmaDecompressor::readBytes(char* data, size_t size) {
    if (!checkRunning(mTarget != nullptr, "decompress")) return 0;
    if (!good() || mFinished) return 0;
    size_t done = 0;
    while (done < size && !mFinished) {
        lzma_action action = LZMA_RUN;
        if (mStream.avail_in == 0 && !refill()) {
            if (!mTarget->good()) {
                setDeviceError("Fail to read compressed data : " + mTarget->getDeviceErrorMsg());
                break;
            }
            // No more input: let the decoder tell a complete stream from a truncated one.
            action = LZMA_FINISH;
        }
        const size_t room = boundedRoom(size - done);
        mStream.next_out = reinterpret_cast<uint8_t*>(data + done);
        mStream.avail_out = room;
        const lzma_ret rc = lzma_code(&mStream, action);
        const size_t produced = room - mStream.avail_out;
        done += produced;
        mUncompressedBytes += produced;
        // The single step back below relies on boundedRoom letting the output run at most one byte
        // past the bound.
        if (pastBound()) {
            setDeviceError(boundError());
            --done;  // the byte past the bound is not handed out
            break;
        }
        if (rc == LZMA_STREAM_END) {
            // Nothing may follow the stream.
            if (mStream.avail_in > 0 || refill()) {
                setDeviceError("Fail to decompress: data after the end of the compressed stream");
            } else if (!mTarget->good()) {
                setDeviceError("Fail to read compressed data : " + mTarget->getDeviceErrorMsg());
            } else {
                mFinished = true;
            }
            break;
        }
        if (rc != LZMA_OK) {
            setDeviceError("Fail to decompress: " + lzmaText(rc));
            break;
        }
        // liblzma reports LZMA_BUF_ERROR only on a second call in a row without progress, so the
        // first one is caught here. An empty source ends this way: no input, LZMA_OK and nothing
        // produced.
        if (action == LZMA_FINISH && produced == 0) {
            setDeviceError("Fail to decompress: truncated xz stream");
            break;
        }
    }
    return done;
}

size_t kxLzmaDecompressor::writeBytes(const char*, size_t) {
    setDeviceError("Write is not supported");
    return 0;
}

// May still be false after the last plain byte was read, until a further read meets the end of the
// stream. An error or no running delegation counts as the end, so that a loop on atEnd stops.
bool kxLzmaDecompressor::atEnd() const { return mFinished || hasDeviceError() || mTarget == nullptr; }

bool kxLzmaDecompressor::endDelegation() {
    if (!checkRunning(mTarget != nullptr, "end decompression")) return false;
    // A reader may stop before the end: the rest must still form the complete stream.
    char scratch[4096];
    // Each pass yields bytes, finishes the stream or sets an error, so the loop ends. Damage or
    // extra data behind the point where the reader stopped is thus still reported.
    while (good() && !mFinished) {
        readBytes(scratch, sizeof(scratch));
    }
    release();
    return good();
}

// ---- raw

bool kxRawFilter::beginDelegation(kxIoDevice* target, DataWay way) {
    if (mTarget != nullptr) {
        setDeviceError("Fail to begin delegation: a delegation is already running");
        return false;
    }
    // Clears an error left by an earlier delegation; the check above comes first so that a running
    // one is not disturbed.
    clearDeviceError();
    if (target == nullptr || way != getSupportedDataWay() || !target->good()) {
        setDeviceError(target == nullptr ? "Fail to begin delegation: no target device"
                                         : "Fail to begin delegation: wrong way or target in error");
        return false;
    }
    mTarget = target;
    mCompressedBytes = mUncompressedBytes = 0;
    return true;
}

bool kxRawFilter::endDelegation() {
    if (!checkRunning(mTarget != nullptr, "end delegation")) return false;
    // Taken before mTarget is cleared, as it needs the target's state.
    const bool ok = good() && mTarget->good();
    mTarget = nullptr;
    return ok;
}

size_t kxRawFilter::readBytes(char* data, size_t size) {
    if (mTarget == nullptr || getSupportedDataWay() != Read) {
        setDeviceError("Fail to read: no reading delegation is running");
        return 0;
    }
    const size_t got = mTarget->readBytes(data, size);
    mCompressedBytes += got;
    mUncompressedBytes += got;
    // A short read alone is no error, since the target may just have ended.
    if (got < size && !mTarget->good()) setDeviceError("Fail to read : " + mTarget->getDeviceErrorMsg());
    return got;
}

size_t kxRawFilter::writeBytes(const char* data, size_t size) {
    if (mTarget == nullptr || getSupportedDataWay() != Write) {
        setDeviceError("Fail to write: no writing delegation is running");
        return 0;
    }
    const size_t put = mTarget->writeBytes(data, size);
    mCompressedBytes += put;
    mUncompressedBytes += put;
    // Unlike a short read, a short write is always an error, because bytes given by the caller
    // were not taken.
    if (put < size) setDeviceError("Fail to write : " + mTarget->getDeviceErrorMsg());
    return put;
}

}  // namespace impl
}  // namespace kx

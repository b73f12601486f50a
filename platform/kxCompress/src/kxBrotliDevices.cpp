/*
 * Turns bytes into one brotli stream and back, between a caller and a borrowed target device. The
 * compressor gathers encoder output in a block and passes it on when the block is full or the
 * stream ends. The decompressor either pulls compressed bytes from the target as it is read, or
 * takes them in writes and pushes the decoded bytes to the target. In both filters a non-null
 * mTarget marks a running delegation, and release() ends it. Encoders draw memory from one locked
 * cache of the process, while each decompressor owns a cache that needs no lock.
 */
#include "kxBrotliDevices.h"

#include <pthread.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>

namespace kx {
namespace impl {

namespace {
constexpr size_t kDefaultBufferSize = 256 * 1024;

size_t bufferSizeOrDefault(size_t size) { return size == 0 ? kDefaultBufferSize : size; }

// Any negative level means the library's default; a level above the maximum is cut to it, so 15
// becomes 11.
int qualityFromLevel(int level) {
    if (level < 0) return BROTLI_DEFAULT_QUALITY;
    return std::min(level, static_cast<int>(BROTLI_MAX_QUALITY));
}
}  // namespace

// ---- compressor

kxBrotliCompressor::kxBrotliCompressor(int quality, size_t bufferSize)
    : kxIoDeviceDelegable(Write),
      mQuality(qualityFromLevel(quality)),
      mOutput(bufferSizeOrDefault(bufferSize)) {}

kxBrotliCompressor::~kxBrotliCompressor() { release(); }

// Serves the destructor, a failed begin and the normal end, so it copes with a missing encoder.
// Output not yet flushed is dropped. The device error and the byte counts stay, so endDelegation
// can still report good() and the caller can read the counts afterwards.
void kxBrotliCompressor::release() {
    if (mState != nullptr) {
        BrotliEncoderDestroyInstance(mState);
        mState = nullptr;
    }
    mTarget = nullptr;
    mOutputUsed = 0;
}

bool kxBrotliCompressor::beginDelegation(kxIoDevice* target, DataWay way) {
    if (!checkBegin(mTarget != nullptr, target, way == Write, "compression", "a compressor only writes"))
        return false;
    mState = BrotliEncoderCreateInstance(&kxBrotliBlockCache::AllocateShared, &kxBrotliBlockCache::FreeShared,
                                         nullptr);
    if (mState == nullptr ||
        !BrotliEncoderSetParameter(mState, BROTLI_PARAM_QUALITY, static_cast<uint32_t>(mQuality))) {
        release();
        setDeviceError("Fail to begin compression: brotli encoder cannot be created");
        return false;
    }
    // Set only once the encoder is ready: a failed begin must not look like a running delegation,
    // or the next begin would be refused.
    mTarget = target;
    mOutputUsed = 0;
    mCompressedBytes = mUncompressedBytes = 0;
    return true;
}

// Writes the filled part of the block. The bytes are counted before the write, so a failed write
// is counted too. After a failure the device error keeps writeBytes and endDelegation from pumping
// again.
bool kxBrotliCompressor::flushOutput() {
    mCompressedBytes += mOutputUsed;
    if (mOutputUsed > 0 &&
        mTarget->writeBytes(reinterpret_cast<const char*>(mOutput.data()), mOutputUsed) != mOutputUsed) {
        setDeviceError("Fail to write compressed data : " + mTarget->getDeviceErrorMsg());
        return false;
    }
    mOutputUsed = 0;
    return true;
}

bool kxBrotliCompressor::pump(const uint8_t* input, size_t size, BrotliEncoderOperation op) {
    size_t availIn = size;
    const uint8_t* nextIn = input;
    for (;;) {
        // Room and position are taken anew on each pass, because the previous one may have filled,
        // grown or emptied the block.
        size_t availOut = mOutput.size() - mOutputUsed;
        uint8_t* nextOut = mOutput.data() + mOutputUsed;
        if (!BrotliEncoderCompressStream(mState, op, &availIn, &nextIn, &availOut, &nextOut, nullptr)) {
            setDeviceError("Fail to compress: brotli encoder error");
            return false;
        }
        // The encoder lowers availOut by what it wrote. With a block of 4096 bytes and 1000 used,
        // it is offered 3096; if 96 remain, 4000 are used.
        mOutputUsed = mOutput.size() - availOut;
        // A full block grows up to its capacity before it is written.
        if (mOutputUsed == mOutput.size() && !mOutput.grow(mOutputUsed) && !flushOutput()) {
            return false;
        }
        // Input can be used up while output is still waiting for room, so availIn == 0 alone does
        // not end a PROCESS call. A FINISH call starts without input and must repeat until the
        // encoder is finished; only then is the partly filled block written.
        const bool more = BrotliEncoderHasMoreOutput(mState) != 0;
        if (op == BROTLI_OPERATION_FINISH) {
            if (BrotliEncoderIsFinished(mState)) {
                return flushOutput();
            }
        } else if (availIn == 0 && !more) {
            return true;
        }
    }
}

// Takes all of the data or reports 0. A 0 after an error does not mean that nothing reached the
// target: blocks filled earlier in the same call may have been written.
size_t kxBrotliCompressor::writeBytes(const char* data, size_t size) {
    if (!checkRunning(mTarget != nullptr, "compress")) return 0;
    if (!good()) {
        return 0;
    }
    if (size == 0) {
        return 0;
    }
    if (!pump(reinterpret_cast<const uint8_t*>(data), size, BROTLI_OPERATION_PROCESS)) {
        return 0;
    }
    mUncompressedBytes += size;
    return size;
}

size_t kxBrotliCompressor::readBytes(char*, size_t) {
    setDeviceError("readBytes is not supported");
    return 0;
}

bool kxBrotliCompressor::endDelegation() {
    if (!checkRunning(mTarget != nullptr, "end compression")) return false;
    // After an earlier error the stream is not finished, so the target is left with an incomplete
    // one. The encoder and the target are released either way, and a new delegation can begin.
    bool ok = good();
    if (ok) {
        ok = pump(nullptr, 0, BROTLI_OPERATION_FINISH);
    }
    release();
    return ok && good();
}

// ---- decoder memory

namespace {
// Each block starts with its capacity; the decoder gets the bytes after this header, which keeps
// malloc's alignment.
struct alignas(16) BlockHeader {
    // Usable bytes after the header. Free gets only an address, so the size has to travel with the
    // block.
    size_t capacity;
};

// The alignment makes the header 16 bytes long: a block at 0x1000 is handed out as 0x1010, and
// headerOf goes back from there.
void* payloadOf(void* block) { return static_cast<char*>(block) + sizeof(BlockHeader); }
BlockHeader* headerOf(void* payload) {
    return reinterpret_cast<BlockHeader*>(static_cast<char*>(payload) - sizeof(BlockHeader));
}
}  // namespace

kxBrotliBlockCache::~kxBrotliBlockCache() {
    for (void* block : mBlocks) std::free(block);
}

void* kxBrotliBlockCache::Allocate(void* opaque, size_t size) {
    kxBrotliBlockCache& cache = *static_cast<kxBrotliBlockCache*>(opaque);
    // The smallest kept block that fits without wasting much of itself (a ring buffer's block is
    // not spent on a small table).
    size_t best = cache.mBlocks.size();
    for (size_t i = 0; i < cache.mBlocks.size(); ++i) {
        const size_t capacity = static_cast<BlockHeader*>(cache.mBlocks[i])->capacity;
        // With a divisor of 4, a request for 100 KiB accepts blocks of 100 to 416 KiB, as 416 / 4
        // is 100 KiB + 4096 bytes. The added 4096 lets even tiny requests reuse blocks of a few
        // KiB.
        if (capacity < size || capacity / cache.mWasteDivisor > size + 4096) continue;
        if (best == cache.mBlocks.size() ||
            capacity < static_cast<BlockHeader*>(cache.mBlocks[best])->capacity) {
            best = i;
        }
    }
    if (best != cache.mBlocks.size()) {
        // The order of the kept blocks carries no meaning, so the last one fills the gap. A lent
        // block no longer counts in mBytes, and it keeps its full capacity even when the request
        // was smaller.
        void* block = cache.mBlocks[best];
        cache.mBytes -= static_cast<BlockHeader*>(block)->capacity;
        cache.mBlocks[best] = cache.mBlocks.back();
        cache.mBlocks.pop_back();
        return payloadOf(block);
    }
    // Without this check the sum below could wrap and yield a block far smaller than requested.
    if (size > SIZE_MAX - sizeof(BlockHeader)) return nullptr;
    void* block = std::malloc(sizeof(BlockHeader) + size);
    if (block == nullptr) return nullptr;
    static_cast<BlockHeader*>(block)->capacity = size;
    return payloadOf(block);
}

void kxBrotliBlockCache::Free(void* opaque, void* address) {
    if (address == nullptr) return;
    kxBrotliBlockCache& cache = *static_cast<kxBrotliBlockCache*>(opaque);
    BlockHeader* block = headerOf(address);
    // Room for the block is made by dropping smaller kept blocks: a large table costs the most to
    // map and fault in again, and a cache full of small blocks would otherwise unmap every table.
    while (cache.mBlocks.size() >= cache.mMaxBlocks || block->capacity > cache.mMaxBytes - cache.mBytes) {
        size_t smallest = cache.mBlocks.size();
        for (size_t i = 0; i < cache.mBlocks.size(); ++i) {
            if (smallest == cache.mBlocks.size() ||
                static_cast<BlockHeader*>(cache.mBlocks[i])->capacity <
                    static_cast<BlockHeader*>(cache.mBlocks[smallest])->capacity)
                smallest = i;
        }
        // Nothing smaller is left to drop, so the incoming block goes back to the system. For a
        // limit of 64 MiB with 8, 24 and 30 kept, a block of 10 finds room for 2; dropping the 8
        // leaves exactly 10, and it is kept.
        if (smallest == cache.mBlocks.size() ||
            static_cast<BlockHeader*>(cache.mBlocks[smallest])->capacity >= block->capacity) {
            std::free(block);
            return;
        }
        BlockHeader* dropped = static_cast<BlockHeader*>(cache.mBlocks[smallest]);
        cache.mBytes -= dropped->capacity;
        cache.mBlocks[smallest] = cache.mBlocks.back();
        cache.mBlocks.pop_back();
        std::free(dropped);
    }
    // The loop ended with enough room, so mBytes never passes mMaxBytes and the subtraction in its
    // condition cannot wrap. This relies on mMaxBytes never shrinking; AllocateShared derives it
    // from a peak that only rises.
    cache.mBytes += block->capacity;
    cache.mBlocks.push_back(block);
}

namespace {
// Guards the shared cache with its lent counters. Allocate and Free do not lock, so the shared
// variants must hold it around them.
std::mutex sSharedCacheLock;
// A forked copy of the process (a sandbox) finds the lock free: no fork happens while another
// thread holds it.
[[maybe_unused]] const int sForkHandlers = ::pthread_atfork(
    [] { sSharedCacheLock.lock(); }, [] { sSharedCacheLock.unlock(); }, [] { sSharedCacheLock.unlock(); });
// Never destroyed: an encoder may end during the process's exit. Its tables differ by a factor of 4
// (8 and 32 MiB at quality 9): the small one does not take the large one's block.
kxBrotliBlockCache& sharedCache() {
    // With a divisor of 2, a request for 8 MiB refuses a block of 32, since 32 / 2 is more than 8
    // MiB + 4096 bytes. The default of 4 would accept it.
    static kxBrotliBlockCache* cache = new kxBrotliBlockCache(2, kxBrotliBlockCache::kSharedMaxBlocks);
    return *cache;
}
}  // namespace

void* kxBrotliBlockCache::AllocateShared(void*, size_t size) {
    const std::lock_guard<std::mutex> lock(sSharedCacheLock);
    kxBrotliBlockCache& cache = sharedCache();
    void* address = Allocate(&cache, size);
    if (address != nullptr) {
        // Counts the block's capacity, not the requested size, because FreeShared subtracts the
        // capacity; a reused larger block would otherwise unbalance mLent.
        cache.mLent += headerOf(address)->capacity;
        if (cache.mLent > cache.mLentPeak) {
            cache.mLentPeak = cache.mLent;
            // A peak of 40 MiB leaves the limit at 64 MiB, one of 200 MiB raises it to 200, and
            // one of 3 GiB stops at 1 GiB.
            cache.mMaxBytes = std::max(kMaxBytes, std::min(cache.mLentPeak, kSharedMaxBytes));
        }
    }
    return address;
}

void kxBrotliBlockCache::FreeShared(void*, void* address) {
    if (address == nullptr) return;
    const std::lock_guard<std::mutex> lock(sSharedCacheLock);
    kxBrotliBlockCache& cache = sharedCache();
    // Comes before the test for small blocks, as AllocateShared counted blocks of every size.
    cache.mLent -= headerOf(address)->capacity;
    // Small blocks would take the cache's places from the large ones.
    if (headerOf(address)->capacity < kMinSharedBlock) {
        std::free(headerOf(address));
        return;
    }
    Free(&cache, address);
}

// ---- decompressor

kxBrotliDecompressor::kxBrotliDecompressor(size_t bufferSize)
    : kxIoDeviceDelegable(Read), mInput(bufferSizeOrDefault(bufferSize)) {}

// Runs while mBlocks still exists: destroying the decoder hands its memory back to that cache.
kxBrotliDecompressor::~kxBrotliDecompressor() { release(); }

void kxBrotliDecompressor::release() {
    if (mState != nullptr) {
        BrotliDecoderDestroyInstance(mState);
        mState = nullptr;
    }
    mTarget = nullptr;
    mNextIn = nullptr;
    mAvailIn = 0;
}

bool kxBrotliDecompressor::beginDelegation(kxIoDevice* target, DataWay way) {
    if (!checkBegin(mTarget != nullptr, target, way == Read || way == Write, "decompression",
                    "a decompressor reads or writes"))
        return false;
    mState = BrotliDecoderCreateInstance(&kxBrotliBlockCache::Allocate, &kxBrotliBlockCache::Free, &mBlocks);
    if (mState == nullptr) {
        setDeviceError("Fail to begin decompression: brotli decoder cannot be created");
        return false;
    }
    mTarget = target;
    mWay = way;
    // The filter is constructed for reading, so the supported way has to follow the delegation's.
    changeSupportedDataWay(way);
    mFinished = false;
    mNextIn = nullptr;
    mAvailIn = 0;
    mCompressedBytes = mUncompressedBytes = 0;
    return true;
}

// Overwrites mInput, so it may run only when mAvailIn is 0. False covers both the end of the data
// and a failure; callers tell them apart by mTarget->good().
bool kxBrotliDecompressor::refill() {
    if (mTarget->atEnd() || !mTarget->good()) {
        return false;
    }
    const size_t got = mInput.fill(*mTarget);
    if (got == 0) {
        if (mTarget->good() && !mTarget->atEnd()) {
            // Neither data nor end nor error: stop instead of asking forever.
            mTarget->setDeviceError("Source device read returned no data");
        }
        return false;
    }
    mNextIn = mInput.data();
    mAvailIn = got;
    return true;
}

// Looks for one more byte before declaring the stream finished. Either mFinished or an error is
// set afterwards, which lets the loop in endDelegation stop.
void kxBrotliDecompressor::checkNothingFollows() {
    if (mAvailIn > 0 || refill()) {
        setDeviceError("Fail to decompress: data follows the end of the brotli stream");
        return;
    }
    if (!mTarget->good()) {
        setDeviceError("Fail to read compressed data : " + mTarget->getDeviceErrorMsg());
        return;
    }
    mFinished = true;
}

size_t kxBrotliDecompressor::readBytes(char* data, size_t size) {
    if (!checkRunning(mTarget != nullptr, "decompress")) return 0;
    if (!good() || mFinished) {
        return 0;
    }
    size_t availOut = size;
    uint8_t* nextOut = reinterpret_cast<uint8_t*>(data);
    if (mWay != Read) {
        setDeviceError("Fail to decompress: the delegation writes");
        return 0;
    }
    while (availOut > 0) {
        const size_t inBefore = mAvailIn;
        // The decoder fills at most one byte past the bound, which it then refuses.
        size_t room = boundedRoom(availOut);
        const size_t roomBefore = room;
        const BrotliDecoderResult rc =
            BrotliDecoderDecompressStream(mState, &mAvailIn, &mNextIn, &room, &nextOut, nullptr);
        mCompressedBytes += inBefore - mAvailIn;
        mUncompressedBytes += roomBefore - room;
        availOut -= roomBefore - room;
        // With a bound of 100 and 90 bytes produced, a request for 50 gets room for 11. If all 11
        // are decoded the count is 101: the read fails but still returns the 10 bytes within the
        // bound.
        if (pastBound()) {
            setDeviceError(boundError());
            // The byte past the bound is not handed out.
            ++availOut;
            break;
        }
        if (rc == BROTLI_DECODER_RESULT_SUCCESS) {
            checkNothingFollows();
            break;
        }
        if (rc == BROTLI_DECODER_RESULT_ERROR) {
            setDeviceError(std::string("Fail to decompress: ") +
                           BrotliDecoderErrorString(BrotliDecoderGetErrorCode(mState)));
            break;
        }
        if (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT && !refill()) {
            if (!mTarget->good()) {
                setDeviceError("Fail to read compressed data : " + mTarget->getDeviceErrorMsg());
            } else {
                setDeviceError("Fail to decompress: truncated brotli stream");
            }
            break;
        }
        // NEEDS_MORE_OUTPUT: the loop ends when the caller's buffer is full.
    }
    return size - availOut;
}

bool kxBrotliDecompressor::push(const uint8_t* data, size_t size) {
    size_t availIn = size;
    const uint8_t* nextIn = data;
    for (;;) {
        // No output block: the decoded bytes are written to the target from where the decoder holds them.
        size_t noRoom = 0;
        const size_t inBefore = availIn;
        const BrotliDecoderResult rc =
            BrotliDecoderDecompressStream(mState, &availIn, &nextIn, &noRoom, nullptr, nullptr);
        mCompressedBytes += inBefore - availIn;
        while (BrotliDecoderHasMoreOutput(mState)) {
            // Here mInput only lends its capacity as the largest piece to take at once; its memory
            // is not used.
            size_t produced = boundedRoom(mInput.capacity());
            const uint8_t* decoded = BrotliDecoderTakeOutput(mState, &produced);
            mUncompressedBytes += produced;
            // Checked before the write, so no part of the piece that crosses the bound reaches the
            // target.
            if (pastBound()) {
                setDeviceError(boundError());
                return false;
            }
            if (produced == 0) break;
            if (mTarget->writeBytes(reinterpret_cast<const char*>(decoded), produced) != produced) {
                setDeviceError("Fail to write decompressed data : " + mTarget->getDeviceErrorMsg());
                return false;
            }
        }
        // Looked at only after the output was drained, so bytes decoded ahead of a damaged spot
        // have already been written.
        if (rc == BROTLI_DECODER_RESULT_ERROR) {
            setDeviceError(std::string("Fail to decompress: ") +
                           BrotliDecoderErrorString(BrotliDecoderGetErrorCode(mState)));
            return false;
        }
        if (rc == BROTLI_DECODER_RESULT_SUCCESS) {
            mFinished = true;
            if (availIn > 0) {
                setDeviceError("Fail to decompress: data follows the end of the brotli stream");
                return false;
            }
            return true;
        }
        // The decoder has consumed all input and keeps its state for the next write. A stream that
        // never completes is noticed in endDelegation.
        if (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) {
            return true;
        }
        // NEEDS_MORE_OUTPUT: what the decoder held was written, go on.
    }
}

size_t kxBrotliDecompressor::writeBytes(const char* data, size_t size) {
    if (mTarget == nullptr || mWay != Write) {
        setDeviceError(mTarget == nullptr ? "Fail to decompress: no delegation is running"
                                          : "Fail to decompress: the delegation reads");
        return 0;
    }
    // An empty write is harmless even after the stream's end, so it is sorted out before the
    // mFinished check.
    if (!good() || size == 0) {
        return 0;
    }
    if (mFinished) {
        setDeviceError("Fail to decompress: data follows the end of the brotli stream");
        return 0;
    }
    return push(reinterpret_cast<const uint8_t*>(data), size) ? size : 0;
}

// An error counts as the end so that read loops stop; callers must ask good() to tell the two
// apart.
bool kxBrotliDecompressor::atEnd() const { return mFinished || hasDeviceError() || mTarget == nullptr; }

bool kxBrotliDecompressor::endDelegation() {
    if (!checkRunning(mTarget != nullptr, "end decompression")) return false;
    if (mWay == Write) {
        if (good() && !mFinished) {
            setDeviceError("Fail to decompress: truncated brotli stream");
        }
        release();
        return good();
    }
    // A reader may stop before the end: the rest must still form a complete stream.
    char scratch[4096];
    // The skipped bytes still count towards the bound and getUncompressedByteCount. Each pass
    // makes progress, finishes the stream or sets an error, so the loop ends.
    while (good() && !mFinished) {
        readBytes(scratch, sizeof(scratch));
    }
    release();
    return good();
}

}  // namespace impl
}  // namespace kx

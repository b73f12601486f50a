#pragma once
// The brotli compressor and decompressor (filter type 260) over libbrotlienc / libbrotlidec.

#include <brotli/decode.h>
#include <brotli/encode.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "kxCompress/kxIoDeviceDelegable.h"
#include "kxFilterBlock.h"

namespace kx {
namespace impl {

class kxBrotliCompressor : public kxIoDeviceDelegable {
public:
    kxBrotliCompressor(int quality, size_t bufferSize);
    ~kxBrotliCompressor() override;

    bool beginDelegation(kxIoDevice* target, DataWay way) override;
    bool endDelegation() override;
    bool isDelegating() const override { return mTarget != nullptr; }
    int getDelegableType() const override { return Brotli; }

    size_t readBytes(char* data, size_t size) override;
    size_t writeBytes(const char* data, size_t size) override;
    bool atEnd() const override { return true; }

private:
    // Feeds input to the encoder with op; writes every full output block to the target. With
    // BROTLI_OPERATION_FINISH, runs until the encoder reports the stream finished.
    bool pump(const uint8_t* input, size_t size, BrotliEncoderOperation op);
    bool flushOutput();
    void release();

    int mQuality;                          // 0 to 11
    kxFilterBlock mOutput;                 // compressed bytes not yet written to the target
    size_t mOutputUsed = 0;                // bytes of mOutput filled
    BrotliEncoderState* mState = nullptr;  // encoder of the running delegation
    kxIoDevice* mTarget = nullptr;         // borrowed target of the running delegation
};

// Memory of one decompressor's decoders: blocks a decoder frees are kept for the decoders of its
// next streams, whose ring buffer and tables then reuse pages already mapped instead of faulting in
// fresh ones for every stream. At most kMaxBlocks blocks and kMaxBytes bytes are kept; all go with
// the cache. The encoders of every compressor share one cache of the process the same way for their
// blocks of kMinSharedBlock bytes or more (tables of 40 MiB at quality 9, mapped once instead of for
// every stream); it keeps as much as the encoders held at once at their peak, up to kSharedMaxBytes,
// so that encoders running side by side find their blocks again.
class kxBrotliBlockCache {
public:
    // A kept block serves a request of at least 1 / wasteDivisor of its capacity.
    explicit kxBrotliBlockCache(size_t wasteDivisor = 4, size_t maxBlocks = kMaxBlocks)
        : mMaxBlocks(maxBlocks), mWasteDivisor(wasteDivisor) {
        mBlocks.reserve(mMaxBlocks);  // Free never allocates
    }
    ~kxBrotliBlockCache();
    kxBrotliBlockCache(const kxBrotliBlockCache&) = delete;
    kxBrotliBlockCache& operator=(const kxBrotliBlockCache&) = delete;

    // The brotli allocation functions; opaque is the cache.
    static void* Allocate(void* opaque, size_t size);
    static void Free(void* opaque, void* address);
    // The same over the process's cache, under its lock; opaque is not used.
    static void* AllocateShared(void* opaque, size_t size);
    static void FreeShared(void* opaque, void* address);

    static constexpr size_t kSharedMaxBlocks = 256;
    static constexpr size_t kSharedMaxBytes = size_t(1) << 30;

private:
    static constexpr size_t kMaxBlocks = 32;
    static constexpr size_t kMaxBytes = size_t(64) << 20;
    static constexpr size_t kMinSharedBlock = size_t(64) << 10;

    std::vector<void*> mBlocks;  // kept blocks (their header start), for reuse
    size_t mBytes = 0;           // capacity of the kept blocks
    size_t mMaxBlocks;
    size_t mMaxBytes = kMaxBytes;
    size_t mLent = 0;      // shared cache: capacity of the blocks its encoders hold
    size_t mLentPeak = 0;  // shared cache: the most they held at once
    size_t mWasteDivisor;
};

class kxBrotliDecompressor : public kxIoDeviceDelegable {
public:
    explicit kxBrotliDecompressor(size_t bufferSize);
    ~kxBrotliDecompressor() override;

    bool beginDelegation(kxIoDevice* target, DataWay way) override;
    bool endDelegation() override;
    bool isDelegating() const override { return mTarget != nullptr; }
    int getDelegableType() const override { return Brotli; }

    size_t readBytes(char* data, size_t size) override;
    size_t writeBytes(const char* data, size_t size) override;
    bool atEnd() const override;

private:
    // Refills the input from the target; false when the target gives nothing more (or fails).
    bool refill();
    // Write way: decodes size bytes and writes every output block to the target.
    bool push(const uint8_t* data, size_t size);
    // After the stream's end: input left over, or more bytes in the target, are an error.
    void checkNothingFollows();
    void release();

    kxBrotliBlockCache mBlocks;            // memory of the decoders, kept across streams
    kxFilterBlock mInput;                  // compressed bytes read from the target
    const uint8_t* mNextIn = nullptr;      // first unread byte of mInput
    size_t mAvailIn = 0;                   // unread bytes of mInput
    BrotliDecoderState* mState = nullptr;  // decoder of the running delegation
    bool mFinished = false;                // the stream ended (and nothing follows it)
    DataWay mWay = Read;                   // way of the running delegation
    kxIoDevice* mTarget = nullptr;         // borrowed target of the running delegation
};

}  // namespace impl
}  // namespace kx

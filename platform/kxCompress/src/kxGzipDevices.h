#pragma once
// The gzip compressor and decompressor (filter type 261) over zlib.

#include <zlib.h>

#include <cstddef>
#include <vector>

#include "kxCompress/kxIoDeviceDelegable.h"

namespace kx {
namespace impl {

class kxGzipCompressor : public kxIoDeviceDelegable {
public:
    kxGzipCompressor(int level, size_t bufferSize);
    ~kxGzipCompressor() override;

    bool beginDelegation(kxIoDevice* target, DataWay way) override;
    bool endDelegation() override;
    bool isDelegating() const override { return mTarget != nullptr; }

    size_t readBytes(char* data, size_t size) override;
    size_t writeBytes(const char* data, size_t size) override;
    bool atEnd() const override { return true; }

private:
    // Runs deflate over the pending input with flush; writes every full output block to the target.
    bool pump(int flush);
    bool flushOutput();
    void release();

    int mLevel;                     // zlib level, -1 for zlib's default
    std::vector<Bytef> mOutput;     // compressed bytes not yet written to the target
    z_stream mStream{};             // deflate state, valid while mStreamReady
    bool mStreamReady = false;      // deflateInit2 succeeded and deflateEnd is still due
    kxIoDevice* mTarget = nullptr;  // borrowed target of the running delegation
};

class kxGzipDecompressor : public kxIoDeviceDelegable {
public:
    explicit kxGzipDecompressor(size_t bufferSize);
    ~kxGzipDecompressor() override;

    bool beginDelegation(kxIoDevice* target, DataWay way) override;
    bool endDelegation() override;
    bool isDelegating() const override { return mTarget != nullptr; }

    size_t readBytes(char* data, size_t size) override;
    size_t writeBytes(const char* data, size_t size) override;
    bool atEnd() const override;

private:
    // Refills the input from the target; false when the target gives nothing more (or fails).
    bool refill();
    void release();

    std::vector<Bytef> mInput;      // compressed bytes read from the target
    z_stream mStream{};             // inflate state, valid while mStreamReady
    bool mStreamReady = false;      // inflateInit2 succeeded and inflateEnd is still due
    bool mMemberEnded = false;      // the current gzip member is complete
    bool mFinished = false;         // the last member ended and the target has no more bytes
    bool mHasData = false;          // at least one member began
    kxIoDevice* mTarget = nullptr;  // borrowed target of the running delegation
};

}  // namespace impl
}  // namespace kx

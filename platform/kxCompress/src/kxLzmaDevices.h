#pragma once
// The LZMA compressor and decompressor (filter type 259) over liblzma: one ".xz" stream (LZMA2
// filter, CRC64 check), so that `xz -d` reads what the compressor writes. Also the raw filter (type
// 257), which passes the bytes unchanged.

#include <lzma.h>

#include <cstddef>
#include <cstdint>

#include "kxCompress/kxIoDeviceDelegable.h"
#include "kxFilterBlock.h"

namespace kx {
namespace impl {

class kxLzmaCompressor : public kxIoDeviceDelegable {
public:
    // preset: 0 (fastest) to 9 (smallest), -1 for 6.
    kxLzmaCompressor(int preset, size_t bufferSize);
    ~kxLzmaCompressor() override;

    bool beginDelegation(kxIoDevice* target, DataWay way) override;
    bool endDelegation() override;
    bool isDelegating() const override { return mTarget != nullptr; }
    int getDelegableType() const override { return Lzma; }

    size_t readBytes(char* data, size_t size) override;
    size_t writeBytes(const char* data, size_t size) override;
    bool atEnd() const override { return true; }

private:
    // Runs the encoder over the pending input with action; writes every full output block.
    bool pump(lzma_action action);
    bool flushOutput();
    // A full output block grown up to its capacity; false when it has it already.
    bool growOutput();
    void release();

    uint32_t mPreset;               // liblzma preset
    kxFilterBlock mOutput;          // compressed bytes not yet written to the target
    lzma_stream mStream;            // encoder state, valid while mStreamReady
    bool mStreamReady = false;      // lzma_end is still due
    kxIoDevice* mTarget = nullptr;  // borrowed target of the running delegation
};

class kxLzmaDecompressor : public kxIoDeviceDelegable {
public:
    explicit kxLzmaDecompressor(size_t bufferSize);
    ~kxLzmaDecompressor() override;

    bool beginDelegation(kxIoDevice* target, DataWay way) override;
    bool endDelegation() override;
    bool isDelegating() const override { return mTarget != nullptr; }
    int getDelegableType() const override { return Lzma; }

    size_t readBytes(char* data, size_t size) override;
    size_t writeBytes(const char* data, size_t size) override;
    bool atEnd() const override;

private:
    // Refills the input from the target; false when the target gives nothing more (or fails).
    bool refill();
    void release();

    kxFilterBlock mInput;           // compressed bytes read from the target
    lzma_stream mStream;            // decoder state, valid while mStreamReady
    bool mStreamReady = false;      // lzma_end is still due
    bool mFinished = false;         // the stream ended and nothing followed it
    kxIoDevice* mTarget = nullptr;  // borrowed target of the running delegation
};

// Type 257: reads or writes the target's bytes as they are (a build stored without compression).
class kxRawFilter : public kxIoDeviceDelegable {
public:
    explicit kxRawFilter(DataWay way) : kxIoDeviceDelegable(way) {}

    bool beginDelegation(kxIoDevice* target, DataWay way) override;
    bool endDelegation() override;
    bool isDelegating() const override { return mTarget != nullptr; }
    int getDelegableType() const override { return Raw; }

    size_t readBytes(char* data, size_t size) override;
    size_t writeBytes(const char* data, size_t size) override;
    bool atEnd() const override { return mTarget == nullptr || mTarget->atEnd() || hasDeviceError(); }

private:
    kxIoDevice* mTarget = nullptr;  // borrowed target of the running delegation
};

}  // namespace impl
}  // namespace kx

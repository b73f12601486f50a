#pragma once
// Bulk operations over the visual state bytes in fixed-width blocks. Both implementations give the
// same bytes; they cover block count x block width bytes, which may run past the last element into
// the buffer's alignment padding (the texture buffer's array is always that long).

#include <cstdint>

namespace kx {
class kxGPUTextureBuffer;
}

namespace zq {

class zqVisualStateTableBufferUpdaterInterface {
public:
    // Neither buffer is owned; previous may be null (then synchronize does nothing). The block count
    // is fixed here from the main buffer's element count: resize the buffers first.
    zqVisualStateTableBufferUpdaterInterface(kx::kxGPUTextureBuffer* main, kx::kxGPUTextureBuffer* previous,
                                             uint32_t blockWidth);
    virtual ~zqVisualStateTableBufferUpdaterInterface() = default;

    // Every byte = (byte AND NOT mask) OR value.
    virtual void updateAll(uint8_t mask, uint8_t value) = 0;
    // Every byte AND NOT bits.
    virtual void resetAll(uint8_t bits) = 0;
    // Every byte OR bits.
    virtual void setAll(uint8_t bits) = 0;
    // Copies the main bytes into the previous ones; changed = OR of (old previous XOR new), present =
    // OR of the new bytes. Nothing (both outputs untouched) without both buffers.
    virtual void synchronize(uint8_t& changed, uint8_t& present) = 0;
    virtual const char* getName() const = 0;

    uint32_t getBlockCount() const { return mBlockCount; }
    uint32_t getBlockWidth() const { return mBlockWidth; }

protected:
    // Null when the buffer is absent or has no storage.
    uint8_t* mainBytes() const;
    uint8_t* previousBytes() const;

    kx::kxGPUTextureBuffer* mMain;
    kx::kxGPUTextureBuffer* mPrevious;
    uint32_t mBlockWidth;
    uint32_t mBlockCount;
};

// 16-byte blocks with 128-bit vector instructions (the byte broadcast is a shuffle, SSSE3). Only to
// be created when the processor has SSSE3 (kx::kxProcessorInfo).
class zqVisualStateTableSse2BufferUpdater : public zqVisualStateTableBufferUpdaterInterface {
public:
    zqVisualStateTableSse2BufferUpdater(kx::kxGPUTextureBuffer* main, kx::kxGPUTextureBuffer* previous);
    void updateAll(uint8_t mask, uint8_t value) override;
    void resetAll(uint8_t bits) override;
    void setAll(uint8_t bits) override;
    void synchronize(uint8_t& changed, uint8_t& present) override;
    const char* getName() const override { return "SSE2"; }
    // Whether this build and processor can run it.
    static bool IsSupported();
};

// 8-byte blocks as 64-bit words (the byte broadcast is a multiplication by 0x0101010101010101).
class zqVisualStateTableUInt64BufferUpdater : public zqVisualStateTableBufferUpdaterInterface {
public:
    zqVisualStateTableUInt64BufferUpdater(kx::kxGPUTextureBuffer* main, kx::kxGPUTextureBuffer* previous);
    void updateAll(uint8_t mask, uint8_t value) override;
    void resetAll(uint8_t bits) override;
    void setAll(uint8_t bits) override;
    void synchronize(uint8_t& changed, uint8_t& present) override;
    const char* getName() const override { return "UInt64"; }
};

}  // namespace zq

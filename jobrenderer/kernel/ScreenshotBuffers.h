#pragma once
// The CPU side of a tiled screenshot: the aligned read-back buffer a downscaled tile is read into,
// and the final buffers of the whole image (colour, instance ids, vectorization data, depth) that
// the tiles' rows are written into, top row first, in swap devices.
//
// Sizes are 64-bit and checked: a size that overflows, or an image larger than an image may hold,
// is refused with a CRITICAL line. Tile rectangles outside the image are refused; instance ids read
// back mark the state buffer only within its size.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "kxSceneGraph/kxImage.h"
#include "kxSceneGraph/kxPointer.h"
#include "kxSystem/kxIoDeviceMemoryChunkAndSwapBuffer.h"

namespace zq {
class ScreenshotStateBuffer;
struct zqScreenshotJob;
}  // namespace zq

namespace tq {
namespace solvers {

// rowBytes rounded up to a multiple of alignment when alignment is 2 or more; false on overflow.
bool alignedRowSize(uint64_t rowBytes, uint32_t alignment, uint64_t& stride);

// A zero-filled block from aligned_alloc, its size rounded up to the alignment (a power of two).
class AlignedBuffer {
public:
    AlignedBuffer() = default;
    ~AlignedBuffer();
    AlignedBuffer(const AlignedBuffer&) = delete;
    AlignedBuffer& operator=(const AlignedBuffer&) = delete;
    AlignedBuffer(AlignedBuffer&& other) noexcept { swap(other); }
    AlignedBuffer& operator=(AlignedBuffer&& other) noexcept {
        AlignedBuffer moved(std::move(other));
        swap(moved);
        return *this;
    }

    // False with CRITICAL "Fail to allocate memory buffer of N bytes, aligned to A" when the size is 0
    // or does not round up within 64 bits, the alignment is not a power of two, or allocation fails.
    bool allocate(uint64_t size, uint32_t alignment);
    void release();

    uint8_t* data() { return mData; }
    const uint8_t* data() const { return mData; }
    uint64_t size() const { return mSize; }
    uint32_t alignment() const { return mAlignment; }

private:
    void swap(AlignedBuffer& other) noexcept {
        std::swap(mData, other.mData);
        std::swap(mSize, other.mSize);
        std::swap(mAlignment, other.mAlignment);
    }

    uint8_t* mData = nullptr;
    uint64_t mSize = 0;  // allocated bytes, a multiple of the alignment
    uint32_t mAlignment = 1;
};

enum class ScreenshotBufferKind : int { Color = 0, Id = 1, VectorizationData = 2, Depth = 3 };

// The inner rectangle of a tile job at final resolution, y0 counted from the image's bottom.
struct ScreenshotTilePlacement {
    uint32_t x0 = 0, y0 = 0, width = 0, height = 0;
};
// False when the factor is 0 or the job's inner rectangle has a negative corner or size.
bool placeTile(const zq::zqScreenshotJob& job, uint32_t supersampling, ScreenshotTilePlacement& placement);

class ScreenshotFinalBuffers {
public:
    // Devices for the kinds in use: colour always, id with withIds, vectorization data and depth with
    // withVectorizationData; each gets memoryBudget / (1 + withIds + withVectorizationData) as its
    // chunk sizes and memory budget.
    ScreenshotFinalBuffers(uint32_t width, uint32_t height, bool withAlpha, bool withIds,
                           bool withVectorizationData, const std::string& swapFolder, uint64_t memoryBudget);

    // The image size is accepted (checked at construction, CRITICAL when refused).
    bool isValid() const { return mValid; }
    uint32_t width() const { return mWidth; }
    uint32_t height() const { return mHeight; }
    bool hasKind(ScreenshotBufferKind kind) const { return device(kind) != nullptr; }
    uint32_t bytesPerPixel(ScreenshotBufferKind kind) const;
    kx::kxImage::FormatMode imageFormat(ScreenshotBufferKind kind) const;
    const char* deviceName(ScreenshotBufferKind kind) const;
    kx::kxIoDeviceMemoryChunkAndSwapBuffer* device(ScreenshotBufferKind kind) const;

    // Writes the h rows of w pixels of a read-back buffer (bottom row first, rows stride apart) at
    // their final place: read-back row r becomes final row H - 1 - y0 - r. False (CRITICAL, hasError)
    // when the rectangle leaves the image, the rows leave the buffer or the device fails.
    bool writeTileRows(ScreenshotBufferKind kind, const AlignedBuffer& rows, uint64_t stride,
                       const ScreenshotTilePlacement& tile);

    // ORs the visible-in-final-id-buffer bit of every non-zero 24-bit id of the read-back id rows;
    // ids at or beyond the state buffer's size mark nothing (one WARNING per call).
    void markFinalIds(const AlignedBuffer& rows, uint64_t stride, const ScreenshotTilePlacement& tile,
                      zq::ScreenshotStateBuffer& states) const;

    // The whole final buffer of kind as a new image of W x H. False (CRITICAL, hasError) for a kind
    // the buffers were not built for, a device in error or one not holding every pixel of the image;
    // image is then unchanged.
    bool getFinalBuffer(kx::kxPointer<kx::kxImage>& image, ScreenshotBufferKind kind);

    bool hasError() const { return mHasError; }
    void setError() { mHasError = true; }

private:
    bool checkTile(const AlignedBuffer& rows, uint64_t stride, uint64_t rowBytes,
                   const ScreenshotTilePlacement& tile) const;

    uint32_t mWidth;
    uint32_t mHeight;
    bool mWithAlpha;
    bool mValid = false;
    bool mHasError = false;
    std::unique_ptr<kx::kxIoDeviceMemoryChunkAndSwapBuffer> mDevices[4];
};

}  // namespace solvers
}  // namespace tq

/*
 * Gathers the pixels of a tiled screenshot into one swappable device per buffer kind and turns a
 * filled device into an image. placeTile maps a job's tile to final pixels, writeTileRows puts the
 * read-back rows at their place in the device, and getFinalBuffer reads the whole device back.
 * Tile rows arrive in an AlignedBuffer with a stride that may exceed the pixel bytes, and
 * checkTile guards both the writing and the identifier scan. Failures in construction and tile
 * writing are recorded in mHasError, and a refused construction leaves no device for later calls
 * to use.
 */
#include "jobrenderer/kernel/ScreenshotBuffers.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "kxSystem/kxLogObject.h"
#include "streaming/passes/zqScreenshotFrustumSplitter.h"
#include "streaming/passes/zqScreenshotStateBuffer.h"

namespace tq {
namespace solvers {

namespace {

bool multiply(uint64_t a, uint64_t b, uint64_t& product) {
    // Dividing the maximum tests for overflow without causing it; the zero check comes first
    // because a is the divisor.
    if (a != 0 && b > std::numeric_limits<uint64_t>::max() / a) {
        return false;
    }
    product = a * b;
    return true;
}

int kindIndex(ScreenshotBufferKind kind) { return static_cast<int>(kind); }

// Enum values are used directly as array indices, so a value cast from outside 0 to 3 has to be
// caught before any lookup.
bool knownKind(ScreenshotBufferKind kind) { return kindIndex(kind) >= 0 && kindIndex(kind) < 4; }

}  // namespace

// Rounds a row up to the next multiple of the alignment: 10 bytes aligned to 4 give 12, and 12
// stay 12. The alignment need not be a power of two, and 0 or 1 means no padding. On overflow it
// returns false and leaves stride untouched.
bool alignedRowSize(uint64_t rowBytes, uint32_t alignment, uint64_t& stride) {
    if (alignment < 2) {
        stride = rowBytes;
        return true;
    }
    const uint64_t remainder = rowBytes % alignment;
    if (remainder == 0) {
        stride = rowBytes;
        return true;
    }
    if (rowBytes > std::numeric_limits<uint64_t>::max() - (alignment - remainder)) {
        return false;
    }
    stride = rowBytes + (alignment - remainder);
    return true;
}

AlignedBuffer::~AlignedBuffer() { release(); }

void AlignedBuffer::release() {
    // The block comes from aligned_alloc, which pairs with free and not with delete. Freeing null
    // does nothing, so releasing twice is harmless.
    std::free(mData);
    mData = nullptr;
    mSize = 0;
}

// The old block goes first, so a failed call leaves the buffer empty instead of holding earlier
// data. Size 0 and alignments that are not a power of two count as failures.
bool AlignedBuffer::allocate(uint64_t size, uint32_t alignment) {
    release();
    uint64_t rounded = 0;
    // aligned_alloc wants a size that is a multiple of the alignment, and at least a pointer's alignment.
    const uint64_t blockAlignment = alignment < alignof(void*) ? alignof(void*) : alignment;
    const bool powerOfTwo = alignment != 0 && (alignment & (alignment - 1)) == 0;
    void* block = nullptr;
    if (size != 0 && powerOfTwo && alignedRowSize(size, uint32_t(blockAlignment), rounded) &&
        rounded <= std::numeric_limits<size_t>::max()) {
        block = std::aligned_alloc(size_t(blockAlignment), size_t(rounded));
    }
    if (block == nullptr) {
        KX_LOG_CRITICAL(nullptr) << "Fail to allocate memory buffer of " << size << " bytes, aligned to "
                                 << alignment;
        return false;
    }
    std::memset(block, 0, size_t(rounded));
    mData = static_cast<uint8_t*>(block);
    // The recorded size is the rounded one and can exceed the request: 10 bytes with alignment 1
    // on a platform with 8-byte pointers give 16.
    mSize = rounded;
    mAlignment = alignment;
    return true;
}

// Converts supersampled render pixels to final pixels by integer division: x 1024 with a factor of
// 2 lands at 512, and a width of 1025 also gives 512 because the remainder is dropped. A zero
// factor or a negative coordinate returns false with the placement unchanged.
bool placeTile(const zq::zqScreenshotJob& job, uint32_t supersampling, ScreenshotTilePlacement& placement) {
    if (supersampling == 0 || job.tileX < 0 || job.tileY < 0 || job.tileWidth < 0 || job.tileHeight < 0) {
        return false;
    }
    placement.x0 = uint32_t(job.tileX) / supersampling;
    placement.y0 = uint32_t(job.tileY) / supersampling;
    placement.width = uint32_t(job.tileWidth) / supersampling;
    placement.height = uint32_t(job.tileHeight) / supersampling;
    return true;
}

ScreenshotFinalBuffers::ScreenshotFinalBuffers(uint32_t width, uint32_t height, bool withAlpha, bool withIds,
                                               bool withVectorizationData, const std::string& swapFolder,
                                               uint64_t memoryBudget)
    : mWidth(width), mHeight(height), mWithAlpha(withAlpha) {
    uint64_t pixels = 0;
    uint64_t bytes = 0;
    // The largest buffer has 4 bytes a pixel; the image keeps int sides.
    if (width == 0 || height == 0 || width > uint32_t(std::numeric_limits<int>::max()) ||
        height > uint32_t(std::numeric_limits<int>::max()) || !multiply(width, height, pixels) ||
        !multiply(pixels, 4, bytes) || bytes > kx::kxImage::GetMaxByteSize() ||
        bytes > std::numeric_limits<size_t>::max()) {
        KX_LOG_CRITICAL(nullptr) << "Screenshot of " << width << " x " << height
                                 << " pixels refused: too large";
        mHasError = true;
        return;
    }
    const uint64_t share = memoryBudget / (1u + (withIds ? 1u : 0u) + (withVectorizationData ? 1u : 0u));
    // No chunk larger than the largest buffer: a chunk is zero-filled when it is made.
    const uint64_t chunk = std::max<uint64_t>(1, std::min(share, bytes));
    auto make = [&]() {
        return std::make_unique<kx::kxIoDeviceMemoryChunkAndSwapBuffer>(swapFolder, chunk, chunk, chunk);
    };
    mDevices[kindIndex(ScreenshotBufferKind::Color)] = make();
    if (withIds) {
        mDevices[kindIndex(ScreenshotBufferKind::Id)] = make();
    }
    if (withVectorizationData) {
        mDevices[kindIndex(ScreenshotBufferKind::VectorizationData)] = make();
        mDevices[kindIndex(ScreenshotBufferKind::Depth)] = make();
    }
    mValid = true;
}

// These sizes set the device offsets and must agree with the formats in imageFormat, or the image
// would read its pixels at the wrong step. An unknown kind gives 0.
uint32_t ScreenshotFinalBuffers::bytesPerPixel(ScreenshotBufferKind kind) const {
    switch (kind) {
        case ScreenshotBufferKind::Color:
            return mWithAlpha ? 4 : 3;
        case ScreenshotBufferKind::Id:
            return 3;
        case ScreenshotBufferKind::VectorizationData:
        case ScreenshotBufferKind::Depth:
            return 4;
    }
    return 0;
}

kx::kxImage::FormatMode ScreenshotFinalBuffers::imageFormat(ScreenshotBufferKind kind) const {
    switch (kind) {
        case ScreenshotBufferKind::Color:
            return mWithAlpha ? kx::kxImage::IT_RGBA8888 : kx::kxImage::IT_RGB888;
        case ScreenshotBufferKind::Id:
            return kx::kxImage::IT_RGB888;
        case ScreenshotBufferKind::VectorizationData:
            return kx::kxImage::IT_RGBA8888;
        case ScreenshotBufferKind::Depth:
            return kx::kxImage::IT_R32F;
    }
    return kx::kxImage::IT_QUANTITY;
}

const char* ScreenshotFinalBuffers::deviceName(ScreenshotBufferKind kind) const {
    static const char* const names[4] = {"color", "id", "trlid", "depth"};
    return knownKind(kind) ? names[kindIndex(kind)] : "";
}

// Null means either an unknown kind or one that was not requested at construction, so callers have
// to test the result.
kx::kxIoDeviceMemoryChunkAndSwapBuffer* ScreenshotFinalBuffers::device(ScreenshotBufferKind kind) const {
    return knownKind(kind) ? mDevices[kindIndex(kind)].get() : nullptr;
}

bool ScreenshotFinalBuffers::checkTile(const AlignedBuffer& rows, uint64_t stride, uint64_t rowBytes,
                                       const ScreenshotTilePlacement& tile) const {
    // Widening to 64 bits before adding keeps a large origin plus width from wrapping round to a
    // small, passing value.
    if (uint64_t(tile.x0) + tile.width > mWidth || uint64_t(tile.y0) + tile.height > mHeight) {
        return false;
    }
    if (tile.height == 0) {
        return true;
    }
    uint64_t lastRow = 0;
    // The last row needs only its pixels, not its padding: stride 256, 200 bytes a row and 3 rows
    // need 2 * 256 + 200 = 712 bytes.
    return stride >= rowBytes && multiply(stride, tile.height - 1u, lastRow) && rows.data() != nullptr &&
           lastRow + rowBytes <= rows.size();
}

bool ScreenshotFinalBuffers::writeTileRows(ScreenshotBufferKind kind, const AlignedBuffer& rows,
                                           uint64_t stride, const ScreenshotTilePlacement& tile) {
    kx::kxIoDeviceMemoryChunkAndSwapBuffer* target = device(kind);
    if (target == nullptr) {
        mHasError = true;
        return false;
    }
    const uint64_t b = bytesPerPixel(kind);
    const uint64_t rowBytes = uint64_t(tile.width) * b;
    if (!checkTile(rows, stride, rowBytes, tile)) {
        KX_LOG_CRITICAL(nullptr) << "Screenshot tile " << tile.width << " x " << tile.height << " at ("
                                 << tile.x0 << ", " << tile.y0 << ") does not fit the " << mWidth << " x "
                                 << mHeight << " " << deviceName(kind) << " buffer or its read-back rows";
        mHasError = true;
        return false;
    }
    for (uint32_t r = 0; r < tile.height; ++r) {
        // Tile rows count upwards from the bottom while the device stores the top row first, so
        // the order is flipped. In an image 100 high, row 5 of a tile at y0 = 10 goes to 99 - 10 -
        // 5 = 84. checkTile has ensured that this cannot drop below 0.
        const uint64_t finalRow = uint64_t(mHeight) - 1u - tile.y0 - r;
        // Continuing with row 84, a width of 200, x0 = 20 and 3 bytes a pixel, the offset is (84 *
        // 200 + 20) * 3 = 50460.
        const uint64_t offset = (finalRow * mWidth + tile.x0) * b;
        // Each row needs its own seek, since a tile narrower than the image leaves a gap between
        // its rows. A failure stops at once, and rows already written stay in the device.
        if (!target->seek(int64_t(offset), kx::kxIoDeviceRandomAccess::FromBegin) ||
            target->writeBytes(reinterpret_cast<const char*>(rows.data() + uint64_t(r) * stride),
                               size_t(rowBytes)) != rowBytes ||
            !target->good()) {
            KX_LOG_CRITICAL(nullptr) << "Screenshot source device (" << deviceName(kind)
                                     << ") got an error: " << target->getDeviceErrorMsg();
            mHasError = true;
            return false;
        }
    }
    return true;
}

// Marks the instances whose identifiers appear in the tile. Only presence counts, so the rows need
// no flipping. A tile that fails the check is skipped without a message or error flag.
void ScreenshotFinalBuffers::markFinalIds(const AlignedBuffer& rows, uint64_t stride,
                                          const ScreenshotTilePlacement& tile,
                                          zq::ScreenshotStateBuffer& states) const {
    if (!checkTile(rows, stride, uint64_t(tile.width) * 3u, tile)) {
        return;
    }
    uint64_t outside = 0;
    for (uint32_t r = 0; r < tile.height; ++r) {
        const uint8_t* pixel = rows.data() + uint64_t(r) * stride;
        for (uint32_t x = 0; x < tile.width; ++x, pixel += 3) {
            // The identifier is stored low byte first, so bytes 1, 2, 0 read as 1 + 2 * 256 = 513.
            // Three bytes stay below 2^24, so the later cast to int32_t keeps the value. Zero
            // marks no instance.
            const uint32_t id = uint32_t(pixel[0]) | uint32_t(pixel[1]) << 8 | uint32_t(pixel[2]) << 16;
            if (id == 0) {
                continue;
            }
            if (id < states.getSize()) {
                states.setInstanceVisibleInFinalIdBuffer(int32_t(id));
            } else {
                // Counted and logged once per tile, as a line for each pixel could flood the log.
                ++outside;
            }
        }
    }
    if (outside != 0) {
        KX_LOG_WARNING(nullptr) << outside << " identifier pixels of the tile name no instance of the "
                                << states.getSize() << " of the state buffer";
    }
}

bool ScreenshotFinalBuffers::getFinalBuffer(kx::kxPointer<kx::kxImage>& image, ScreenshotBufferKind kind) {
    if (!knownKind(kind)) {
        return false;
    }
    kx::kxIoDeviceMemoryChunkAndSwapBuffer* source = device(kind);
    if (source == nullptr) {
        // A refused construction has already logged its reason, so this message is kept for a
        // valid set that was built without the requested buffer.
        if (mValid && kind != ScreenshotBufferKind::Color) {
            static const char* const what[4] = {"", "id", "vecto data", "depth"};
            KX_LOG_CRITICAL(nullptr) << "Screenshot invalid request of " << what[kindIndex(kind)]
                                     << " buffer";
        }
        mHasError = true;
        return false;
    }
    if (!source->good()) {
        KX_LOG_CRITICAL(nullptr) << "Screenshot source device (" << deviceName(kind)
                                 << ") got an error: " << source->getDeviceErrorMsg();
        mHasError = true;
        return false;
    }
    // Computed in 64 bits because the product can pass 2^32: 40000 x 40000 x 3 is 4.8 billion
    // bytes.
    const uint64_t size = uint64_t(mWidth) * mHeight * bytesPerPixel(kind);
    // Compared before the allocation, so a device of the wrong length costs no memory and is never
    // read as a partial image.
    if (source->size() != size) {
        KX_LOG_CRITICAL(nullptr) << "Screenshot source device (" << deviceName(kind) << ") holds "
                                 << source->size() << " bytes of the " << size << " of the image";
        mHasError = true;
        return false;
    }
    // The nothrow form returns null when memory runs out, which lets the failure be logged and
    // returned instead of thrown.
    std::unique_ptr<unsigned char[]> pixels(new (std::nothrow) unsigned char[size_t(size)]);
    if (!pixels) {
        KX_LOG_CRITICAL(nullptr) << "Fail to allocate memory buffer of " << size << " bytes, aligned to 1";
        mHasError = true;
        return false;
    }
    if (!source->seek(0, kx::kxIoDeviceRandomAccess::FromBegin) ||
        source->readBytes(reinterpret_cast<char*>(pixels.get()), size_t(size)) != size || !source->good()) {
        return false;
    }
    // release gives up the array, so the unique_ptr no longer frees the pixels that the image now
    // points to. The caller's image is replaced only here, after the read has succeeded.
    image = new kx::kxImage(imageFormat(kind), int(mWidth), int(mHeight), pixels.release(), deviceName(kind));
    return true;
}

}  // namespace solvers
}  // namespace tq

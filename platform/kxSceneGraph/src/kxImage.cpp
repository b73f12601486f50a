/*
 * Describes an image's format, size and pixel buffer, and guards how large that buffer may become.
 * AllocateData asks ComputeByteSize for the size, which checks it against a limit shared by the
 * whole process, and only then allocates.
 */
#include "kxSceneGraph/kxImage.h"

#include <atomic>
#include <limits>
#include <new>

namespace kx {

const kxRtti kxImage::TYPE("kx.kxImage", &kxDynamicLoadingResource::TYPE);

kxDynamicLoadingResourceHandler* kxImage::createHandler() const {
    kxImageHandler* handler = new kxImageHandler();
    fillHandler(*handler, int64_t(GetByteSize()));
    handler->format = mFormat;
    handler->width = mWidth;
    handler->height = mHeight;
    return handler;
}

// Indexed by FormatMode, so the entries must follow the order of the enum. An entry missing at the
// end would silently become 0.
const int kxImage::ms_aiBitPerPixel[IT_QUANTITY] = {
    24,  32, 0,   0, 0,  16, 16, 24, 32, 24, 32, 96, 128, 48, 64, 48, 64,
    128, 64, 128, 8, 16, 16, 32, 8,  16, 32, 8,  16, 32,  8,  16, 32, 32,
};

namespace {
// Starts at 17179869184 bytes, or 16 GiB. Relaxed access is enough because the number stands alone
// and publishes no other data.
std::atomic<uint64_t> sMaxByteSize{uint64_t(1) << 34};
}  // namespace

kxImage::kxImage(FormatMode format, int width, int height, unsigned char* data, const char* name)
    : mFormat(format), mWidth(width), mHeight(height), mData(data) {
    // An unknown format or a negative side turns the image into a 0 x 0 one; mFormat keeps the
    // value given.
    if (format < 0 || format >= IT_QUANTITY || width < 0 || height < 0) {
        mWidth = 0;
        mHeight = 0;
    }
    if (name != nullptr) {
        SetName(name);
    }
}

kxImage::~kxImage() = default;

uint64_t kxImage::GetMaxByteSize() { return sMaxByteSize.load(std::memory_order_relaxed); }

void kxImage::SetMaxByteSize(uint64_t bytes) { sMaxByteSize.store(bytes, std::memory_order_relaxed); }

bool kxImage::ComputeByteSize(FormatMode format, int64_t width, int64_t height, uint64_t& byteSize) {
    byteSize = 0;
    const int bpp = BytesPerPixel(format);
    // Negative sides must be refused before the casts below, which would turn them into huge
    // unsigned numbers.
    if (bpp <= 0 || width < 0 || height < 0) {
        return false;
    }
    uint64_t row = 0;
    uint64_t total = 0;
    if (__builtin_mul_overflow(static_cast<uint64_t>(width), static_cast<uint64_t>(bpp), &row) ||
        __builtin_mul_overflow(row, static_cast<uint64_t>(height), &total)) {
        return false;
    }
    // A total equal to the limit passes. At 4 bytes per pixel, 65536 x 65536 is exactly the
    // starting limit of 2^34 bytes, and one more row is refused.
    if (total > GetMaxByteSize() || total > static_cast<uint64_t>(std::numeric_limits<size_t>::max())) {
        return false;
    }
    byteSize = total;
    return true;
}

bool kxImage::AllocateData(std::string* error) {
    // The old pixels go first, so a failure leaves the image without a buffer. New pixels are not
    // initialized.
    mData.reset();
    uint64_t size = 0;
    if (!ComputeByteSize(mFormat, mWidth, mHeight, size)) {
        if (error != nullptr) {
            *error = "Fail to allocate image data: " + std::to_string(mWidth) + " x " +
                     std::to_string(mHeight) + " pixels of format " +
                     std::to_string(static_cast<int>(mFormat)) + " exceed the image size limit";
        }
        return false;
    }
    // One byte at least, so that an empty image still has a buffer.
    mData.reset(new (std::nothrow) unsigned char[size > 0 ? static_cast<size_t>(size) : 1]);
    if (!mData) {
        if (error != nullptr) {
            *error = "Fail to allocate " + std::to_string(size) + " bytes of image data";
        }
        return false;
    }
    return true;
}

}  // namespace kx

#pragma once
// A 2D raster: a format, a width and a height, and one pixel buffer with rows from top to bottom
// without padding (row r starts r * width * bytesPerPixel bytes into the buffer).
//
// Sizes are computed in 64 bits and checked before any allocation: a size that overflows, or passes
// GetMaxByteSize, is refused. The image owns its pixel buffer (allocated with new[]).

#include <cstdint>
#include <memory>
#include <string>

#include "kxSceneGraph/kxDynamicLoadingResource.h"

namespace kx {

class kxImage : public kxDynamicLoadingResource {
public:
    static const kxRtti TYPE;

    // Values are stored in files and tables of the renderer: never renumber.
    enum FormatMode : int {
        IT_RGB888 = 0,    // R, G, B bytes
        IT_RGBA8888 = 1,  // R, G, B, A bytes
        IT_DXT1 = 2,      // compressed modes: no per-pixel size
        IT_DXT3 = 3,
        IT_DXT5 = 4,
        IT_RGBA5551 = 5,
        IT_DEPTH16 = 6,
        IT_DEPTH24 = 7,
        IT_DEPTH32 = 8,
        IT_CUBE_RGB888 = 9,
        IT_CUBE_RGBA8888 = 10,
        IT_RGB32F = 11,
        IT_RGBA32F = 12,
        IT_RGB16F = 13,
        IT_RGBA16F = 14,
        IT_RGB16I = 15,
        IT_RGBA16I = 16,
        IT_RGBA32I = 17,
        IT_RGBA16UI = 18,
        IT_RGBA32UI = 19,
        IT_INTENSITY8I = 20,
        IT_INTENSITY16I = 21,
        IT_INTENSITY16F = 22,
        IT_INTENSITY32F = 23,
        IT_R8I = 24,  // one signed byte
        IT_R16I = 25,
        IT_R32I = 26,
        IT_R8UI = 27,  // one unsigned byte
        IT_R16UI = 28,
        IT_R32UI = 29,
        IT_R8 = 30,
        IT_R16 = 31,
        IT_DEPTH24_STENCIL8 = 32,
        IT_R32F = 33,
        IT_QUANTITY = 34
    };

    // Bits per pixel of each format; 0 for the compressed modes.
    static const int ms_aiBitPerPixel[IT_QUANTITY];

    // data: null, or a new[] block of GetByteSize() bytes that the image takes over. name may be null.
    // A format outside the enumeration, or a negative width or height, gives an image without pixels
    // (width and height 0) whose AllocateData fails.
    kxImage(FormatMode format, int width, int height, unsigned char* data = nullptr,
            const char* name = nullptr);
    ~kxImage() override;

    const kxRtti& GetType() const override { return TYPE; }

    // Allocates a buffer of GetByteSize() bytes (replacing any held one); its content is undefined
    // until written. False, with a message in error when given, when the format has no per-pixel size,
    // the size passes GetMaxByteSize or the allocation fails; the image then holds no buffer.
    bool AllocateData(std::string* error = nullptr);

    FormatMode GetFormat() const { return mFormat; }
    int GetWidth() const { return mWidth; }
    int GetHeight() const { return mHeight; }
    int GetBytesPerPixel() const { return BytesPerPixel(mFormat); }
    uint64_t GetQuantity() const { return static_cast<uint64_t>(mWidth) * static_cast<uint64_t>(mHeight); }
    uint64_t GetRowSize() const {
        return static_cast<uint64_t>(mWidth) * static_cast<uint64_t>(GetBytesPerPixel());
    }
    // Byte size of the pixel buffer the format and dimensions call for (0 for compressed modes).
    uint64_t GetByteSize() const { return GetRowSize() * static_cast<uint64_t>(mHeight); }
    // Null until AllocateData or a buffer given at construction.
    unsigned char* GetData() { return mData.get(); }
    const unsigned char* GetData() const { return mData.get(); }
    // Start of row r (r < height); null without a buffer.
    unsigned char* GetRow(uint64_t r) { return mData ? mData.get() + r * GetRowSize() : nullptr; }
    const unsigned char* GetRow(uint64_t r) const { return mData ? mData.get() + r * GetRowSize() : nullptr; }

    // As a dynamic loading resource (the pixels are the resident copy a texture upload reads).
    static constexpr uint64_t kResourceType = uint64_t(1) << 3;
    static const kxRtti& GetResourceHandlerType() { return kxImageHandler::TYPE; }
    const kxRtti& getResourceHandlerType() const override { return GetResourceHandlerType(); }
    kxDynamicLoadingResourceHandler* createHandler() const override;
    uint64_t getResourceType() const override { return kResourceType; }
    bool isCPUDataLoaded() const override { return mData != nullptr; }
    void freeResidentData() override { mData.reset(); }

    static int BytesPerPixel(FormatMode format) {
        return format >= 0 && format < IT_QUANTITY ? ms_aiBitPerPixel[format] / 8 : 0;
    }
    // width * height * bytesPerPixel, checked: false for negative or overflowing sizes and for sizes
    // above GetMaxByteSize.
    static bool ComputeByteSize(FormatMode format, int64_t width, int64_t height, uint64_t& byteSize);

    // Largest pixel buffer an image may allocate; 16 GiB by default. Decoders check sizes read from
    // files against it before allocating.
    static uint64_t GetMaxByteSize();
    static void SetMaxByteSize(uint64_t bytes);

private:
    FormatMode mFormat;
    int mWidth;
    int mHeight;
    std::unique_ptr<unsigned char[]> mData;  // GetByteSize() bytes, or null
};

}  // namespace kx

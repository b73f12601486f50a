#pragma once
// A CPU array of fixed-size elements mirrored, on demand, into a 2D texture that shaders read by
// element number: element i is the texel (i mod width, i div width).
//
// Layout: width is the power of two not below sqrt(n), clamped to 16 .. 4096; height is
// ceil(n / width), not clamped. The CPU array holds width x height elements (the tail is padding)
// of channels x bytes-per-channel bytes; 16-bit float buffers hold 32-bit floats on the CPU side and
// GL converts them at upload. Sizes are 64-bit.
//
// A buffer whose height (or width) exceeds GL_MAX_TEXTURE_SIZE keeps its CPU array but gets no
// GL objects: its uploads do nothing, and the first one after each resize logs one CRITICAL line.
//
// Not copyable. Every call that makes GL calls (resize, clear or destruction of a buffer with GL
// objects, upload) runs on the thread that holds the GL context; a CPU-only buffer (behaviour 0)
// makes no GL call and may be filled on any thread, one at a time.

#include <cstdint>

namespace kx {

class kxGPUTextureBuffer {
public:
    enum ChannelCount { CC_1 = 1, CC_2 = 2, CC_3 = 3, CC_4 = 4 };
    // 8-bit unsigned normalised, 32-bit unsigned integer (an integer texture: shaders read it
    // through usampler2D), 16-bit float, 32-bit float.
    enum GPUType { GT_U8 = 0, GT_U32 = 1, GT_F16 = 2, GT_F32 = 3 };
    // Byte alignment of the CPU array's address and size; a power of two.
    enum BufferAlignment { BA_4 = 4, BA_8 = 8, BA_16 = 16, BA_32 = 32 };
    // 0: CPU only, no GL objects; 1: upload straight from the CPU array; 2: through a pixel unpack
    // buffer (mapped; a failed map falls back to the direct upload).
    enum GPUBehavior { GB_CPU_ONLY = 0, GB_DIRECT = 1, GB_UNPACK_BUFFER = 2 };

    // No GL call; the buffer is empty until resizeBuffer. Channel counts outside 1 .. 4 and types
    // outside 0 .. 3 are programmer errors (asserted).
    kxGPUTextureBuffer(ChannelCount channels, GPUType type, BufferAlignment alignment, GPUBehavior behavior);
    ~kxGPUTextureBuffer();
    kxGPUTextureBuffer(const kxGPUTextureBuffer&) = delete;
    kxGPUTextureBuffer& operator=(const kxGPUTextureBuffer&) = delete;

    // Recreates the CPU array (content undefined) and, unless CPU-only, the texture (new names) for
    // n elements; n = 0 leaves the buffer empty. A failed allocation leaves it empty.
    void resizeBuffer(uint32_t n);
    // Deletes the GL objects, frees the array; the construction parameters stay.
    void clearBuffer();
    // Sends the whole CPU array to the texture (unpack alignment 4 before and after). Nothing for a
    // CPU-only or empty buffer, or one past the texture size limit.
    void uploadBufferToGPU();

    bool empty() const { return mData == nullptr; }
    uint32_t getElementCount() const { return mElementCount; }
    uint32_t getGPUTexWidth() const { return mWidth; }
    uint32_t getGPUTexHeight() const { return mHeight; }
    // Allocated bytes: the data size rounded up to the alignment. Clients clear the array with it.
    uint64_t getRealCPUBufferSizeByte() const { return mRealSize; }
    // Bytes of width x height elements, what an upload sends.
    uint64_t getDataSizeByte() const { return mDataSize; }
    uint32_t getElementSizeByte() const { return uint32_t(mChannels) * bytesPerChannel(); }
    const void* getData() const { return mData; }
    void* editData() { return mData; }
    // 0 without texture. A resize gives a new name: fetch it again.
    uint32_t getGPUTexId() const { return mTexture; }
    uint32_t getUnpackBufferId() const { return mUnpackBuffer; }
    // True when the last resize found the texture larger than the GL limit.
    bool exceedsTextureSizeLimit() const { return mOversized; }

    uint32_t getInternalFormat() const { return mInternalFormat; }
    uint32_t getExternalFormat() const { return mExternalFormat; }
    uint32_t getTexelType() const { return mTexelType; }

    // Width and height for n elements (n > 0), as resizeBuffer computes them, and the bytes of that
    // many texels' CPU data (a 64-bit product).
    static void ComputeLayout(uint32_t n, uint32_t& width, uint32_t& height);
    static uint64_t ComputeDataSize(ChannelCount channels, GPUType type, uint32_t n);

private:
    uint32_t bytesPerChannel() const { return mGPUType == GT_U8 ? 1u : 4u; }
    void uploadDirect();

    int32_t mChannels;
    int32_t mAlignment;
    int32_t mBehavior;
    uint32_t mElementCount = 0;
    uint64_t mRealSize = 0;
    uint64_t mDataSize = 0;
    unsigned char* mData = nullptr;  // posix_memalign, released with free
    uint32_t mTarget;
    uint32_t mExternalFormat;
    uint32_t mTexelType;
    uint32_t mInternalFormat;
    uint32_t mWidth = 0;
    uint32_t mHeight = 0;
    uint32_t mTexture = 0;
    uint32_t mUnpackBuffer = 0;
    int32_t mGPUType;
    bool mOversized = false;       // texture larger than GL_MAX_TEXTURE_SIZE: no GL objects
    bool mOversizeLogged = false;  // the refusal of this size was logged
};

}  // namespace kx

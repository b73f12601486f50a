#pragma once
// One GL pixel buffer object sized for width x height pixels of bytesPerPixel bytes: the read-back
// path of framebuffer objects, and an upload path into textures.
//
// The size is computed in 64 bits; a negative or overflowing size (or one GL cannot address) is
// refused with a CRITICAL line and gives a buffer without data store (isAllocated false). lock,
// unlock and disable before any enable do nothing (lock gives null). GL context thread only.

#include <cstdint>

#include "rendering/textures/kxTextureManager.h"

namespace kx {

class kxPixelBufferObject {
public:
    kxPixelBufferObject(int bytesPerPixel, int width, int height, unsigned usage);
    ~kxPixelBufferObject();
    kxPixelBufferObject(const kxPixelBufferObject&) = delete;
    kxPixelBufferObject& operator=(const kxPixelBufferObject&) = delete;

    // New GL buffer of the new size; unbound afterwards.
    void resize(int width, int height);
    void enable(unsigned target);
    void disable();
    // Level 0 of texture into the bound pack buffer at offset 0; leaves no texture bound on target.
    void writeTextureFromGLToPBO(TextureTarget target, TextureExternalFormat format, TextureType type,
                                 unsigned texture);
    // Mapped data of the enabled buffer, or null.
    void* lock(unsigned access);
    bool unlock();
    // Level 0 of texture from the bound unpack buffer.
    void writeTextureFromPBOToGL(TextureTarget target, TextureExternalFormat format, TextureType type,
                                 unsigned texture, int width, int height);

    unsigned getBufferId() const { return bufferId; }
    int getWidth() const { return width; }
    int getHeight() const { return height; }
    int getBytesPerPixel() const { return bytesPerPixel; }
    // Bytes of the data store; 0 when refused.
    uint64_t getByteSize() const { return byteSize; }
    bool isAllocated() const { return byteSize > 0 || (width == 0 || height == 0); }
    // width * height * bytesPerPixel when non-negative and addressable by GL, else false.
    static bool ComputeByteSize(int bytesPerPixel, int width, int height, uint64_t& size);

private:
    void allocate();

    unsigned bufferId = 0;
    int width;
    int height;
    int bytesPerPixel;
    unsigned usage;
    unsigned boundTarget = 0;  // target of the last enable; 0 before any
    uint64_t byteSize = 0;     // size of the data store
};

}  // namespace kx

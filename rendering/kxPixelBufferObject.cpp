/*
 * Moves texture pixels through a GL buffer. The constructor and resize create storage for width x
 * height pixels, enable binds it to a target, and the copy and lock methods then work on whatever
 * is bound there, so enable comes first.
 */
#include "rendering/kxPixelBufferObject.h"

#include <GL/glew.h>

#include <limits>

#include "kxSystem/kxLogObject.h"

namespace kx {

bool kxPixelBufferObject::ComputeByteSize(int bytesPerPixel, int w, int h, uint64_t& size) {
    size = 0;
    if (bytesPerPixel < 0 || w < 0 || h < 0) {
        return false;
    }
    const uint64_t pixels = uint64_t(w) * uint64_t(h);  // below 2^62
    const uint64_t bpp = uint64_t(bytesPerPixel);
    // Dividing the limit avoids the overflow that the product itself could cause. 1920 x 1080
    // pixels of 4 bytes give 8294400; a zero dimension or pixel size succeeds with size 0.
    if (bpp != 0 && pixels > uint64_t(std::numeric_limits<GLsizeiptr>::max()) / bpp) {
        return false;
    }
    size = pixels * bpp;
    return true;
}

kxPixelBufferObject::kxPixelBufferObject(int bpp, int w, int h, unsigned bufferUsage)
    : width(w), height(h), bytesPerPixel(bpp), usage(bufferUsage) {
    allocate();
}

// GL ignores the name 0 here.
kxPixelBufferObject::~kxPixelBufferObject() { glDeleteBuffers(1, &bufferId); }

void kxPixelBufferObject::allocate() {
    glGenBuffers(1, &bufferId);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, bufferId);
    // On failure byteSize is 0 and the buffer has no storage, which makes lock return null.
    if (ComputeByteSize(bytesPerPixel, width, height, byteSize)) {
        glBufferData(GL_PIXEL_PACK_BUFFER, GLsizeiptr(byteSize), nullptr, usage);
    } else {
        KX_LOG_CRITICAL("gl") << "Fail to allocate a pixel buffer of " << width << " x " << height
                              << " pixels of " << bytesPerPixel << " bytes: size out of range";
    }
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
}

void kxPixelBufferObject::resize(int w, int h) {
    width = w;
    height = h;
    // The old contents are lost and the new buffer is left unbound, so enable must be called again
    // before further use.
    glDeleteBuffers(1, &bufferId);
    bufferId = 0;
    allocate();
}

void kxPixelBufferObject::enable(unsigned target) {
    boundTarget = target;
    glBindBuffer(target, bufferId);
}

void kxPixelBufferObject::disable() {
    if (boundTarget != 0) {
        glBindBuffer(boundTarget, 0);
    }
}

void kxPixelBufferObject::writeTextureFromGLToPBO(TextureTarget target, TextureExternalFormat format,
                                                  TextureType type, unsigned texture) {
    // Rows unpadded, as the buffer is sized.
    GLint alignment = 4;
    glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glBindTexture(target, texture);
    // With a pack buffer bound the null pointer means offset 0 in it; enable with
    // GL_PIXEL_PACK_BUFFER must come before.
    glGetTexImage(target, 0, format, type, nullptr);
    glBindTexture(target, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, alignment);
}

void* kxPixelBufferObject::lock(unsigned access) {
    if (boundTarget == 0 || byteSize == 0) {
        return nullptr;
    }
    return glMapBuffer(boundTarget, access);
}

bool kxPixelBufferObject::unlock() {
    if (boundTarget == 0) {
        return false;
    }
    // False from GL means the contents were lost while mapped and must be written again.
    return glUnmapBuffer(boundTarget) == GL_TRUE;
}

void kxPixelBufferObject::writeTextureFromPBOToGL(TextureTarget target, TextureExternalFormat format,
                                                  TextureType type, unsigned texture, int w, int h) {
    glBindTexture(target, texture);
    // Here null is offset 0 in the buffer bound to GL_PIXEL_UNPACK_BUFFER; the texture must
    // already have storage of at least w x h.
    glTexSubImage2D(target, 0, 0, 0, w, h, format, type, nullptr);
    glBindTexture(target, 0);
}

}  // namespace kx

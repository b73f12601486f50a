/*
 * Keeps one description per GL texture name in a map: the creation callback writes it, the
 * deletion callback erases it, and lookups by name go through findDescription.
 */
#include "rendering/kxGLMemoryObserver.h"

namespace kx {

struct kxGLMemoryObserver::Record {
    std::map<unsigned, Description> descriptions;  // GL name -> last image reported
};

kxGLMemoryObserver::kxGLMemoryObserver() : d(new Record()) {}

// Defaulted here because the unique_ptr can delete Record only where the struct is complete.
kxGLMemoryObserver::~kxGLMemoryObserver() = default;

void kxGLMemoryObserver::onTextureCreated(unsigned name, TextureTarget target,
                                          TextureInternalFormat internalFormat,
                                          TextureExternalFormat externalFormat, TextureType type, int width,
                                          int height) {
    d->descriptions[name] = Description{target, internalFormat, externalFormat, type, width, height};
}

// An unknown name is ignored, as erasing by key then removes nothing.
void kxGLMemoryObserver::onTextureDeleted(unsigned name) { d->descriptions.erase(name); }

void kxGLMemoryObserver::getTextureDescription(unsigned name, TextureTarget& target,
                                               TextureInternalFormat& internalFormat,
                                               TextureExternalFormat& externalFormat,
                                               TextureType& type) const {
    const Description* description = findDescription(name);
    if (description != nullptr) {
        target = description->target;
        internalFormat = description->internalFormat;
        externalFormat = description->externalFormat;
        type = description->type;
    }
}

// The pointer leads into the map. It survives insertions of other names and shows the new values
// if its own name is reported again, but dangles once that name is deleted or clear runs.
const kxGLMemoryObserver::Description* kxGLMemoryObserver::findDescription(unsigned name) const {
    auto found = d->descriptions.find(name);
    return found != d->descriptions.end() ? &found->second : nullptr;
}

size_t kxGLMemoryObserver::getTextureCount() const { return d->descriptions.size(); }

void kxGLMemoryObserver::clear() { d->descriptions.clear(); }

// Nominal size from channels and bits: GL_RGBA16F is 4 channels of 2 bytes, so 8, and
// GL_DEPTH_COMPONENT24 counts as 3 although a driver may store it in 4. Callers should read 0 as
// unknown, not as an empty texture.
int kxGLMemoryObserver::getBytesPerPixel(TextureInternalFormat internalFormat) {
    switch (uint32_t(internalFormat)) {
        case 0x8051:
            return 3;  // GL_RGB8
        case 0x8058:
            return 4;  // GL_RGBA8
        case 0x81A6:
            return 3;  // GL_DEPTH_COMPONENT24
        case 0x822F:
            return 4;  // GL_RG16F
        case 0x8230:
            return 8;  // GL_RG32F
        case 0x8814:
            return 16;  // GL_RGBA32F
        case 0x8815:
            return 12;  // GL_RGB32F
        case 0x881A:
            return 8;  // GL_RGBA16F
        case 0x881B:
            return 6;  // GL_RGB16F
        case 0x88F0:
            return 4;  // GL_DEPTH24_STENCIL8
        default:
            return 0;
    }
}

}  // namespace kx

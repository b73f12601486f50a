/*
 * Implements mip-mapped images and six-faced textures, and the handlers that describe them without
 * their pixels. A cube handler asks each face image for its own handler, copies that by value and
 * adds up the memory. Byte totals add the extra mip levels separately, since an image's
 * GetByteSize() is taken as the base level alone.
 */
#include "kxSceneGraph/kxCubeTexture.h"

#include <algorithm>
#include <limits>
#include <memory>

namespace kx {

const kxRtti kxMipMapImage::TYPE("kx.kxMipMapImage", &kxImage::TYPE);
const kxRtti kxMipMapImageHandler::TYPE("kx.kxMipMapImageHandler", &kxImageHandler::TYPE);
const kxRtti kxCubeTexture::TYPE("kx.kxCubeTexture", &kxTexture::TYPE);
const kxRtti kxCubeTextureHandler::TYPE("kx.kxCubeTextureHandler", &kxDynamicLoadingResourceHandler::TYPE);

// --- mip-map images --------------------------------------------------------------------------

kxMipMapImage::~kxMipMapImage() = default;

void kxMipMapImage::addMipMapImage(kxImage* level) {
    if (level != nullptr) {
        mLevels.emplace_back(level);
    }
}

// The caller owns the returned handler.
kxDynamicLoadingResourceHandler* kxMipMapImage::createHandler() const {
    kxMipMapImageHandler* handler = new kxMipMapImageHandler();
    uint64_t bytes = GetByteSize();
    for (const kxPointer<kxImage>& level : mLevels) {
        bytes += level->GetByteSize();
    }
    fillHandler(*handler, int64_t(bytes));
    handler->format = GetFormat();
    handler->width = GetWidth();
    handler->height = GetHeight();
    // Counts the base image too: 8 added levels give 9.
    handler->levelCount = getMipMapCount() + 1;
    return handler;
}

void kxMipMapImage::freeResidentData() {
    kxImage::freeResidentData();
    for (kxPointer<kxImage>& level : mLevels) {
        level->freeResidentData();
    }
}

// --- cube textures ---------------------------------------------------------------------------

void kxCubeTextureHandler::setCubeTextureHandler(const kxCubeTextureHandler& other) { *this = other; }

// Can refill a handler already in use: the memory total restarts and empty faces are reset. A null
// texture leaves it unchanged.
void kxCubeTextureHandler::setCubeTextureHandler(const kxCubeTexture* texture) {
    if (texture == nullptr) {
        return;
    }
    resourceId = texture->getResourceId();
    filePath = texture->getResourceFilePath();
    // Clamped to 1 through 3, so 0 becomes 1 and 5 becomes 3.
    dimension = std::max(1, std::min(texture->dimension, 3));
    mipLevels = std::max(0, texture->maxMipLevel);
    anisotropy = texture->anisotropy;
    filter = texture->filter;
    for (int i = 0; i < 3; ++i) {
        wraps[i] = texture->wraps[i];
    }
    borderColor = texture->borderColor;
    memorySize = 0;
    for (int face = 0; face < kxCubeTexture::kFaceCount; ++face) {
        const kxImage* image = texture->getCubeImage(face);
        if (image == nullptr) {
            faceHandlers[face] = kxMipMapImageHandler();
            continue;
        }
        // Owns the temporary handler, which is freed at the end of each pass once its values are
        // copied.
        std::unique_ptr<kxDynamicLoadingResourceHandler> handler(image->createHandler());
        const kxMipMapImageHandler* mipMap = dynamic_cast<const kxMipMapImageHandler*>(handler.get());
        if (mipMap != nullptr) {
            faceHandlers[face] = *mipMap;
        } else {
            faceHandlers[face] = kxMipMapImageHandler();
            // A plain image has no mip description, so the face is reset and only the image part
            // is assigned; the mip fields keep their defaults.
            static_cast<kxImageHandler&>(faceHandlers[face]) = static_cast<const kxImageHandler&>(*handler);
        }
        memorySize += faceHandlers[face].memorySize;
        // Face 0 decides the format for the whole cube. If that face is empty, imageFormat is not
        // written.
        if (face == 0) {
            imageFormat = image->GetFormat();
        }
    }
}

kxCubeTexture::kxCubeTexture() { dimension = 2; }

kxCubeTexture::~kxCubeTexture() = default;

// An out-of-range index gives null, the same answer as an empty face.
const kxImage* kxCubeTexture::getCubeImage(int face) const {
    return face >= 0 && face < kFaceCount ? mFaces[face].get() : nullptr;
}

kxImage* kxCubeTexture::editCubeImage(int face) {
    return face >= 0 && face < kFaceCount ? mFaces[face].get() : nullptr;
}

void kxCubeTexture::setCubeImage(int face, kxImage* image) {
    if (face >= 0 && face < kFaceCount) {
        mFaces[face] = image;
    }
}

// Ownership passes to the caller, as with the image handlers.
kxDynamicLoadingResourceHandler* kxCubeTexture::createHandler() const {
    kxCubeTextureHandler* handler = new kxCubeTextureHandler();
    handler->setCubeTextureHandler(this);
    return handler;
}

uint32_t kxCubeTexture::getGPUMemorySize() const {
    uint64_t bytes = 0;
    for (const kxPointer<kxImage>& face : mFaces) {
        const kxMipMapImage* mipMap = DynamicCast<kxMipMapImage>(face.get());
        if (face) {
            bytes += face->GetByteSize();
        }
        for (int level = 0; mipMap != nullptr && level < mipMap->getMipMapCount(); ++level) {
            bytes += mipMap->getMipMapImage(level)->GetByteSize();
        }
    }
    // Summed in 64 bits and capped, so 5 GiB reports 4294967295 instead of wrapping round to 1
    // GiB.
    return uint32_t(std::min<uint64_t>(bytes, std::numeric_limits<uint32_t>::max()));
}

}  // namespace kx

#include "kxSceneGraph/kxTexture.h"

namespace kx {

const kxRtti kxTexture::TYPE("kx.kxTexture", &kxDynamicLoadingResource::TYPE);
const kxRtti kxTextureHandler::TYPE("kx.kxTextureHandler", &kxDynamicLoadingResourceHandler::TYPE);

void kxTextureHandler::setTextureHandler(const kxTextureHandler& other) { *this = other; }

void kxTextureHandler::setTextureHandler(const kxTexture* texture) {
    if (texture == nullptr) {
        return;
    }
    memorySize = 0;
    resourceId = texture->getResourceId();
    filePath = texture->getResourceFilePath();
    dimension = texture->dimension;
    maxMipLevel = texture->maxMipLevel;
    anisotropy = texture->anisotropy;
    mipMapMode = texture->mipMapMode;
    filter = texture->filter;
    for (int i = 0; i < 3; ++i) {
        wraps[i] = texture->wraps[i];
    }
    borderColor = texture->borderColor;
    const kxImage* image = texture->getImageObject();
    if (image != nullptr) {
        std::unique_ptr<kxDynamicLoadingResourceHandler> handler(image->createHandler());
        imageHandler = static_cast<const kxImageHandler&>(*handler);
        memorySize = imageHandler.memorySize;
        bounds[0] = image->GetWidth();
        bounds[1] = image->GetHeight();
        bounds[2] = 1;
        imageFormat = image->GetFormat();
    }
}

kxTexture::kxTexture(kxImage* image) : mImage(image) {}

kxTexture::~kxTexture() = default;

kxDynamicLoadingResourceHandler* kxTexture::createHandler() const {
    kxTextureHandler* handler = new kxTextureHandler();
    handler->setTextureHandler(this);
    return handler;
}

}  // namespace kx

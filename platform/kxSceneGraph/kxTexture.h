#pragma once
// A texture: an image and how to sample it. Its GPU name lives in its kxPhysicalTextureId; the image
// is the resource whose pixels a GPU load uploads.
//
// kxTextureHandler describes a texture for the requests (a copy of the sampling settings and the
// image's handler), so that a request built from an identifier needs no texture.

#include <cstdint>
#include <memory>

#include "kxSceneGraph/kxDynamicLoadingResource.h"
#include "kxSceneGraph/kxImage.h"
#include "kxSceneGraph/kxPointer.h"
#include "wm4/Wm4ColorRGBA.h"

namespace kx {

class kxTexture;

class kxTextureHandler : public kxDynamicLoadingResourceHandler {
public:
    static const kxRtti TYPE;
    const kxRtti& GetType() const override { return TYPE; }

    // Copies the settings of another handler, or of a texture (bounds and format from its image).
    void setTextureHandler(const kxTextureHandler& other);
    void setTextureHandler(const kxTexture* texture);

    kxImageHandler imageHandler;  // the image of the texture
    int dimension = 2;            // 1, 2 or 3
    int maxMipLevel = 0;
    float anisotropy = 1.0f;
    int bounds[3] = {0, 0, 1};  // width, height, depth
    int mipMapMode = 0;         // 0 none, 1 manual, 2 automatic
    int imageFormat = 0;        // kxImage::FormatMode
    int filter = 1;             // kxTexture::FilterType
    int wraps[3] = {4, 4, 4};   // kxTexture::WrapType per axis
    Wm4::ColorRGBA borderColor = Wm4::ColorRGBA(0.0f, 0.0f, 0.0f, 0.0f);
};

class kxTexture : public kxDynamicLoadingResource {
public:
    enum WrapType : int {
        CLAMP = 0,
        REPEAT = 1,
        MIRRORED_REPEAT = 2,
        CLAMP_TO_BORDER = 3,
        CLAMP_TO_EDGE = 4
    };
    enum FilterType : int {
        NEAREST = 0,
        LINEAR = 1,
        NEAREST_NEAREST = 2,
        NEAREST_LINEAR = 3,
        LINEAR_NEAREST = 4,
        LINEAR_LINEAR = 5
    };
    // Role in the low byte (1 diffuse ... 128), sub-map bits in 0xFF00.
    using TexType = uint32_t;
    static constexpr uint64_t kResourceType = uint64_t(1) << 2;

    static const kxRtti TYPE;
    const kxRtti& GetType() const override { return TYPE; }

    explicit kxTexture(kxImage* image = nullptr);
    ~kxTexture() override;

    static const kxRtti& GetResourceHandlerType() { return kxTextureHandler::TYPE; }
    const kxRtti& getResourceHandlerType() const override { return GetResourceHandlerType(); }
    kxDynamicLoadingResourceHandler* createHandler() const override;
    uint64_t getResourceType() const override { return kResourceType; }
    // The bytes of the image, as charged by the request clients.
    uint32_t getGPUMemorySize() const override {
        const uint64_t bytes = mImage ? mImage->GetByteSize() : 0;
        return bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(bytes);
    }

    // The image as the resource its requests load; null without one.
    virtual kxDynamicLoadingResource* GetImage() const { return mImage.get(); }
    kxImage* getImageObject() const { return mImage.get(); }
    void setImage(kxImage* image) { mImage = image; }

    kxPhysicalTextureId* getPhysicalTextureId() { return &mPhysicalId; }
    kxBindable* getBindable() override { return &mPhysicalId; }
    bool hasGPUData() const override { return mPhysicalId.getCurrentIdentifier() != nullptr; }
    // GPU name, 0 when not loaded.
    uint32_t getGLName() const {
        const kxResourceIdentifier* identifier = mPhysicalId.getCurrentIdentifier();
        return identifier != nullptr ? identifier->glName : 0;
    }

    TexType texType = 1;
    int kind = 0;  // 0 2D, 1 mix, 2 falloff, 3 skipped, 4 3D
    float amount = 1.0f;
    int tiling = 1;
    float uvOffset[2] = {0.0f, 0.0f};
    int dimension = 2;
    int maxMipLevel = 0;
    float anisotropy = 1.0f;
    int mipMapMode = 0;  // 0 none, 1 manual, 2 automatic
    FilterType filter = LINEAR;
    WrapType wraps[3] = {CLAMP_TO_EDGE, CLAMP_TO_EDGE, CLAMP_TO_EDGE};
    Wm4::ColorRGBA borderColor = Wm4::ColorRGBA(0.0f, 0.0f, 0.0f, 0.0f);

private:
    kxPointer<kxImage> mImage;        // shared, may be null
    kxPhysicalTextureId mPhysicalId;  // GPU name
};

}  // namespace kx

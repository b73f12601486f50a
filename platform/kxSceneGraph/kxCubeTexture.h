#pragma once
// A cube texture: six face images (faces 0 to 5 in the order +X, -X, +Y, -Y, +Z, -Z), each a
// kxMipMapImage with the same bounds and number of levels. Its GPU requests are registered by the
// renderer library under kxCubeTextureHandler's type; its GPU name lives in the texture's
// kxPhysicalTextureId like any texture's.

#include <cstdint>

#include "kxSceneGraph/kxMipMapImage.h"
#include "kxSceneGraph/kxTexture.h"

namespace kx {

class kxCubeTexture;

// What the cube-texture requests need to know of the texture: sampling settings and one handler per
// face image.
class kxCubeTextureHandler : public kxDynamicLoadingResourceHandler {
public:
    static const kxRtti TYPE;
    const kxRtti& GetType() const override { return TYPE; }

    // Copies another handler, or the settings of a cube texture (memory size: every face's bytes).
    void setCubeTextureHandler(const kxCubeTextureHandler& other);
    void setCubeTextureHandler(const kxCubeTexture* texture);

    int dimension = 2;  // also the number of wrap coordinates
    int mipLevels = 0;  // levels below the base level, not negative
    float anisotropy = 1.0f;
    int wraps[3] = {kxTexture::CLAMP_TO_EDGE, kxTexture::CLAMP_TO_EDGE, kxTexture::CLAMP_TO_EDGE};
    int filter = kxTexture::LINEAR;
    int imageFormat = kxImage::IT_RGBA8888;
    Wm4::ColorRGBA borderColor = Wm4::ColorRGBA(0.0f, 0.0f, 0.0f, 0.0f);
    kxMipMapImageHandler faceHandlers[6];
};

class kxCubeTexture : public kxTexture {
public:
    static constexpr uint64_t kResourceType = uint64_t(1) << 4;
    static constexpr int kFaceCount = 6;

    static const kxRtti TYPE;
    const kxRtti& GetType() const override { return TYPE; }

    kxCubeTexture();
    ~kxCubeTexture() override;

    // Face i (0 to 5), or null; setCubeImage takes a reference.
    const kxImage* getCubeImage(int face) const;
    kxImage* editCubeImage(int face);
    void setCubeImage(int face, kxImage* image);

    static const kxRtti& GetResourceHandlerType() { return kxCubeTextureHandler::TYPE; }
    const kxRtti& getResourceHandlerType() const override { return GetResourceHandlerType(); }
    kxDynamicLoadingResourceHandler* createHandler() const override;
    uint64_t getResourceType() const override { return kResourceType; }
    // Bytes of every level of every face.
    uint32_t getGPUMemorySize() const override;

private:
    kxPointer<kxImage> mFaces[kFaceCount];  // one reference each, may be null
};

}  // namespace kx

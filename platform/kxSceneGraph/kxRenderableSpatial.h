#pragma once
// A spatial that the renderers draw: its identifiers, the resources it draws from and the shader
// texts that select its program variants. The fields are not part of the stream record.

#include <cstdint>
#include <string>
#include <vector>

#include "kxSceneGraph/kxSpatial.h"

namespace kx {

class kxDynamicLoadingResource;

class kxRenderableSpatial : public kxSpatial {
public:
    static const kxRtti TYPE;
    const kxRtti& GetType() const override { return TYPE; }

    kxRenderableSpatial();
    ~kxRenderableSpatial() override;

    uint64_t renderableId = 0;       // identifier given by the scene's producer
    uint32_t mark = 0;               // free word for the passes and producers (frame stamps, picking)
    uint8_t resourceClientMark = 0;  // 1 once a resource request client has registered the item
    // Resources the item draws from, not owned: the objects that hold them (buffers, textures) keep
    // them alive.
    std::vector<kxDynamicLoadingResource*> resourceList;

    // Define text put in front of the item's program variants (may be empty).
    const std::string& getShaderDefineString() const { return mShaderDefines; }
    void setShaderDefineString(const std::string& text) { mShaderDefines = text; }
    // Text that names the item's variant in shader names, and the number that keys its caches.
    const std::string& getShaderVariantString() const { return mShaderVariant; }
    uint32_t getShaderVariantNumber() const { return mShaderVariantNumber; }
    void setShaderVariant(const std::string& text, uint32_t number) {
        mShaderVariant = text;
        mShaderVariantNumber = number;
    }

    // Shares the shader texts and resource list with a kxRenderableSpatial target.
    bool Clone(kxRttiInterface*& target) const override;

private:
    std::string mShaderDefines;
    std::string mShaderVariant;
    uint32_t mShaderVariantNumber = 0;
};

// The world matrix of a transformation in the row-vector form ((x, y, z, 1) * W is the world
// position), 16 floats row by row: the 3x3 block is the transposed matrix (its columns scaled first
// when it is a rotation), the fourth row the translation.
void GetRowVectorMatrix(const kxGenericTransformation<float>& transformation, float out[16]);

}  // namespace kx

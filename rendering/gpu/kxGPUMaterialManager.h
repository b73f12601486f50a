#pragma once
// Materials of a scene on the GPU, and the per-item material index table that a shading pass reads
// through them.
//
// kxGPUMaterialManager: a 256 x 256 texture of four 16-bit floats (32-bit floats on the CPU side),
// two texels per material, 128 materials per row, 32,768 materials:
//     texel 2m      diffuse r, g, b, self-illumination (0.33 x (emissive r + g + b), limited to
//                   0 .. 0.99; not-a-number gives 0.99)
//     texel 2m + 1  specular r, g, b x specular level, shininess
// Every slot holds the default kxMaterialState (grey 0.8, no emission, no specular) until a material
// is applied there.
// kxMaterialStateTable: an engine controller holding one 16-bit material index per item in a
// two-channel 8-bit texture (red the low byte, green the high byte), items 0 to n of initialize(n).
// Each frame, updateController uploads the table when it changed and marks the scene for redrawing;
// beforeDraw uploads the manager's materials when they changed.
//
// Everything that creates or uploads GL objects (the manager's constructor, initialize of a GPU-side
// table, the controller calls, the destructors) runs on the GL thread.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kxSceneGraph/kxGenericControllerInterface.h"
#include "rendering/gpu/kxGPUTextureBuffer.h"

namespace kx {

class kxMaterialState;

class kxGPUMaterialManager {
public:
    // Creates the texture and its unpack buffer (GL calls).
    kxGPUMaterialManager();
    virtual ~kxGPUMaterialManager();
    kxGPUMaterialManager(const kxGPUMaterialManager&) = delete;
    kxGPUMaterialManager& operator=(const kxGPUMaterialManager&) = delete;

    // The checked entry: applyMaterial when index is below the capacity and material is not null;
    // false (nothing written) otherwise.
    bool addMaterial(const kxMaterialState* material, const uint32_t& index);
    // Writes the two texels of material index and marks the texture changed; an index at or past
    // the capacity or a null material is refused with a CRITICAL line and false.
    bool applyMaterial(const uint32_t& index, const kxMaterialState* material);
    // Uploads the texture when a material changed since the last upload. context is not read.
    virtual void update(void* context);

    uint32_t getCapacity() const { return mCapacity; }
    uint32_t getMaterialPerRow() const { return mTexture.getGPUTexWidth() * 4u / 8u; }
    uint32_t getMaterialPixelCount() const { return 2; }
    const kxGPUTextureBuffer& getGPUTextureBuffer() const { return mTexture; }
    bool hasChanged() const { return mChanged; }

    // The self-illumination value of an emissive colour, as the texture stores it.
    static float SelfIllumination(float red, float green, float blue);

private:
    kxGPUTextureBuffer mTexture;
    uint32_t mCapacity = 0;
    bool mChanged = false;
};

class kxMaterialStateTable : public kxGenericControllerInterface {
public:
    // gpu false: a CPU-only table without manager (no GL call ever). gpu true: manager is used
    // when not null (not owned), else the table creates and owns one (GL calls).
    kxMaterialStateTable(bool gpu, const std::string& name, kxGPUMaterialManager* manager);
    ~kxMaterialStateTable() override;
    kxMaterialStateTable(const kxMaterialStateTable&) = delete;
    kxMaterialStateTable& operator=(const kxMaterialStateTable&) = delete;

    // n + 1 entries (items 0 to n), all material 0, changed; a DEBUG "memory" line with the size.
    // A negative n empties the table.
    void initialize(int n);
    void clearMaterialStateTable();
    // False when the table is empty or item is outside 0 .. n.
    bool getMaterialIndex(int item, uint16_t& index) const;
    // Items outside 0 .. n are skipped; the table is marked changed even for an empty list. Nothing
    // on an empty table.
    void setMaterialIndex(const std::vector<int>& items, uint16_t index);
    void setMaterialIndex(int item, uint16_t index);
    void setMaterialIndexForAll(uint16_t index);

    uint32_t getWidth() const;
    uint32_t getHeight() const;
    const kxGPUTextureBuffer& getGPUBuffer() const;
    kxGPUMaterialManager* getMaterialManager() const;
    uint32_t getMaxMaterialId() const;
    const std::string& getName() const;
    bool hasChanged() const;

    // renderingContext: the engine's kxGenericRenderingContext, or null (the scene is then not
    // marked). After a change: the scene's setDirtyDown(false), update-flag bit 0 raised on the
    // scene and its parents, then the index texture uploaded.
    void updateController(void* renderingContext) override;
    // The manager's update, when there is a manager.
    void beforeDraw(void* renderingContext) override;
    void clearController() override {}

private:
    struct Private;
    std::unique_ptr<Private> d;
};

}  // namespace kx

/*
 * Keeps material colours and per-item material numbers in CPU buffers that mirror two GPU
 * textures. A shading pass finds an item's 16-bit index in the table and, with it, the material's
 * two texels in the manager's texture. Edits only write CPU memory and set a changed flag;
 * updateController uploads the indices and beforeDraw has the manager upload the materials, each
 * clearing its own flag. A table must be initialized before indices can be set, as the setters
 * ignore an empty one. Tables may share one manager, and the first beforeDraw then uploads for all
 * of them.
 */
#include "rendering/gpu/kxGPUMaterialManager.h"

#include <cmath>
#include <cstring>

#include "kxSceneGraph/kxEngineInterface.h"
#include "kxSceneGraph/kxGenericPass.h"
#include "kxSceneGraph/kxMaterialState.h"
#include "kxSceneGraph/kxScene.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxStringUtils.h"

namespace kx {

namespace {
constexpr uint32_t kMaterialElements = 65536;
}

kxGPUMaterialManager::kxGPUMaterialManager()
    : mTexture(kxGPUTextureBuffer::CC_4, kxGPUTextureBuffer::GT_F16, kxGPUTextureBuffer::BA_4,
               kxGPUTextureBuffer::GB_UNPACK_BUFFER) {
    mTexture.resizeBuffer(kMaterialElements);
    // Eight floats, or two texels, make one material: 256 x 256 texels x 4 / 8 gives 32,768 slots.
    mCapacity = mTexture.getGPUTexWidth() * mTexture.getGPUTexHeight() * 4u / 8u;
    // Every slot starts as the default material, so that an index no one set reads as it.
    if (!mTexture.empty()) {
        const kx::kxPointer<kxMaterialState> standard(new kxMaterialState());
        for (uint32_t index = 0; index < mCapacity; ++index) applyMaterial(index, standard.get());
    }
}

kxGPUMaterialManager::~kxGPUMaterialManager() = default;

float kxGPUMaterialManager::SelfIllumination(float red, float green, float blue) {
    float value = 0.33f * red;
    value += 0.33f * green;
    value += 0.33f * blue;
    // The negated test matters: comparisons with not-a-number are false, so writing value >= 0.99f
    // would let it through. An emissive colour of 0.5, 0.5, 0.5 gives about 0.495, and a negative
    // sum gives 0.
    if (!(value < 0.99f)) {
        return 0.99f;  // also not-a-number
    }
    return value < 0.0f ? 0.0f : value;
}

bool kxGPUMaterialManager::addMaterial(const kxMaterialState* material, const uint32_t& index) {
    if (index >= mCapacity || material == nullptr) {
        return false;
    }
    return applyMaterial(index, material);
}

bool kxGPUMaterialManager::applyMaterial(const uint32_t& index, const kxMaterialState* material) {
    if (index >= mCapacity || material == nullptr || mTexture.empty()) {
        KX_LOG_CRITICAL("gl") << "Fail to apply material " << index << ": "
                              << (material == nullptr
                                      ? "no material state"
                                      : "the material texture holds " + std::to_string(mCapacity));
        return false;
    }
    // Material 3 starts at float 24, which is texel 6. The product is computed in size_t.
    float* texels = static_cast<float*>(mTexture.editData()) + size_t(index) * 8u;
    texels[0] = material->Diffuse[0];
    texels[1] = material->Diffuse[1];
    texels[2] = material->Diffuse[2];
    texels[3] = SelfIllumination(material->Emissive[0], material->Emissive[1], material->Emissive[2]);
    // The level is multiplied in here, so a reader of the texture needs no separate value for it.
    texels[4] = material->Specular[0] * material->SpecularLevel;
    texels[5] = material->Specular[1] * material->SpecularLevel;
    texels[6] = material->Specular[2] * material->SpecularLevel;
    texels[7] = material->Shininess;
    mChanged = true;
    return true;
}

void kxGPUMaterialManager::update(void* /*context*/) {
    if (mChanged) {
        mTexture.uploadBufferToGPU();
        mChanged = false;
    }
}

struct kxMaterialStateTable::Private {
    Private(bool gpu, const std::string& tableName)
        : indices(kxGPUTextureBuffer::CC_2, kxGPUTextureBuffer::GT_U8, kxGPUTextureBuffer::BA_4,
                  gpu ? kxGPUTextureBuffer::GB_UNPACK_BUFFER : kxGPUTextureBuffer::GB_CPU_ONLY),
          name(tableName) {}

    // highestItem is 0 both for an empty table and for one with a single entry, so the empty test
    // is what refuses item 0 before initialize.
    bool contains(int item) const { return !indices.empty() && item >= 0 && item <= highestItem; }
    void write(int item, uint16_t index) {
        // There is no range check here: callers make sure of the item first. Index 0x1234 is
        // stored as 0x34, 0x12, whatever the byte order of the machine.
        unsigned char* entry = static_cast<unsigned char*>(indices.editData()) + size_t(item) * 2u;
        entry[0] = static_cast<unsigned char>(index & 0xFFu);
        entry[1] = static_cast<unsigned char>(index >> 8);
    }

    int highestItem = 0;
    kxGPUTextureBuffer indices;
    kxGPUMaterialManager* manager = nullptr;
    std::string name;
    bool changed = false;
    bool ownsManager = false;
};

kxMaterialStateTable::kxMaterialStateTable(bool gpu, const std::string& name, kxGPUMaterialManager* manager)
    : d(new Private(gpu, name)) {
    if (gpu) {
        d->manager = manager != nullptr ? manager : new kxGPUMaterialManager();
        d->ownsManager = manager == nullptr;
    }
}

kxMaterialStateTable::~kxMaterialStateTable() {
    // A manager passed in by the caller is left alone here and has to outlive the table's last
    // beforeDraw.
    if (d->ownsManager) {
        delete d->manager;
    }
}

void kxMaterialStateTable::initialize(int n) {
    if (n < 0) {
        d->indices.clearBuffer();
        d->highestItem = 0;
        return;
    }
    d->highestItem = n;
    // n is the highest item, not a count: 9 gives 10 entries. Adding 1 after the cast keeps the
    // largest int from overflowing.
    d->indices.resizeBuffer(uint32_t(n) + 1u);
    KX_LOG_DEBUG("memory") << "kxMaterialStateTable use "
                           << kxStringUtils::humanizeNumberGeneric<uint64_t>(
                                  d->indices.getRealCPUBufferSizeByte(), 3, 1, true, true, false)
                           << "B of memory";
    clearMaterialStateTable();
    d->changed = true;
}

void kxMaterialStateTable::clearMaterialStateTable() {
    if (!d->indices.empty()) {
        std::memset(d->indices.editData(), 0, size_t(d->indices.getRealCPUBufferSizeByte()));
    }
    d->changed = true;
}

bool kxMaterialStateTable::getMaterialIndex(int item, uint16_t& index) const {
    if (!d->contains(item)) {
        return false;
    }
    const unsigned char* entry = static_cast<const unsigned char*>(d->indices.getData()) + size_t(item) * 2u;
    index = uint16_t(entry[0] | (entry[1] << 8));
    return true;
}

void kxMaterialStateTable::setMaterialIndex(const std::vector<int>& items, uint16_t index) {
    if (d->indices.empty()) {
        return;
    }
    for (int item : items) {
        if (d->contains(item)) {
            d->write(item, index);
        }
    }
    d->changed = true;
}

void kxMaterialStateTable::setMaterialIndex(int item, uint16_t index) {
    // Goes through the list version, so on a filled table an item out of range changes no entry
    // but still marks the table changed.
    setMaterialIndex(std::vector<int>{item}, index);
}

void kxMaterialStateTable::setMaterialIndexForAll(uint16_t index) {
    if (d->indices.empty()) {
        return;
    }
    for (int item = 0; item <= d->highestItem; ++item) {
        d->write(item, index);
    }
    d->changed = true;
}

uint32_t kxMaterialStateTable::getWidth() const { return d->indices.getGPUTexWidth(); }
uint32_t kxMaterialStateTable::getHeight() const { return d->indices.getGPUTexHeight(); }
const kxGPUTextureBuffer& kxMaterialStateTable::getGPUBuffer() const { return d->indices; }
kxGPUMaterialManager* kxMaterialStateTable::getMaterialManager() const { return d->manager; }
// This is the highest item number, not a material index, and it is 0 for an empty table as well.
uint32_t kxMaterialStateTable::getMaxMaterialId() const { return uint32_t(d->highestItem); }
const std::string& kxMaterialStateTable::getName() const { return d->name; }
bool kxMaterialStateTable::hasChanged() const { return d->changed; }

void kxMaterialStateTable::updateController(void* renderingContext) {
    if (!d->changed) {
        return;
    }
    // Cleared before the scene is told, so a change made during those calls stays flagged for the
    // next round.
    d->changed = false;
    kxGenericRenderingContext* context = static_cast<kxGenericRenderingContext*>(renderingContext);
    kxScene* scene = context != nullptr ? context->getEngine().getScene() : nullptr;
    if (scene != nullptr) {
        scene->setDirtyDown(false);
        // Bit 0 into the scene's update and accumulated words and into both words of its parents.
        scene->raiseUpdateFlags(1u);
    }
    d->indices.uploadBufferToGPU();
}

void kxMaterialStateTable::beforeDraw(void* renderingContext) {
    // Does not depend on the table's own flag: an edited colour reaches the GPU even when no index
    // changed.
    if (d->manager != nullptr) {
        d->manager->update(renderingContext);
    }
}

}  // namespace kx

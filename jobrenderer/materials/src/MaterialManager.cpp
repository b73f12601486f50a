/*
 * Keeps a map from material indices to scene-graph materials, together with a table that gives
 * each item the index of its material. Registered materials get indices from 1, and 0 is the
 * failure result. With GPU materials on, each registration or replacement is also passed to the
 * GPU manager, and the table can be installed in an engine as a controller. Loading a build's
 * cache empties the map first and then registers its records in order, so record positions and
 * indices stay in step.
 */
#include "jobrenderer/materials/MaterialManager.h"

#include "kxSceneGraph/kxEngineInterface.h"
#include "kxSystem/kxLogObject.h"
#include "skimwaveCore/zqGeometricDbCache.h"
#include "skimwaveCore/zqMirror.h"

namespace tq {
namespace solvers {

MaterialManager::MaterialManager(bool withGpuMaterials) {
    if (withGpuMaterials) mGpuMaterials = std::make_unique<kx::kxGPUMaterialManager>();
    mStateTable = std::make_unique<kx::kxMaterialStateTable>(withGpuMaterials, "ZorvoMaterialState",
                                                             mGpuMaterials.get());
    // The table is usable straight away: item 0 exists and has index 1, the first index that
    // registration hands out.
    mStateTable->initialize(1);
    mStateTable->setMaterialIndexForAll(1);
}

// An engine still recorded here must outlive the manager, because it is called to remove the
// table. That call has to come before the table is destroyed.
MaterialManager::~MaterialManager() {
    clearMaterials();
    if (mEngine != nullptr) mEngine->removeController(mStateTable.get());
    // The table may use the GPU manager: it goes first.
    mStateTable.reset();
    mGpuMaterials.reset();
}

void MaterialManager::attachToEngine(kx::kxEngineInterface* engine) {
    // The engine is recorded only when the table is really installed, so a non-null mEngine means
    // there is something for the destructor to remove.
    if (!mGpuMaterials || mEngine != nullptr || engine == nullptr) return;
    mEngine = engine;
    engine->installController(mStateTable.get());
}

void MaterialManager::detachFromEngine(kx::kxEngineInterface* engine) {
    // The record is dropped whichever engine is passed, and the removal concerns the passed engine
    // only. After this the destructor contacts no engine.
    mEngine = nullptr;
    if (engine != nullptr) engine->removeController(mStateTable.get());
}

uint32_t MaterialManager::instanciateMaterial(kx::kxMaterialState* material, kx::kxObject* texture,
                                              std::string name, uint32_t forcedIndex) {
    if (material == nullptr) {
        KX_LOG_CRITICAL(nullptr) << "MaterialManager::instanciateMaterial failed, no material";
        return 0;
    }
    const uint32_t index = forcedIndex != 0 ? forcedIndex : mNextFreeIndex;
    // Indices start at 0, so a texture with capacity 32,768 ends at index 32,767. Without GPU
    // materials only the table's own limit counts.
    const uint32_t limit = mGpuMaterials ? mGpuMaterials->getCapacity() - 1 : kMaxTableIndex;
    if (index > limit || index > kMaxTableIndex) {
        KX_LOG_CRITICAL(nullptr) << "Overflow in the material state table: material index " << index
                                 << " is past the last one, " << std::min(limit, kMaxTableIndex);
        return 0;
    }
    if (mMaterials.count(index) != 0) {
        KX_LOG_CRITICAL(nullptr) << "MaterialManager::instanciateMaterial failed, could not add to map";
        return 0;
    }
    // Reached only after all the checks, so a refused call uses up no index and renames nothing. A
    // forced index leaves the counter alone: forcing 10 while the next free index is 2 keeps it at
    // 2.
    if (forcedIndex == 0) ++mNextFreeIndex;
    material->SetName(name);
    if (texture != nullptr) texture->SetName(name + "_Texture");
    MaterialEntry& entry = mMaterials[index];
    entry.index = index;
    entry.material = material;
    entry.texture = texture;
    // Moved last, since both SetName calls above still read the string.
    entry.name = std::move(name);
    if (mGpuMaterials) mGpuMaterials->addMaterial(material, index);
    return index;
}

bool MaterialManager::changeMaterialFromMaterialLibrary(uint32_t index, kx::kxMaterialState* material,
                                                        kx::kxObject* texture) {
    auto found = mMaterials.find(index);
    if (found == mMaterials.end() || material == nullptr) {
        KX_LOG_CRITICAL(nullptr) << "MaterialManager::changeMaterialFromMaterialLibrary error";
        return false;
    }
    // Only the material and texture are swapped; the entry keeps the index and name from its
    // registration.
    found->second.material = material;
    found->second.texture = texture;
    if (mGpuMaterials) mGpuMaterials->addMaterial(found->second.material.get(), index);
    return true;
}

kx::kxMaterialState* MaterialManager::findMaterial(uint32_t index) const {
    auto found = mMaterials.find(index);
    return found != mMaterials.end() ? found->second.material.get() : nullptr;
}

void MaterialManager::loadMaterialsFromDbCache(const zq::zqGeometricDbCache& cache) {
    clearMaterials();
    if (!cache.isValid()) return;
    const auto& records = cache.getMaterials();
    for (size_t i = 0; i < records.size(); ++i) {
        kx::kxPointer<kx::kxMaterialState> material(new kx::kxMaterialState());
        const std::string& bytes = records[i].record;
        if (!zq::zqMirror::Db2Material(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                       *material)) {
            // An undecodable record is only logged and still registered below. Skipping it would
            // shift each later material down by one index.
            KX_LOG_WARNING(nullptr) << "Material record " << (i + 1) << " of the build does not decode";
        }
        // The first refused registration ends the load; materials registered before it stay.
        if (instanciateMaterial(material.get(), nullptr, "Material" + std::to_string(i + 1), 0) == 0) return;
    }
}

void MaterialManager::initializeMaterialStateTable(int itemCount) {
    mStateTable->initialize(itemCount);
    mStateTable->setMaterialIndexForAll(1);
}

void MaterialManager::setMaterialIndex(int item, uint16_t index) {
    mStateTable->setMaterialIndex(item, index);
}

void MaterialManager::setMaterialIndex(const std::vector<int>& items, uint16_t index) {
    mStateTable->setMaterialIndex(items, index);
}

void MaterialManager::resetAllMaterials() { mStateTable->setMaterialIndexForAll(1); }

uint64_t MaterialManager::computeMemoryUsed() const {
    uint64_t bytes = mStateTable->getGPUBuffer().getRealCPUBufferSizeByte();
    if (mGpuMaterials) bytes += mGpuMaterials->getGPUTextureBuffer().getRealCPUBufferSizeByte();
    return bytes + kEntryBytes * mMaterials.size();
}

void MaterialManager::clearMaterials() {
    mMaterials.clear();
    mNextFreeIndex = 1;
}

}  // namespace solvers
}  // namespace tq

#pragma once
// The materials of one export job by index, and the per-item material index table the renderer reads
// on the GPU ("ZorvoMaterialState": one 16-bit index per geometry id, 1 the default material).
//
// With GPU materials the states are also packed into a kxGPUMaterialManager texture. Indices are
// handed out from 1 upwards (or forced); an index the table cannot hold (above 65535) or, with GPU
// materials, the texture cannot hold (32768 and above) is refused with a CRITICAL line and 0.
// Solver thread only; with GPU materials construction and destruction make GL calls.

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kxSceneGraph/kxMaterialState.h"
#include "kxSceneGraph/kxPointer.h"
#include "rendering/gpu/kxGPUMaterialManager.h"

namespace kx {
class kxEngineInterface;
}

namespace zq {
class zqGeometricDbCache;
}

namespace tq {
namespace solvers {

class MaterialManager {
public:
    struct MaterialEntry {
        uint32_t index = 0;
        kx::kxPointer<kx::kxMaterialState> material;
        kx::kxPointer<kx::kxObject> texture;  // may be null
        std::string name;
    };

    // Largest index the 16-bit state table holds.
    static constexpr uint32_t kMaxTableIndex = 65535;
    // Bytes a registered material counts for in computeMemoryUsed.
    static constexpr uint64_t kEntryBytes = 88;

    explicit MaterialManager(bool withGpuMaterials);
    virtual ~MaterialManager();
    MaterialManager(const MaterialManager&) = delete;
    MaterialManager& operator=(const MaterialManager&) = delete;

    // Registers material (not null) under forcedIndex, or the next free index when it is 0; names the
    // material name and the texture name + "_Texture". 0 (CRITICAL line) for an index already taken
    // or one that cannot be stored.
    virtual uint32_t instanciateMaterial(kx::kxMaterialState* material, kx::kxObject* texture,
                                         std::string name, uint32_t forcedIndex);
    // Replaces the material and texture of a registered index; false (CRITICAL line) for another.
    bool changeMaterialFromMaterialLibrary(uint32_t index, kx::kxMaterialState* material,
                                           kx::kxObject* texture);
    // The material registered under exactly index, or null (no reference added).
    kx::kxMaterialState* findMaterial(uint32_t index) const;
    // Drops the materials, then registers the build's records in order (ascending build id, the ids
    // the geometries name) as "Material1", "Material2"... (record i gets index i). A record that
    // does not decode is registered as the default state.
    void loadMaterialsFromDbCache(const zq::zqGeometricDbCache& cache);

    // itemCount + 1 entries, all on material 1.
    void initializeMaterialStateTable(int itemCount);
    void setMaterialIndex(int item, uint16_t index);
    void setMaterialIndex(const std::vector<int>& items, uint16_t index);
    void resetAllMaterials();

    // With GPU materials and no engine recorded: records engine and installs the state table as its
    // controller (the engine then uploads the tables before its frames). Otherwise nothing.
    void attachToEngine(kx::kxEngineInterface* engine);
    // Forgets the recorded engine and removes the state table from engine's controllers, whether or
    // not it was installed there. The manager's destructor removes it from a recorded engine.
    void detachFromEngine(kx::kxEngineInterface* engine);
    kx::kxEngineInterface* getEngine() const { return mEngine; }

    // CPU bytes of the index table's buffer, of the GPU material texture, and kEntryBytes per material.
    uint64_t computeMemoryUsed() const;
    // Drops every material and restarts the indices at 1; the index table is kept.
    void clearMaterials();

    kx::kxMaterialStateTable* getMaterialStateTable() const { return mStateTable.get(); }
    kx::kxGPUMaterialManager* getGPUMaterialManager() const { return mGpuMaterials.get(); }
    const std::map<uint32_t, MaterialEntry>& getMaterials() const { return mMaterials; }
    uint32_t getNextFreeIndex() const { return mNextFreeIndex; }

private:
    std::map<uint32_t, MaterialEntry> mMaterials;
    std::unique_ptr<kx::kxGPUMaterialManager> mGpuMaterials;  // null without GPU materials
    std::unique_ptr<kx::kxMaterialStateTable> mStateTable;    // always present
    uint32_t mNextFreeIndex = 1;
    kx::kxEngineInterface* mEngine = nullptr;  // where the state table is installed; not owned
};

}  // namespace solvers
}  // namespace tq

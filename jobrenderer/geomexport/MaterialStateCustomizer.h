#pragma once
// Per-task snapshots of the material manager's state table: every geometry whose material index is
// not the default one gets a slot (index + 1), and every slot one clone of that material named
// "Mat_<slot>". A snapshot is known by its colour buffer id; 0 stands for no customization.
//
// Ids are the smallest positive value no live buffer holds. Geometry ids outside a snapshot are
// reported as not found. An index the manager holds no material for gets no clone: its geometries
// keep their own materials. Solver thread only.

#include <cstdint>
#include <map>
#include <vector>

#include "kxSceneGraph/kxMaterialState.h"
#include "kxSceneGraph/kxPointer.h"

namespace kx {
class kxMaterialStateTable;
}

namespace tq {
namespace solvers {

class MaterialManager;

class MaterialStateCustomizer {
public:
    virtual ~MaterialStateCustomizer() = default;
    virtual bool isColorBufferIdValid(unsigned id) const = 0;
    // Null for id 0 and for geometries that keep their own materials; null with notFound set for an
    // id without buffer or a geometry id outside the buffer.
    virtual kx::kxMaterialState* getMaterialState(unsigned id, int geometryId, bool& notFound) const = 0;
};

class MaterialStateCustomizerDefault : public MaterialStateCustomizer {
public:
    static constexpr size_t kInitialSlots = 1024;

    explicit MaterialStateCustomizerDefault(const MaterialManager* manager);
    ~MaterialStateCustomizerDefault() override;

    // Snapshot of table for the geometry ids 0 to maxGeometryId; returns its id (never 0).
    unsigned createColorBuffer(unsigned maxGeometryId, const kx::kxMaterialStateTable& table);
    // Id 0 or an unknown id does nothing.
    void releaseColorBuffer(unsigned id);

    bool isColorBufferIdValid(unsigned id) const override;
    kx::kxMaterialState* getMaterialState(unsigned id, int geometryId, bool& notFound) const override;

    size_t getColorBufferCount() const { return mBuffers.size(); }

private:
    struct MaterialColorBuffer {
        std::vector<uint16_t> slotOfGeometry;  // 0: the geometry keeps its own materials
        std::vector<kx::kxPointer<kx::kxMaterialState>> materialStates;  // by slot; entry 0 empty
    };

    const MaterialManager* mManager;  // not owned
    std::map<unsigned, MaterialColorBuffer> mBuffers;
};

// A separate material with the colours, scalars and flag of source, named name.
kx::kxMaterialState* cloneMaterialState(const kx::kxMaterialState& source, const std::string& name);

}  // namespace solvers
}  // namespace tq

#pragma once
// Voxel groups of the geometries of one source model under a common voxel budget.
//
// create → (reset → addGeometry …)… → destroy. One holder belongs to one processing context and is
// used by one thread at a time; it logs nothing, the caller records what it refuses.

#include <cstdint>
#include <memory>
#include <vector>

#include "kxSceneGraph/kxTriMesh.h"
#include "skimwaveCore/zqDynamicLowDef.h"
#include "skimwaveCore/zqVoxelGroup.h"

namespace kx {
class ConcurrentPool;
}

namespace tq::server {

class VoxelGroupHolder {
public:
    static constexpr uint64_t kDefaultVoxelBudget = 0x7FFFFFFF;

    VoxelGroupHolder() = default;
    VoxelGroupHolder(const VoxelGroupHolder&) = delete;
    VoxelGroupHolder& operator=(const VoxelGroupHolder&) = delete;
    ~VoxelGroupHolder() { destroy(); }

    // A fresh private record (replacing any): empty group, budget kDefaultVoxelBudget, no voxel, not
    // overflowed.
    void create();
    // Frees the group and the private record; nothing without a record.
    void destroy();
    // Budget for the next geometries, voxel count 0, overflow cleared. The group keeps its content
    // until the next serialising addGeometry.
    void reset(uint64_t budget);
    bool hasOverflowed() const;

    // Voxelizes geometry with the budget left (voxelizeGeometry): true when it gave voxels within the
    // budget and, with bytes (may be null), the group of its voxels was serialised into bytes.
    // connexity (may be null) gets its box and fill ratio from the voxelization. Voxels count against
    // the budget whether or not bytes are given. False, with the overflow flag set, once the budget
    // is spent or the voxelization overflows; false without a record (create not called), without
    // voxels, or when the voxels do not share axes and extents bit for bit (nothing serialised).
    bool addGeometry(const kx::kxTriMesh& geometry, std::vector<uint8_t>* bytes,
                     zq::DynamicLowDef::ConnexityData* connexity, float step);
    // The pool a large geometry is voxelized on (voxelizationPool); null, the default: the process
    // pool. Kept across create, reset and destroy.
    void setPool(kx::ConcurrentPool* pool) { mPool = pool; }

    // Of the current record; 0 (or null) without one.
    uint64_t getVoxelBudget() const;
    uint64_t getVoxelCount() const;
    const zqVisibler::VoxelGroup* getVoxelGroup() const;

private:
    struct Private {
        zqVisibler::VoxelGroup voxelGroup;           // the group being filled
        uint64_t voxelBudget = kDefaultVoxelBudget;  // voxels allowed since the last reset
        uint64_t voxelCount = 0;                     // voxels produced since the last reset
        bool overflowed = false;                     // budget spent or voxelization overflowed
    };
    std::unique_ptr<Private> mPrivate;
    kx::ConcurrentPool* mPool = nullptr;
};

}  // namespace tq::server

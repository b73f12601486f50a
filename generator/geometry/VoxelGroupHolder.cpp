/*
 * Runs a shared voxel budget over successive geometries and packs each one's boxes into a group
 * that stores axes and extents once, plus one centre per voxel. State lives in a record made by
 * create; reset restarts the count, and an overflow blocks further addGeometry calls until reset
 * or create.
 */
#include "generator/geometry/VoxelGroupHolder.h"

#include <cstring>

#include "generator/geometry/Voxelizer.h"

namespace tq::server {

void VoxelGroupHolder::create() { mPrivate = std::make_unique<Private>(); }

void VoxelGroupHolder::destroy() { mPrivate.reset(); }

void VoxelGroupHolder::reset(uint64_t budget) {
    if (!mPrivate) {
        return;
    }
    mPrivate->overflowed = false;
    mPrivate->voxelBudget = budget;
    mPrivate->voxelCount = 0;
}

bool VoxelGroupHolder::hasOverflowed() const { return mPrivate && mPrivate->overflowed; }

uint64_t VoxelGroupHolder::getVoxelBudget() const { return mPrivate ? mPrivate->voxelBudget : 0; }

uint64_t VoxelGroupHolder::getVoxelCount() const { return mPrivate ? mPrivate->voxelCount : 0; }

const zqVisibler::VoxelGroup* VoxelGroupHolder::getVoxelGroup() const {
    return mPrivate ? &mPrivate->voxelGroup : nullptr;
}

bool VoxelGroupHolder::addGeometry(const kx::kxTriMesh& geometry, std::vector<uint8_t>* bytes,
                                   zq::DynamicLowDef::ConnexityData* connexity, float step) {
    if (!mPrivate) {
        return false;
    }
    Private& d = *mPrivate;
    // A budget of 0 overflows on the first call, before any voxelization.
    if (d.voxelCount >= d.voxelBudget || d.overflowed) {
        d.overflowed = true;
        return false;
    }
    bool overflow = false;
    std::vector<Wm4::Box3<float>> boxes;
    // The check above keeps this subtraction from wrapping: with budget 100 and 60 counted, 40
    // voxels remain.
    voxelizeGeometry(geometry, d.voxelBudget - d.voxelCount, overflow, boxes, connexity, step,
                     voxelizationPool(geometry, mPool));
    if (overflow) {
        d.overflowed = true;
        return false;
    }
    // Counted before the checks below, so a geometry refused for differing boxes still uses up
    // budget.
    d.voxelCount += boxes.size();
    if (boxes.empty()) {
        return false;
    }
    if (bytes == nullptr) {
        return true;
    }
    zqVisibler::VoxelGroup& group = d.voxelGroup;
    group.clearVoxelGroup();
    // The first box is the reference that the others must match.
    for (int a = 0; a < 3; ++a) {
        group.boxAxes[a] = boxes.front().Axis[a];
        group.boxExtents[a] = boxes.front().Extent[a];
    }
    group.voxelCentres.resize(boxes.size());
    for (size_t b = 0; b < boxes.size(); ++b) {
        group.voxelCentres[b] = boxes[b].Center;
        for (int a = 0; a < 3; ++a) {
            for (int c = 0; c < 3; ++c) {
                // Negated equality also refuses NaN axes, even in the first box compared with
                // itself.
                if (!(boxes[b].Axis[a][c] == group.boxAxes[a][c])) {
                    return false;
                }
            }
        }
        if (std::memcmp(boxes[b].Extent, group.boxExtents, sizeof(group.boxExtents)) != 0) {
            return false;
        }
    }
    group.toByteArray(*bytes);
    return true;
}

}  // namespace tq::server

/*
 * Checks how a VoxelGroupHolder turns meshes into voxels, keeps their record and counts them
 * against a budget. The order of calls matters: addGeometry refuses until create has made the
 * record, and each reset starts a new count under the budget it is given. Expected counts come
 * from calling voxelizeGeometry directly on the same mesh, so the holder is compared with the
 * voxelizer it relies on.
 */
#include <gtest/gtest.h>

#include <vector>

#include "MeshFixtures.h"
#include "generator/geometry/VoxelGroupHolder.h"
#include "generator/geometry/Voxelizer.h"

namespace {

using namespace tq::server;
using Vec3 = Wm4::Vector3<float>;

// A closed box shell of 2 × 1 × 1 cells of step 1 (6 cells would need 2 × 2 × 2 with the widening,
// so the shell is made slightly shorter than its cells).
kx::kxPointer<kx::kxTriMesh> shellOfCells(float x, float y, float z) {
    // The voxelizer widens the box by 0.01 step on each side, so at step 1 a side of 1.9 becomes
    // 1.92 and takes 2 cells, while a side of 2 would become 2.02 and take 3.
    return postprocesstest::makeBoxShell(Vec3(0, 0, 0), Vec3(x, y, z));
}

// Counts with the largest possible budget, so the result depends on mesh and step only; the
// overflow flag is not passed on.
size_t voxelsOf(const kx::kxTriMesh& mesh, float step) {
    bool overflow = false;
    std::vector<Wm4::Box3<float>> voxels;
    voxelizeGeometry(mesh, UINT64_MAX, overflow, voxels, nullptr, step);
    return voxels.size();
}

TEST(VoxelGroupHolder, FreshHolderHasTheDefaultBudget) {
    VoxelGroupHolder holder;
    EXPECT_FALSE(holder.addGeometry(*shellOfCells(1, 1, 1), nullptr, nullptr, 0.5f))
        << "no record before create";
    holder.create();
    EXPECT_EQ(holder.getVoxelBudget(), 2147483647u);
    EXPECT_EQ(holder.getVoxelCount(), 0u);
    EXPECT_FALSE(holder.hasOverflowed());
}

TEST(VoxelGroupHolder, SerialisesTheVoxelsOfAGeometry) {
    VoxelGroupHolder holder;
    holder.create();
    holder.reset(1000);
    const kx::kxPointer<kx::kxTriMesh> mesh = shellOfCells(1.9f, 0.9f, 2.9f);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(holder.addGeometry(*mesh, &bytes, nullptr, 1.0f));
    zqVisibler::VoxelGroup group;
    ASSERT_TRUE(group.fromByteArray(bytes));
    bool overflow = false;
    std::vector<Wm4::Box3<float>> voxels;
    voxelizeGeometry(*mesh, 1000, overflow, voxels, nullptr, 1.0f);
    ASSERT_EQ(group.voxelCentres.size(), voxels.size());
    EXPECT_EQ(holder.getVoxelCount(), voxels.size());
    // Exact equality index by index: the bytes must keep the voxelizer's order as well as its
    // values.
    for (size_t v = 0; v < voxels.size(); ++v) EXPECT_EQ(group.voxelCentres[v], voxels[v].Center);
    // The group stores one set of axes and extents for all its voxels, so the first voxel stands
    // for the rest.
    for (int a = 0; a < 3; ++a) {
        EXPECT_EQ(group.boxAxes[a], voxels[0].Axis[a]);
        EXPECT_EQ(group.boxExtents[a], voxels[0].Extent[a]);
    }
}

TEST(VoxelGroupHolder, VoxelsCountAgainstTheBudgetWithOrWithoutBytes) {
    const kx::kxPointer<kx::kxTriMesh> six = shellOfCells(2.9f, 1.9f, 0.9f);    // 3 × 2 × 1 cells
    const kx::kxPointer<kx::kxTriMesh> four = shellOfCells(1.9f, 1.9f, 0.9f);   // 2 × 2 × 1 cells
    const kx::kxPointer<kx::kxTriMesh> three = shellOfCells(2.9f, 0.9f, 0.9f);  // 3 × 1 × 1 cells
    ASSERT_EQ(voxelsOf(*six, 1.0f), 6u);
    ASSERT_EQ(voxelsOf(*four, 1.0f), 4u);
    ASSERT_EQ(voxelsOf(*three, 1.0f), 3u);

    VoxelGroupHolder holder;
    holder.create();
    holder.reset(10);
    zq::DynamicLowDef::ConnexityData connexity;
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(holder.addGeometry(*three, &bytes, nullptr, 1.0f));
    // The first geometry was added only to give the record some centres; this reset returns the 3
    // voxels it used.
    holder.reset(10);
    const zqVisibler::VoxelGroup before = *holder.getVoxelGroup();
    EXPECT_TRUE(holder.addGeometry(*six, nullptr, &connexity, 1.0f));
    EXPECT_EQ(holder.getVoxelCount(), 6u);
    EXPECT_EQ(holder.getVoxelGroup()->voxelCentres, before.voxelCentres) << "group untouched without bytes";
    EXPECT_EQ(connexity.fillRatio, 1.0f);
    // 4 left: a geometry of 4 voxels needs the whole rest, which overflows.
    EXPECT_FALSE(holder.addGeometry(*four, &bytes, nullptr, 1.0f));
    EXPECT_TRUE(holder.hasOverflowed());
    // A side of 0.5 needs a single voxel, yet it is refused: once the holder has overflowed, size
    // no longer matters.
    EXPECT_FALSE(holder.addGeometry(*shellOfCells(0.5f, 0.5f, 0.5f), &bytes, nullptr, 1.0f))
        << "refused until reset";
    holder.reset(10);
    // 6 + 3 = 9 stays below 10, so both fit; the sum has to stay under the budget, not reach it.
    EXPECT_TRUE(holder.addGeometry(*six, nullptr, nullptr, 1.0f));
    EXPECT_TRUE(holder.addGeometry(*three, &bytes, nullptr, 1.0f)) << "3 of the 4 left";
    EXPECT_FALSE(holder.hasOverflowed());
    EXPECT_EQ(holder.getVoxelCount(), 9u);
}

TEST(VoxelGroupHolder, RefusalsAndTheirFlags) {
    VoxelGroupHolder holder;
    holder.create();
    holder.reset(0);
    EXPECT_FALSE(holder.addGeometry(*shellOfCells(1, 1, 1), nullptr, nullptr, 0.5f));
    EXPECT_TRUE(holder.hasOverflowed());

    holder.reset(100);
    // An empty mesh also returns false but leaves the flag down, which lets a caller tell "nothing
    // to add" from "budget spent".
    EXPECT_FALSE(holder.addGeometry(*postprocesstest::makeMesh({}, {}), nullptr, nullptr, 0.5f))
        << "no voxel";
    EXPECT_FALSE(holder.hasOverflowed());
    EXPECT_EQ(holder.getVoxelCount(), 0u);
    holder.destroy();
    EXPECT_EQ(holder.getVoxelGroup(), nullptr);
    // A second destroy, with the record already gone, must do no harm.
    holder.destroy();
}

}  // namespace

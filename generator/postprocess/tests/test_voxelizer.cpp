/*
 * Runs voxelizeGeometry on small meshes whose cell counts can be worked out by hand. The voxelizer
 * lays a grid in the mesh's oriented box, widened by 0.01 step on each side, and returns the cells
 * the surface touches as equal boxes in Morton order. The tests follow its outputs together: the
 * boxes, the overflow flag, the fill ratio in the connexity record and the log lines. Outputs are
 * often preset to wrong values, so that a call which forgets to write one is noticed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "MeshFixtures.h"
#include "generator/geometry/Voxelizer.h"
#include "kxSystem/testsupport/LogCapture.h"

namespace {

using namespace tq::server;
using Vec3 = Wm4::Vector3<float>;
using Box = Wm4::Box3<float>;

kx::kxPointer<kx::kxTriMesh> unitCubeShell() {
    return postprocesstest::makeBoxShell(Vec3(-0.5f, -0.5f, -0.5f), Vec3(0.5f, 0.5f, 0.5f));
}

// Compares bytes rather than values, so even 0 and -0 count as different: the voxels must share
// one shape exactly.
bool sameShape(const Box& a, const Box& b) {
    return std::memcmp(a.Axis, b.Axis, sizeof(a.Axis)) == 0 &&
           std::memcmp(a.Extent, b.Extent, sizeof(a.Extent)) == 0;
}

// Grid position of a voxel of an axis-aligned grid whose corner is the box's first cell's corner.
void cellOf(const Box& first, const Box& voxel, uint32_t cell[3]) {
    for (int a = 0; a < 3; ++a) {
        const float size = 2.0f * first.Extent[a];
        const float corner = first.Center[a] - first.Extent[a];
        // The quotient is the cell index plus one half; rounding after taking the half away
        // absorbs float error. With cells of side 1 and the corner at 0, a centre at 2.5 gives
        // cell 2.
        cell[a] = uint32_t(std::lround((voxel.Center[a] - corner) / size - 0.5f));
    }
}

// Bit b of axis a lands at bit 3b + a, x lowest. Cell (2, 1, 0) gives 8 from x and 2 from y, so
// 10. At 21 bits per axis the code takes 63 bits and fits.
uint64_t morton(const uint32_t cell[3]) {
    uint64_t code = 0;
    for (int bit = 0; bit < 21; ++bit) {
        for (int a = 0; a < 3; ++a) code |= uint64_t((cell[a] >> bit) & 1) << (3 * bit + a);
    }
    return code;
}

TEST(Voxelizer, UnitCubeShellGivesItsShellCellsInMortonOrderWithFillOne) {
    kxtest::LogCapture log;
    bool overflow = true;
    std::vector<Box> voxels;
    zq::DynamicLowDef::ConnexityData connexity;
    voxelizeGeometry(*unitCubeShell(), 100000, overflow, voxels, &connexity, 0.1f);
    EXPECT_FALSE(overflow);
    // 1.002 / 0.1 gives 11 cells per axis; the shell touches the outer layer only.
    ASSERT_EQ(voxels.size(), size_t(11 * 11 * 11 - 9 * 9 * 9));
    // Only 602 of the 1331 cells are voxels, yet the ratio is 1: the hollow inside counts as
    // filled.
    EXPECT_EQ(connexity.fillRatio, 1.0f);
    EXPECT_FLOAT_EQ(connexity.box.extents[0], 0.5f);  // the unwidened box
    // The 11 cells divide the widened side of 1.002 evenly, so each is about 0.091 long, a little
    // under the step of 0.1. An extent is half of that.
    EXPECT_NEAR(voxels[0].Extent[0], 1.002f / 22.0f, 1e-6f);
    EXPECT_NEAR(voxels[0].Center[0], -0.501f + 1.002f / 22.0f, 1e-6f);

    uint32_t previous[3] = {0, 0, 0};
    for (size_t v = 0; v < voxels.size(); ++v) {
        ASSERT_TRUE(sameShape(voxels[v], voxels[0])) << "voxel " << v;
        uint32_t cell[3];
        cellOf(voxels[0], voxels[v], cell);
        const bool onShell =
            std::find(cell, cell + 3, 0u) != cell + 3 || std::find(cell, cell + 3, 10u) != cell + 3;
        EXPECT_TRUE(onShell) << cell[0] << " " << cell[1] << " " << cell[2];
        if (v > 0) {
            // Strictly greater, so a cell emitted twice would fail as well as one out of order.
            EXPECT_GT(morton(cell), morton(previous)) << "voxel " << v;
        }
        std::copy(cell, cell + 3, previous);
    }
    EXPECT_TRUE(log.lines().empty());
}

TEST(Voxelizer, LShapedPrismFillsLessThanItsGrid) {
    bool overflow = true;
    std::vector<Box> voxels;
    zq::DynamicLowDef::ConnexityData connexity;
    voxelizeGeometry(*postprocesstest::makeLPrism(), 100000, overflow, voxels, &connexity, 0.25f);
    EXPECT_FALSE(overflow);
    EXPECT_FALSE(voxels.empty());
    EXPECT_GT(connexity.fillRatio, 0.5f);
    EXPECT_LT(connexity.fillRatio, 0.95f);
}

TEST(Voxelizer, NeedingExactlyTheBudgetOverflowsAndOneMoreFits) {
    // All cells less the inner ones: 1331 - 729 = 602. A budget of 602 therefore overflows and 603
    // is the smallest that fits.
    const size_t needed = 11 * 11 * 11 - 9 * 9 * 9;
    struct Case {
        uint64_t budget;
        bool overflow;
        size_t voxels;
    };
    for (const Case& c :
         {Case{needed, true, 0}, Case{needed + 1, false, needed}, Case{1, true, 0}, Case{0, true, 0}}) {
        // The flag starts opposite to the expected value, with three stale boxes and a ratio of
        // 0.5, so the call itself has to set the flag, clear the boxes and, on overflow, zero the
        // ratio.
        bool overflow = !c.overflow;
        std::vector<Box> voxels(3);
        zq::DynamicLowDef::ConnexityData connexity;
        connexity.fillRatio = 0.5f;
        voxelizeGeometry(*unitCubeShell(), c.budget, overflow, voxels, &connexity, 0.1f);
        EXPECT_EQ(overflow, c.overflow) << "budget " << c.budget;
        EXPECT_EQ(voxels.size(), c.voxels) << "budget " << c.budget;
        if (c.overflow) {
            EXPECT_EQ(connexity.fillRatio, 0.0f) << "budget " << c.budget;
        }
    }
}

// Inputs that get one box instead of a grid. Only the box that is too short for the step counts as
// full: its side of 1 is below 0.98 * 1.5 = 1.47. The others report a ratio of 0.
TEST(Voxelizer, SingleBoxCases) {
    struct Case {
        const char* name;
        kx::kxPointer<kx::kxTriMesh> mesh;
        float step;
        float fill;
    };
    const Case cases[] = {
        {"step 0", unitCubeShell(), 0.0f, 0.0f},
        {"negative step", unitCubeShell(), -1.0f, 0.0f},
        {"box shorter than 0.98 step", unitCubeShell(), 1.5f, 1.0f},
        {"no triangle", postprocesstest::makeMesh({Vec3(0, 0, 0), Vec3(1, 1, 1)}, {}), 0.1f, 0.0f},
    };
    for (const Case& c : cases) {
        bool overflow = true;
        std::vector<Box> voxels;
        zq::DynamicLowDef::ConnexityData connexity;
        voxelizeGeometry(*c.mesh, 1000000, overflow, voxels, &connexity, c.step);
        EXPECT_FALSE(overflow) << c.name;
        ASSERT_EQ(voxels.size(), 1u) << c.name;
        EXPECT_EQ(connexity.fillRatio, c.fill) << c.name;
        // The oriented box widened by 0.01 step.
        const float widened = connexity.box.extents[0] + 0.01f * c.step;
        EXPECT_EQ(voxels[0].Extent[0], widened) << c.name;
    }
}

TEST(Voxelizer, FlatMeshGetsOneThinCellAcrossItsFlatAxis) {
    kx::kxPointer<kx::kxTriMesh> square = postprocesstest::makeMesh(
        {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(1, 1, 0), Vec3(0, 1, 0)}, {0, 1, 2, 0, 2, 3});
    bool overflow = true;
    std::vector<Box> voxels;
    voxelizeGeometry(*square, 100000, overflow, voxels, nullptr, 0.25f);
    EXPECT_FALSE(overflow);
    ASSERT_EQ(voxels.size(), 25u);  // 1.005 / 0.25 gives 5 cells per side
    // Which axis of the oriented box is the flat one is not fixed, so it is searched for. Its
    // extent of 0 grows to 0.01 * 0.25 = 0.0025, which keeps the cell from having no thickness.
    int flat = -1;
    for (int a = 0; a < 3; ++a) {
        if (std::fabs(voxels[0].Extent[a] - 0.0025f) < 1e-7f) flat = a;
    }
    EXPECT_NE(flat, -1) << "a cell 0.02 step thick";
}

TEST(Voxelizer, GridLargerThanTheBudgetSkipsTheFillRatioButStillVoxelizes) {
    kxtest::LogCapture log;
    bool overflow = true;
    std::vector<Box> voxels;
    zq::DynamicLowDef::ConnexityData connexity;
    // The budget limits two things separately. The 602 voxels fit in 1000, but the ratio would
    // need the whole grid, so only the ratio is given up and overflow stays false.
    voxelizeGeometry(*unitCubeShell(), 1000, overflow, voxels, &connexity, 0.1f);  // 1331 cells > 1000
    EXPECT_FALSE(overflow);
    EXPECT_EQ(voxels.size(), size_t(11 * 11 * 11 - 9 * 9 * 9));
    EXPECT_EQ(connexity.fillRatio, 0.0f);
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"CRITICAL:Can't compute dynamic lowdef voxelization, ignored"});
}

TEST(Voxelizer, RefusedInputs) {
    kxtest::LogCapture log;
    bool overflow = true;
    std::vector<Box> voxels(2);
    zq::DynamicLowDef::ConnexityData connexity;
    connexity.fillRatio = 0.5f;
    voxelizeGeometry(*postprocesstest::makeMesh({}, {}), 1000, overflow, voxels, &connexity, 0.1f);
    EXPECT_FALSE(overflow);
    EXPECT_TRUE(voxels.empty());
    // Without an oriented box the call ends before it reaches the record, unlike an overflow,
    // which sets the ratio to 0.
    EXPECT_EQ(connexity.fillRatio, 0.5f) << "untouched without an oriented box";
    EXPECT_EQ(log.lines(), std::vector<std::string>{"CRITICAL:Fail to compute obb of geometry to voxelize"});

    // 1e10 cells along each axis: beyond what the octree addresses.
    voxelizeGeometry(*unitCubeShell(), UINT64_MAX, overflow, voxels, nullptr, 1e-10f);
    // The budget is unlimited here, so the flag reports the size of the grid. The call before left
    // it false, so this one must have raised it.
    EXPECT_TRUE(overflow);
    EXPECT_TRUE(voxels.empty());
}

}  // namespace

/*
 * Tests VoxelRowExtents, which takes occupied cells one by one and counts the cells they enclose.
 * A cell is enclosed when it lies between the first and last added cells, ends included, of its
 * x-row, its y-row and its z-row alike. One object can serve several grids, with reset between
 * them.
 */
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "generator/geometry/VoxelRowExtents.h"

namespace {

using tq::server::VoxelRowExtents;
using Cell = std::tuple<uint32_t, uint32_t, uint32_t>;

// On an axis of size 1 or 2 each cell is on the border, so shellOf(2, 2, 2) gives all 8 cells.
// With a size of 0 the loops never reach the n - 1 that would wrap.
std::vector<Cell> shellOf(uint32_t nx, uint32_t ny, uint32_t nz) {
    std::vector<Cell> cells;
    for (uint32_t k = 0; k < nz; ++k) {
        for (uint32_t j = 0; j < ny; ++j) {
            for (uint32_t i = 0; i < nx; ++i) {
                if (i == 0 || j == 0 || k == 0 || i == nx - 1 || j == ny - 1 || k == nz - 1) {
                    cells.emplace_back(i, j, k);
                }
            }
        }
    }
    return cells;
}

// The expected count includes the added cells themselves. The 5 × 4 × 3 shell adds 54 cells and
// encloses the 3 * 2 * 1 = 6 inside, which makes 60.
struct EnclosedCase {
    const char* name;
    uint32_t nx, ny, nz;
    std::vector<Cell> cells;
    uint64_t enclosed;
};

TEST(VoxelRowExtents, CountsTheCellsEnclosedAlongAllThreeAxes) {
    // L in the xy plane, one layer: the notch (i, j >= 1) lies outside the x-rows j >= 1.
    std::vector<Cell> lShape;
    for (uint32_t i = 0; i < 3; ++i) lShape.emplace_back(i, 0, 0);
    for (uint32_t j = 1; j < 3; ++j) lShape.emplace_back(0, j, 0);
    const std::vector<EnclosedCase> cases = {
        {"empty grid of cells", 4, 3, 2, {}, 0},
        {"one cell", 4, 3, 2, {{2, 1, 1}}, 1},
        {"hollow shell fills its whole box", 5, 4, 3, shellOf(5, 4, 3), 60},
        {"L leaves its notch out", 3, 3, 1, lShape, 5},
        // (1,1,0) lies between (0,1,0)-(2,1,0) along x and (1,0,0)-(1,2,0) along y, but its z-row
        // holds (1,1,1) only.
        {"z-row decides alone", 3, 3, 2, {{0, 1, 0}, {2, 1, 0}, {1, 0, 0}, {1, 2, 0}, {1, 1, 1}}, 5},
        {"zero-size grid", 0, 3, 2, {}, 0},
    };
    for (const EnclosedCase& c : cases) {
        VoxelRowExtents rows(c.nx, c.ny, c.nz);
        for (const Cell& cell : c.cells)
            rows.addCell(std::get<0>(cell), std::get<1>(cell), std::get<2>(cell));
        EXPECT_EQ(rows.countEnclosedCells(), c.enclosed) << c.name;
    }
}

TEST(VoxelRowExtents, ResetEmptiesEveryRowAndIgnoresCellsOutsideTheGrid) {
    VoxelRowExtents rows(2, 2, 2);
    for (const Cell& cell : shellOf(2, 2, 2))
        rows.addCell(std::get<0>(cell), std::get<1>(cell), std::get<2>(cell));
    EXPECT_EQ(rows.countEnclosedCells(), 8u);
    // The new grid has another shape, so a row left over from the 2 × 2 × 2 shell would show up in
    // the counts below.
    rows.reset(3, 1, 1);
    EXPECT_EQ(rows.sizeX(), 3u);
    EXPECT_EQ(rows.sizeY(), 1u);
    EXPECT_EQ(rows.sizeZ(), 1u);
    EXPECT_EQ(rows.countEnclosedCells(), 0u);
    // One step past the end in x, then in y: both must be dropped without marking a row of the
    // grid.
    rows.addCell(3, 0, 0);
    rows.addCell(0, 1, 0);
    EXPECT_EQ(rows.countEnclosedCells(), 0u);
    rows.addCell(0, 0, 0);
    rows.addCell(2, 0, 0);
    // (1, 0, 0) lies between them along x, but its y- and z-rows are empty.
    EXPECT_EQ(rows.countEnclosedCells(), 2u);
    // Adding the middle cell fills its own y- and z-rows, the two that kept it out before.
    rows.addCell(1, 0, 0);
    EXPECT_EQ(rows.countEnclosedCells(), 3u);
}

}  // namespace

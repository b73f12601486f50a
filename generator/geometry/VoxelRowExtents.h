#pragma once
// First and past-last occupied cell of every row of a voxel grid along its three axes, and the
// number of cells the occupied ones enclose (the fill of the dynamic low-definition model).
//
// x, y and z are the grid's first, second and third axes, with cell indices i, j, k. Row storage:
//   x-row (j, k) at k·ny + j, y-row (i, k) at i·nz + k, z-row (i, j) at j·nx + i;
// an empty row has first = its length and end = 0. Memory: nx·ny + ny·nz + nx·nz pairs of u32, so
// every size must stay below 2^32. One thread at a time.

#include <cstdint>
#include <vector>

namespace tq::server {

class VoxelRowExtents {
public:
    VoxelRowExtents() = default;
    VoxelRowExtents(uint64_t nx, uint64_t ny, uint64_t nz);

    // Every row empty, the arrays resized to the new sizes (their storage is reused).
    void reset(uint64_t nx, uint64_t ny, uint64_t nz);
    // Records an occupied cell; a cell outside the grid is ignored.
    void addCell(uint32_t i, uint32_t j, uint32_t k);
    // Cells (i, j, k) lying, in each of their three rows, between the first and the last occupied
    // cell of that row, ends included; 0 for an empty grid.
    uint64_t countEnclosedCells() const;

    uint64_t sizeX() const { return mNx; }
    uint64_t sizeY() const { return mNy; }
    uint64_t sizeZ() const { return mNz; }

private:
    uint64_t mNx = 0, mNy = 0, mNz = 0;
    std::vector<uint32_t> mXFirst;  // per x-row: smallest occupied i, nx when none
    std::vector<uint32_t> mYFirst;  // per y-row: smallest occupied j, ny when none
    std::vector<uint32_t> mZFirst;  // per z-row: smallest occupied k, nz when none
    std::vector<uint32_t> mXEnd;    // per x-row: largest occupied i + 1, 0 when none
    std::vector<uint32_t> mYEnd;    // per y-row: largest occupied j + 1, 0 when none
    std::vector<uint32_t> mZEnd;    // per z-row: largest occupied k + 1, 0 when none
};

}  // namespace tq::server

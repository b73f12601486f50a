#include "generator/geometry/VoxelRowExtents.h"

#include <algorithm>

namespace tq::server {

VoxelRowExtents::VoxelRowExtents(uint64_t nx, uint64_t ny, uint64_t nz) { reset(nx, ny, nz); }

void VoxelRowExtents::reset(uint64_t nx, uint64_t ny, uint64_t nz) {
    mNx = nx;
    mNy = ny;
    mNz = nz;
    mXFirst.assign(size_t(ny * nz), uint32_t(nx));
    mYFirst.assign(size_t(nx * nz), uint32_t(ny));
    mZFirst.assign(size_t(nx * ny), uint32_t(nz));
    mXEnd.assign(mXFirst.size(), 0);
    mYEnd.assign(mYFirst.size(), 0);
    mZEnd.assign(mZFirst.size(), 0);
}

void VoxelRowExtents::addCell(uint32_t i, uint32_t j, uint32_t k) {
    if (i >= mNx || j >= mNy || k >= mNz) {
        return;
    }
    const size_t xRow = size_t(k) * mNy + j;
    const size_t yRow = size_t(i) * mNz + k;
    const size_t zRow = size_t(j) * mNx + i;
    mXFirst[xRow] = std::min(mXFirst[xRow], i);
    mXEnd[xRow] = std::max(mXEnd[xRow], i + 1);
    mYFirst[yRow] = std::min(mYFirst[yRow], j);
    mYEnd[yRow] = std::max(mYEnd[yRow], j + 1);
    mZFirst[zRow] = std::min(mZFirst[zRow], k);
    mZEnd[zRow] = std::max(mZEnd[zRow], k + 1);
}

uint64_t VoxelRowExtents::countEnclosedCells() const {
    // A cell counts when it lies inside the range of each of its three rows. Walking only the
    // x-ranges and testing the two other rows gives that count without a bit per cell.
    uint64_t count = 0;
    for (uint64_t k = 0; k < mNz; ++k) {
        for (uint64_t j = 0; j < mNy; ++j) {
            const size_t xRow = size_t(k * mNy + j);
            for (uint64_t i = mXFirst[xRow]; i < mXEnd[xRow]; ++i) {
                const size_t yRow = size_t(i * mNz + k);
                const size_t zRow = size_t(j * mNx + i);
                if (j >= mYFirst[yRow] && j < mYEnd[yRow] && k >= mZFirst[zRow] && k < mZEnd[zRow]) {
                    ++count;
                }
            }
        }
    }
    return count;
}

}  // namespace tq::server

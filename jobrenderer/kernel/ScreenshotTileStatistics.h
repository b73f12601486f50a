#pragma once
// The "Statistics per tile" table of a screenshot taken with trace logging: one row per tile and a
// final "Σ" row. Counts of states are pairs (instances, geometries); the source-model reads are
// shown per tile as increments of the retriever's running totals and in the "Σ" row as the totals.

#include <cstdint>
#include <string>

#include "kxSystem/kxAsciiTableBuilder.h"

namespace tq {
namespace solvers {

struct ScreenshotStatePairs {
    uint64_t instances = 0, geometries = 0;
};

// Running totals of the geometric data retriever's reads.
struct ScreenshotReadTotals {
    uint64_t networkBytes = 0, networkReads = 0, diskBytes = 0, diskReads = 0, memoryBytes = 0,
             memoryReads = 0;
};

struct ScreenshotTileFigures {
    double durationMs = 0.0;
    uint32_t frames = 0;
    ScreenshotStatePairs inFinalIdBuffer, atEnd, rasterized, once;
    uint64_t loads = 0, unloads = 0, transformUpdates = 0;
    uint32_t drawnInstances = 0;
    uint64_t gpuBytes = 0, gpuGeometries = 0;
    uint64_t memoryCacheBytes = 0, memoryCacheEntries = 0, diskCacheBytes = 0, diskCacheEntries = 0;
    ScreenshotReadTotals reads;  // the retriever's totals at the end of the tile
};

class ScreenshotTileStatistics {
public:
    ScreenshotTileStatistics();

    // Appends the tile's row; returns its "#" (the row count before it, as in the tile's log line).
    uint64_t addTile(const ScreenshotTileFigures& tile);
    // Appends the "Σ" row: the states, caches and reads of total as they stand, the frames, loads,
    // transform updates and drawn instances summed over the tiles, the screenshot's duration.
    void addTotal(const ScreenshotTileFigures& total);

    const kx::AsciiTableBuilder& table() const { return mTable; }
    std::string toString() const { return mTable.toString(); }

private:
    kx::AsciiTableBuilder mTable;
    ScreenshotReadTotals mPrevious;
    uint64_t mFrames = 0, mLoads = 0, mUnloads = 0, mTransforms = 0, mDrawn = 0;
};

}  // namespace solvers
}  // namespace tq

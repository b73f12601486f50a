/*
 * Builds a text table row by row: the constructor writes two header rows, addTile appends a row
 * for one tile, and addTotal appends the closing "Σ" row. addTile keeps the last read totals it
 * was given, to turn running totals into increments, and sums the per-tile counters that addTotal
 * prints. So tiles have to be added in the order they finished, and the total after the last of
 * them.
 */
#include "jobrenderer/kernel/ScreenshotTileStatistics.h"

#include "kxSystem/kxStringUtils.h"

namespace tq {
namespace solvers {

namespace {

using Table = kx::AsciiTableBuilder;

std::string pair(uint64_t a, uint64_t b) {
    return kx::kxStringUtils::fromInt64(int64_t(a), 1) + "-" + kx::kxStringUtils::fromInt64(int64_t(b), 1);
}
std::string pair(const ScreenshotStatePairs& p) { return pair(p.instances, p.geometries); }

// The byte count is scaled and rounded for reading, the entry count is printed in full.
std::string sized(uint64_t bytes, uint64_t count) {
    return kx::kxStringUtils::humanizeNumberGeneric<double>(double(bytes), 3, 1, true, true, false) + "B-" +
           kx::kxStringUtils::fromInt64(int64_t(count), 1);
}

// A header cell spanning columns.
void spanning(Table& table, const char* text, int columns) {
    // The text takes one cell and each further column an empty cell fused to it, so 4 columns give
    // three fused cells.
    table << text;
    for (int i = 1; i < columns; ++i) table << Table::FuseWithNextCell << "";
}

void appendCommon(Table& table, const ScreenshotTileFigures& f) {
    table << pair(f.inFinalIdBuffer) << pair(f.atEnd) << pair(f.rasterized) << pair(f.once);
}

}  // namespace

ScreenshotTileStatistics::ScreenshotTileStatistics() : mTable("Statistics per tile") {
    // The group widths 3 + 4 + 2 + 1 + 3 + 3 make the 16 columns of the second header row; tile
    // and total rows stream their cells in that same order.
    mTable << ""
           << ""
           << "";
    spanning(mTable, "Visible Geometry - Source Model", 4);
    spanning(mTable, "Requests", 2);
    mTable << "Draw";
    spanning(mTable, "Cache size MB - entries", 3);
    spanning(mTable, "read source MB - count", 3);
    mTable << Table::EndOfRow;
    mTable << "#"
           << "Duration"
           << "Frame"
           << "ID buffer"
           << "At end"
           << "Rasterized"
           << "Once"
           << "Load-Unload"
           << "XForm"
           << "calls"
           << "GPU"
           << "RAM"
           << "HDD"
           << "RAM"
           << "HDD"
           << "Network" << Table::EndOfRow;
}

uint64_t ScreenshotTileStatistics::addTile(const ScreenshotTileFigures& f) {
    const uint64_t number = mTable.getRowCount();
    mTable << number << kx::kxStringUtils::humanizeDuration(f.durationMs, 1, false) << f.frames;
    appendCommon(mTable, f);
    mTable << pair(f.loads, f.unloads) << f.transformUpdates << f.drawnInstances
           << sized(f.gpuBytes, f.gpuGeometries) << sized(f.memoryCacheBytes, f.memoryCacheEntries)
           << sized(f.diskCacheBytes, f.diskCacheEntries)
           << sized(f.reads.memoryBytes - mPrevious.memoryBytes, f.reads.memoryReads - mPrevious.memoryReads)
           << sized(f.reads.diskBytes - mPrevious.diskBytes, f.reads.diskReads - mPrevious.diskReads)
           << sized(f.reads.networkBytes - mPrevious.networkBytes,
                    f.reads.networkReads - mPrevious.networkReads)
           << Table::EndOfRow;
    // Stored after the differences above are taken: totals of 500 and then 800 bytes show as 300.
    // The unsigned subtraction relies on totals that do not decrease.
    mPrevious = f.reads;
    mFrames += f.frames;
    mLoads += f.loads;
    mUnloads += f.unloads;
    mTransforms += f.transformUpdates;
    mDrawn += f.drawnInstances;
    return number;
}

void ScreenshotTileStatistics::addTotal(const ScreenshotTileFigures& t) {
    mTable << "Σ" << kx::kxStringUtils::humanizeDuration(t.durationMs, 1, false) << mFrames;
    appendCommon(mTable, t);
    mTable << pair(mLoads, mUnloads) << mTransforms << mDrawn << sized(t.gpuBytes, t.gpuGeometries)
           << sized(t.memoryCacheBytes, t.memoryCacheEntries) << sized(t.diskCacheBytes, t.diskCacheEntries)
           << sized(t.reads.memoryBytes, t.reads.memoryReads) << sized(t.reads.diskBytes, t.reads.diskReads)
           << sized(t.reads.networkBytes, t.reads.networkReads) << Table::EndOfRow;
}

}  // namespace solvers
}  // namespace tq

#pragma once
// What a job worker is asked to leave behind for debugging: flag bits and a dump folder. Shared with
// the job renderer plug-in, so its layout is part of the interface.

#include <cstdint>
#include <string>

namespace tq {

enum WorkerDebugFlags : uint32_t {
    RasterDumpFrames = 1,     // "--raster-dumpframes" (needs --dumpfolder)
    RasterDumpTiles = 2,      // "--raster-dumptiles" (needs --dumpfolder)
    RasterLogVisibility = 4,  // "--raster-logvisibility"
    VectoDump = 8,            // "--vecto-dump"
};

class WorkerDebugOptions {
public:
    WorkerDebugOptions() = default;

    // Replaces the whole bit set (bits outside the four flags are kept as given).
    void setDebugMode(WorkerDebugFlags flags) { mDebugMode = flags; }
    void addDebugMode(WorkerDebugFlags flags) { mDebugMode |= flags; }
    void setDumpFolder(const std::string& folder) { mDumpFolder = folder; }
    // True when the set and flags share a bit (all 32 bits: is any flag set).
    bool isDebugModeEnabled(WorkerDebugFlags flags) const { return (mDebugMode & flags) != 0; }
    WorkerDebugFlags getDebugMode() const { return static_cast<WorkerDebugFlags>(mDebugMode); }
    const std::string& getDumpFolder() const { return mDumpFolder; }

private:
    uint32_t mDebugMode = 0;  // WorkerDebugFlags bits
    std::string mDumpFolder;  // empty when none was set
};

}  // namespace tq

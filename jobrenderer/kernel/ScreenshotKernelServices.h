#pragma once
// What the screenshot's helpers (the tile context, the pipeline and its passes, the occlusion pass)
// ask of the renderer kernel that drives them: the current tile context, the worker's debug options
// and dump paths, the engine objects the pipeline builds its passes on, and the kernel's step after
// an occlusion test. The kernel implements it; a helper never sees the kernel itself.
//
// GL context thread only. The objects returned are the kernel's (not owned by the caller); each is
// null before the kernel's initialisation and after its release.

#include <cstdint>
#include <string>

namespace kx {
class kxOpenGLEngine;
}

namespace zq {
class zqGeometryManager;
class zqVisualStateTable;
}  // namespace zq

namespace tq {
namespace solvers {

class MaterialManager;
class OcclusionManager;
class ScreenshotTileContext;

// The worker's debug flags as the kernel reads them: 1 dumps every frame's textures (the debug pass),
// 2 every downscaled tile and the final images, 4 logs the tile visibility; files go to the dump
// folder.
struct KernelDebugOptions {
    enum Flag : uint32_t { DumpFrames = 1, DumpTiles = 2, LogVisibility = 4 };
    uint32_t flags = 0;
    std::string dumpFolder;
    bool isDebugModeEnabled(uint32_t flag) const { return (flags & flag) != 0; }
};

class ScreenshotKernelServices {
public:
    virtual ~ScreenshotKernelServices() = default;

    // The current screenshot's tile context; null outside a screenshot.
    virtual ScreenshotTileContext* getTileContext() const = 0;
    virtual const KernelDebugOptions& getDebugOptions() const = 0;
    // The dump folder joined with the engine's next stamp (8 digits), "_" and name.
    virtual std::string makeDebugDumpPath(const std::string& name) = 0;
    // After each collected occlusion test: the tile takes the occlusion manager's visibility.
    virtual void processOcclusionResults() = 0;

    virtual kx::kxOpenGLEngine* getEngine() const = 0;
    virtual zq::zqVisualStateTable* getVisualStateTable() const = 0;
    virtual zq::zqGeometryManager* getGeometryManager() const = 0;
    virtual MaterialManager* getMaterialManager() const = 0;
    virtual OcclusionManager* getOcclusionManager() const = 0;
};

}  // namespace solvers
}  // namespace tq

#pragma once
// The offline renderer of the OpenGL export solvers: one OpenGL engine with the streaming renderer
// around it (visual state table, geometry manager, loading client), the scene "Root" with its
// "ModelRoot" node and the camera "SolverCamera", the screenshot pipeline, and the tiled screenshot
// that renders a camera's view tile by tile at a supersampling factor into final images.
//
// The screenshot pipeline is one frame per step: a per-tile G-buffer, the high-definition fill
// marking what it drew in the tile's state buffer, the identifier unpacking and the Blinn-Phong
// lighting of the material manager into "OUT_TEXTURE". Every tile waits until each instance visible
// in it is drawn, with a no-progress limit.
//
// GL context thread only; the material manager and the geometric database cache outlive the kernel.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "jobrenderer/kernel/ScreenshotTileLoop.h"
#include "kxSceneGraph/kxNode.h"
#include "kxSceneGraph/kxScene.h"
#include "kxSystem/kxProgressNotifier.h"

namespace kx {
class kxCamera;
class kxGLRenderer;
class kxOpenGLEngine;
}  // namespace kx

namespace zq {
class zqDMUInfo;
class zqGeometricDbCache;
class zqGeometryManager;
class zqVisualStateTable;
class VisualStateUpdater;
class ScreenshotStateBuffer;
}  // namespace zq

namespace zqLoader {
class ResourceRequestClient;
}

namespace tq {
namespace solvers {

class MaterialManager;
class ScreenshotPipelineConfiguration;

class tqRendererKernel {
public:
    explicit tqRendererKernel(MaterialManager* materials);
    ~tqRendererKernel();
    tqRendererKernel(const tqRendererKernel&) = delete;
    tqRendererKernel& operator=(const tqRendererKernel&) = delete;

    // Builds the engine and the streaming machinery for one build and loads its geometry. The shader
    // catalogs are read from <resources folder>/shaders_catalog (getResourcesFolder()). False (one
    // CRITICAL line) when the build cannot be loaded; releaseResources cleans up either way.
    bool initialize(const zq::zqDMUInfo& dmu, const zq::zqGeometricDbCache& cache,
                    const kx::kxCancelInterfaceReadOnly& cancel);
    void releaseResources();

    // width x height final pixels of camera's view at supersampling 1 to 4, tile by tile. images.color
    // is required; images.id receives the instance identifiers (RGBA8, red the low byte). False (the
    // images untouched) on cancellation, a refused size, a stalled tile or a failed read-back.
    bool renderScreenshot(const kx::kxCamera& camera, int width, int height, int supersampling,
                          kx::kxProgressNotifierBase& progress, const ScreenshotImages& images);

    // The OR over the last screenshot's tiles of the instances' states.
    const zq::ScreenshotStateBuffer* getLastScreenshotStates() const { return lastStates.get(); }

    // No progress for this long stops a tile step (default 60 s).
    void setNoProgressLimitMs(int64_t limit) { noProgressLimitMs = limit; }

    // Updates the engine once; sleeps 50 ms when nothing had to be drawn.
    void waitEngineUpdate();

    kx::kxOpenGLEngine* getEngine() const { return engine.get(); }
    zq::zqVisualStateTable* getVisualStateTable() const { return visualStateTable.get(); }
    zq::VisualStateUpdater* getVisualStateUpdater() const { return visualStateUpdater.get(); }
    zq::zqGeometryManager* getGeometryManager() const { return geometryManager.get(); }
    MaterialManager* getMaterialManager() const { return materialManager; }
    const zq::zqGeometricDbCache* getGeometricDbCache() const { return geometricDbCache; }
    kx::kxNode* getModelRoot() const { return modelRoot.get(); }
    kx::kxCameraNode* getCameraNode() const { return cameraNode.get(); }

private:
    void createSceneAndCamera();
    bool loadBuildGeometry(const kx::kxCancelInterfaceReadOnly& cancel);

    kx::kxGLRenderer* renderer = nullptr;
    std::unique_ptr<kx::kxOpenGLEngine> engine;
    std::unique_ptr<zq::zqVisualStateTable> visualStateTable;
    std::unique_ptr<zq::VisualStateUpdater> visualStateUpdater;
    std::unique_ptr<zq::zqGeometryManager> geometryManager;
    std::unique_ptr<zqLoader::ResourceRequestClient> loaderClient;
    const zq::zqGeometricDbCache* geometricDbCache = nullptr;
    std::unique_ptr<ScreenshotPipelineConfiguration> pipelineConfiguration;
    MaterialManager* materialManager;
    kx::kxPointer<kx::kxScene> rootScene;
    kx::kxPointer<kx::kxNode> modelRoot;
    kx::kxPointer<kx::kxCameraNode> cameraNode;
    std::unique_ptr<zq::ScreenshotStateBuffer> lastStates;
    int64_t noProgressLimitMs = 60000;
};

}  // namespace solvers
}  // namespace tq

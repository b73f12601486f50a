#pragma once
// The offline renderer of the OpenGL export solvers: one OpenGL engine with the streaming renderer
// around it (visual state table, geometry manager, loading client), the scene "Root" with its
// "ModelRoot" node and the camera "SolverCamera", the screenshot pipeline, and the tiled screenshot
// that renders a camera's view tile by tile at a supersampling factor into final images.
//
// A tile runs the seven steps of the switching screenshot pipeline, one engine frame or more each:
// low-definition occluders, G-buffer fill with depth mixing and occlusion tests, lighting with
// outlines, the same for the ghost layer, and the blend over the background. With visiblers loaded
// the tile's candidates are the visiblers in its frustum, and the instances it waits for are those
// of the candidates the occlusion tests kept; without them every shown instance of the layer.
// Every geometry step waits until each instance it waits for is drawn, with a no-progress limit.
//
// GL context thread only; the material manager and the geometric database cache outlive the kernel.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "jobrenderer/kernel/ScreenshotTileLoop.h"
#include "kxSceneGraph/kxCutPlane.h"
#include "kxSceneGraph/kxNode.h"
#include "kxSceneGraph/kxScene.h"
#include "kxSystem/kxProgressNotifier.h"
#include "wm4/Wm4ColorRGBA.h"
#include "wm4/Wm4Vector3.h"

namespace kx {
class kxCamera;
class kxCutPlaneManager;
class kxGLRenderer;
class kxOpenGLEngine;
}  // namespace kx

namespace zq {
class zqDMUInfo;
class zqGeometricDbCache;
class zqGeometryManager;
class zqVisualStateTable;
class VisualStateUpdater;
class VisiblerManager;
class ScreenshotStateBuffer;
}  // namespace zq

namespace zqLoader {
class ResourceRequestClient;
class Visibility;
}  // namespace zqLoader

namespace tq {
namespace solvers {

class MaterialManager;
class OcclusionManager;
class SceneGraphAnalyzer;
class ScreenshotPipelineConfiguration;
struct ScreenshotTileContext;
struct KernelPrograms;

// The worker's debug flags as the kernel reads them: 1 dumps every frame's textures (the debug pass),
// 2 every downscaled tile, 4 logs the tile visibility; files go to the dump folder.
struct KernelDebugOptions {
    enum Flag : uint32_t { DumpFrames = 1, DumpTiles = 2, LogVisibility = 4 };
    uint32_t flags = 0;
    std::string dumpFolder;
    bool isDebugModeEnabled(uint32_t flag) const { return (flags & flag) != 0; }
};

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
    // Read by initialize: the build's static low-definition file ("ld_static.bin" of a job's cache
    // folder), drawn as the tiles' occluders; empty (the default) or unreadable: no occluder.
    void setStaticLowDefFile(const std::string& path) { staticLowDefFile = path; }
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

    // The build's visiblers ("visiblers.bin" of a job's cache folder); they drive the tile
    // visibility. False (the list unchanged) when the file cannot be read.
    bool loadVisiblers(const std::string& path, bool compressed);

    // Applied at every screenshot: background (checker or plain colour), outlines (0 none, 1 outlines,
    // 2 with feature edges; width in pixels, > 0 to change), shading (1 lit, 2 flat).
    void setBackground(bool useChecker, const Wm4::ColorRGBA& color) {
        useCheckerBackground = useChecker;
        backgroundColor = color;
    }
    void setOutlineMode(int mode, float width) {
        outlineMode = mode;
        if (width > 0.0f) outlineWidth = width;
    }
    void setShadingMode(int mode) { shadingMode = mode; }
    // Flags 1 (the debug pass, the mixing dump) take effect when the first screenshot builds the
    // pipeline; 2 and 4 at every screenshot.
    void setDebugOptions(const KernelDebugOptions& options) { debugOptions = options; }
    const KernelDebugOptions& getDebugOptions() const { return debugOptions; }
    // The dump folder joined with the engine's next stamp (8 digits), "_" and name.
    std::string makeDebugDumpPath(const std::string& name);

    // The near distance's floor of the screenshots' depth fit (<= 0, the default: the analyser's minimum).
    void setMinNearDistance(float distance) { minNearDistance = distance; }
    // Fits camera's near and far to the visible visiblers (minNear <= 0: the analyser's minimum).
    // False (camera unchanged) for a perspective camera whose near would be 0.
    bool applyCamera(kx::kxCamera& camera, float minNear);
    // The occlusion manager's latest visibility into the current tile.
    void processOcclusionResults();
    // The visibility log's texts: "{visibler stamp | stamp | O, G, O+G or X | items}" and
    // "D {direction, near, far} | U {up, bottom, top} | R {right, left, right}".
    static std::string formatVisibilitySummary(const zqLoader::Visibility& visibility);
    static std::string printCamera(const kx::kxCamera& camera);

    // Null outside renderScreenshot.
    ScreenshotTileContext* getTileContext() const { return tileContext.get(); }
    SceneGraphAnalyzer* getSceneGraphAnalyzer() const { return analyzer.get(); }
    OcclusionManager* getOcclusionManager() const { return occlusionManager.get(); }
    zq::VisiblerManager* getVisiblerManager() const { return visiblerManager.get(); }
    ScreenshotPipelineConfiguration* getPipelineConfiguration() const { return pipelineConfiguration.get(); }

    kx::kxOpenGLEngine* getEngine() const { return engine.get(); }
    zq::zqVisualStateTable* getVisualStateTable() const { return visualStateTable.get(); }
    zq::VisualStateUpdater* getVisualStateUpdater() const { return visualStateUpdater.get(); }
    zq::zqGeometryManager* getGeometryManager() const { return geometryManager.get(); }
    MaterialManager* getMaterialManager() const { return materialManager; }
    const zq::zqGeometricDbCache* getGeometricDbCache() const { return geometricDbCache; }
    kx::kxNode* getModelRoot() const { return modelRoot.get(); }
    kx::kxCameraNode* getCameraNode() const { return cameraNode.get(); }

    // ---- The scene: cut planes, scene frame and the build's placements. Each screenshot takes them
    // as they stand: the cut planes' equations, the instances where the geometric database places
    // them (the working sets' transformations; the static low-definition occluders are built again
    // when the placements moved), the checker ground plane from the scene frame and the build's box.

    // A cut plane through position that keeps the side normal points to: an enabled plane of the
    // cut-plane manager, held by a node of its own in the engine's scene, placed at position with the
    // normalised normal as the first column of its matrix (a zero normal gives a zero column: the
    // plane cuts nothing). Null when the manager creates none (16 planes exist, or no engine).
    kx::kxPointer<kx::kxCutPlane> addCutPlane(const Wm4::Vector3<float>& position,
                                              const Wm4::Vector3<float>& normal);
    // The plane's node leaves the scene; false when no node of this kernel holds the plane.
    bool removeCutPlane(const kx::kxCutPlane* plane);
    // Every plane of addCutPlane.
    void removeAllCutPlanes();
    // The planes cut together from now on (kx::kxCutPlaneManager::groupCutPlanes; two or more planes
    // cut only where all of them do); false, nothing changed, when the manager refuses.
    bool groupCutPlanes(const std::vector<kx::kxPointer<kx::kxCutPlane>>& planes);
    kx::kxCutPlaneManager* getCutPlaneManager() const { return cutPlaneManager.get(); }
    // Front, up and right (unit X, Y and Z until set): the checker ground plane lies under the build's
    // box with up as its normal, front and right as its axes.
    void setSceneFrame(const Wm4::Vector3<float>& front, const Wm4::Vector3<float>& up,
                       const Wm4::Vector3<float>& right);
    void getSceneFrame(Wm4::Vector3<float>& front, Wm4::Vector3<float>& up, Wm4::Vector3<float>& right) const;

private:
    // The scene as the next screenshot draws it (see the scene block above); false when the moved
    // placements could not be sent.
    bool updateScene(const kx::kxCancelInterfaceReadOnly& cancel);
    void releaseScene();

    std::unique_ptr<kx::kxCutPlaneManager> cutPlaneManager;
    std::vector<kx::kxPointer<kx::kxScene>> cutPlaneNodes;  // one per plane of addCutPlane
    Wm4::Vector3<float> sceneFrame[3] = {Wm4::Vector3<float>(1.0f, 0.0f, 0.0f),
                                         Wm4::Vector3<float>(0.0f, 1.0f, 0.0f),
                                         Wm4::Vector3<float>(0.0f, 0.0f, 1.0f)};
    uint64_t placementStamp = 0;  // the database's transform stamp the instances were sent with

private:
    void createSceneAndCamera();
    void logVisibilityUpdate(ScreenshotTileContext& tile, const zqLoader::Visibility& latest);
    // again: the instances sent once more, placed as the database places them now.
    bool loadBuildGeometry(const kx::kxCancelInterfaceReadOnly& cancel, bool again = false);

    kx::kxGLRenderer* renderer = nullptr;
    std::unique_ptr<kx::kxOpenGLEngine> engine;
    std::unique_ptr<zq::zqVisualStateTable> visualStateTable;
    std::unique_ptr<zq::VisualStateUpdater> visualStateUpdater;
    std::unique_ptr<zq::zqGeometryManager> geometryManager;
    std::unique_ptr<zqLoader::ResourceRequestClient> loaderClient;
    const zq::zqGeometricDbCache* geometricDbCache = nullptr;
    std::unique_ptr<zq::VisiblerManager> visiblerManager;
    std::unique_ptr<SceneGraphAnalyzer> analyzer;
    std::unique_ptr<OcclusionManager> occlusionManager;
    std::unique_ptr<ScreenshotPipelineConfiguration> pipelineConfiguration;
    std::unique_ptr<KernelPrograms> programs;
    std::unique_ptr<ScreenshotTileContext> tileContext;
    KernelDebugOptions debugOptions;
    std::string staticLowDefFile;
    bool useCheckerBackground = true;
    Wm4::ColorRGBA backgroundColor = Wm4::ColorRGBA(1.0f, 1.0f, 1.0f, 1.0f);
    int outlineMode = 0;
    float outlineWidth = 1.0f;
    int shadingMode = 1;
    MaterialManager* materialManager;
    kx::kxPointer<kx::kxScene> rootScene;
    kx::kxPointer<kx::kxNode> modelRoot;
    kx::kxPointer<kx::kxCameraNode> cameraNode;
    std::unique_ptr<zq::ScreenshotStateBuffer> lastStates;
    int64_t noProgressLimitMs = 60000;
    float minNearDistance = 0.0f;
};

}  // namespace solvers
}  // namespace tq

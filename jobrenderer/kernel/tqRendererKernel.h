#pragma once
// The offline renderer of the OpenGL export solvers: one OpenGL engine with the streaming renderer
// around it (visual state table, geometry manager, visibler manager, occlusion manager, loading
// client and resource controller), the scene "Root" with its "ModelRoot" node and the camera
// "SolverCamera", the screenshot pipeline, and the tiled screenshot that renders a camera's view tile
// by tile at a supersampling factor into final images. The kernel is itself a controller of its
// engine (controller value 100).
//
// Nothing is loaded at initialisation: the geometry streams per tile. A tile's candidates are the
// build's visiblers in its frustum; the occlusion tests of its geometry steps keep those the drawn
// geometry and the low-definition occluders do not hide, every not yet drawn instance of them gets
// its force-load flag, and the loader (loading policy 1) loads those within the screenshot's GPU
// budget on the request engine's threads and unloads what is no longer forced, so that a tile larger
// than the budget is drawn in rounds into its G-buffer. A geometry step waits until every instance of
// the layer the tests keep is drawn or culled by the loader, a loading error failing it at once; a
// no-progress limit ends a stalled wait.
//
// GL context thread only; the material manager and the geometric database cache outlive the kernel.
//
// Files:   tqRendererKernel.cpp            the session: construction, initialisation, release, the
//                                           engine controller, engine updates, visiblers, dump paths
//          tqRendererKernelScene.cpp       cut planes, scene frame, placements, the scene of a shot
//          tqRendererKernelTileSteps.cpp   camera fit, tile visibility, the tile steps, their log texts
//          tqRendererKernelScreenshot.cpp  the tiled screenshot: budgets, tile context, the tile loop

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "jobrenderer/kernel/ScreenshotKernelServices.h"
#include "jobrenderer/kernel/ScreenshotTileLoop.h"
#include "kxSceneGraph/kxCutPlane.h"
#include "kxSceneGraph/kxGenericControllerInterface.h"
#include "kxSceneGraph/kxNode.h"
#include "kxSceneGraph/kxScene.h"
#include "kxSystem/kxProgressNotifier.h"
#include "streaming/passes/zqScreenshotFrustumSplitter.h"
#include "wm4/Wm4ColorRGBA.h"
#include "wm4/Wm4Vector3.h"

namespace kx {
class kxCamera;
class kxCutPlaneManager;
class kxGLRenderer;
class kxOpenGLEngine;
class kxResourceController;
class kxResourceRequestClientInterface;
class MemoryAndCpuWatcher;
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
struct GeometricDataRetrieverStats;
}  // namespace zqLoader

namespace tq {
namespace solvers {

class SceneGraphAnalyzer;
class ScreenshotPipelineConfiguration;

class tqRendererKernel : public kx::kxGenericControllerInterface, public ScreenshotKernelServices {
public:
    explicit tqRendererKernel(MaterialManager* materials);
    ~tqRendererKernel() override;
    tqRendererKernel(const tqRendererKernel&) = delete;
    tqRendererKernel& operator=(const tqRendererKernel&) = delete;

    // Builds the engine and the streaming machinery for one build: controllers, scene and camera,
    // occlusion manager, the static low-definition model, the loading client started on the request
    // engine (one loading thread until setLoadingThreadCount of getResourceController), the analyser
    // and the pipeline. The shader catalogs are read from <resources folder>/shaders_catalog
    // (getResourcesFolder()). False when the build cannot be used ("Fail to build low def model ..."
    // CRITICAL for the low-definition model); releaseResources cleans up either way.
    bool initialize(const zq::zqDMUInfo& dmu, const zq::zqGeometricDbCache& cache,
                    const kx::kxCancelInterfaceReadOnly& cancel);
    // Read by initialize: the build's static low-definition file; empty (the default): "ld_static.bin"
    // of the build's local cache folder.
    void setStaticLowDefFile(const std::string& path) { staticLowDefFile = path; }
    // releaseResources(nullptr, nullptr).
    void releaseResources();

    // The screenshot below with the settings of setShadingMode, setOutlineMode and setMinNearDistance,
    // a job memory limit of kDefaultMemoryLimitMB, the system's temporary folder for the swap files
    // and no disk cache; images.color is required, images.id receives the identifiers (24-bit
    // little-endian RGB). The states of the shot are kept (getLastScreenshotStates).
    bool renderScreenshot(const kx::kxCamera& camera, int width, int height, int supersampling,
                          kx::kxProgressNotifierBase& progress, const ScreenshotImages& images);

    // The OR over the last screenshot's tiles of the instances' states (the form above).
    const zq::ScreenshotStateBuffer* getLastScreenshotStates() const { return lastStates.get(); }

    // No progress for this long stops a tile step (default 60 s).
    void setNoProgressLimitMs(int64_t limit) { noProgressLimitMs = limit; }

    // Updates the engine once; when it recycled the last draw, pauses up to 50 ms, less once the
    // request engine has requests under way or data for its scheduler.
    void waitEngineUpdate();

    // The build's visiblers ("visiblers.bin" of a job's cache folder); they drive the tile
    // visibility. False (the list unchanged) when the file cannot be read.
    bool loadVisiblers(const std::string& path, bool compressed);

    // Applied at every screenshot of the form above: background (checker or plain colour; the colour
    // image is RGB8), outlines (0 none, 1 outlines,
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
    const KernelDebugOptions& getDebugOptions() const override { return debugOptions; }
    // The dump folder joined with the engine's next stamp (8 digits), "_" and name.
    std::string makeDebugDumpPath(const std::string& name) override;
    // The dump folder joined with the engine's current stamp in decimal (no stamp drawn), "_" and
    // name: the solvers' copies of their final images. Empty without a dump folder.
    std::string getDebugFilePath(const std::string& name) const;

    // The near distance's floor of the screenshots' depth fit (<= 0, the default: the analyser's minimum).
    void setMinNearDistance(float distance) { minNearDistance = distance; }
    // Fits camera's near and far to the visible visiblers (minNear <= 0: the analyser's minimum).
    // False (camera unchanged) for a perspective camera whose near would be 0.
    bool applyCamera(kx::kxCamera& camera, float minNear);
    // After each collected occlusion test (the occlusion pass): updateTileVisibility.
    void processOcclusionResults() override;
    // The visibility log's texts: "{visibler stamp | stamp | O, G, O+G or X | items}" and
    // "D {direction, near, far} | U {up, bottom, top} | R {right, left, right}".
    static std::string formatVisibilitySummary(const zqLoader::Visibility& visibility);
    static std::string printCamera(const kx::kxCamera& camera);

    // Null outside renderScreenshot.
    ScreenshotTileContext* getTileContext() const override { return tileContext.get(); }
    SceneGraphAnalyzer* getSceneGraphAnalyzer() const { return analyzer.get(); }
    OcclusionManager* getOcclusionManager() const override { return occlusionManager.get(); }
    zq::VisiblerManager* getVisiblerManager() const { return visiblerManager.get(); }
    ScreenshotPipelineConfiguration* getPipelineConfiguration() const { return pipelineConfiguration.get(); }

    kx::kxOpenGLEngine* getEngine() const override { return engine.get(); }
    zq::zqVisualStateTable* getVisualStateTable() const override { return visualStateTable.get(); }
    zq::VisualStateUpdater* getVisualStateUpdater() const { return visualStateUpdater.get(); }
    zq::zqGeometryManager* getGeometryManager() const override { return geometryManager.get(); }
    MaterialManager* getMaterialManager() const override { return materialManager; }
    const zq::zqGeometricDbCache* getGeometricDbCache() const { return geometricDbCache; }
    kx::kxNode* getModelRoot() const { return modelRoot.get(); }
    kx::kxCameraNode* getCameraNode() const { return cameraNode.get(); }

    // --- engine controller, release, tiled screenshot and its steps --------------------------------

    static constexpr int kControllerValue = 100;
    // Job memory limit of the screenshot form without one.
    static constexpr uint64_t kDefaultMemoryLimitMB = 4096;
    // The largest supersampling the tiles take: a tile is at most 1024 pixels wide with a border of 22
    // x supersampling pixels on each side, and its inner part a multiple of the factor, which leaves
    // 44 inner pixels at 22 and none at 23.
    static constexpr uint32_t kMaxSupersampling = uint32_t(zq::zqScreenshotFrustumSplitter::kMaxFactor);

    void updateController(void* renderingContext) override;
    // Clears the engine's visible-set producers and the resource controller's clients, marks the
    // camera node changed and the engine's statistics out of date.
    void clearController() override;

    // Tears the streaming machinery down (releaseResources()'s work): statistics, when given, is reset
    // and then receives the loading client's retriever statistics; watcher, when given, is stamped
    // "Ressource controler destroyed" and "Geometry manager destroyed & GPU cache cleared". Both may
    // be null; a second call finds nothing to release and still resets and stamps.
    void releaseResources(kx::MemoryAndCpuWatcher* watcher,
                          zqLoader::GeometricDataRetrieverStats* statistics);

    // width x height final pixels of camera's view (its near and far fitted, changed in place) at
    // supersampling 1 to kMaxSupersampling, tile by tile: the screenshot's memory budget from maxMemoryMB
    // (its INFO line logged), the loader's budgets and retriever settings (maxDiskCacheBytes of disk cache),
    // the background composed under each supersampled tile before it is downscaled (the checker
    // ground plane, or background with its alpha), the colour image RGBA8 with withAlpha (the
    // anti-aliased silhouettes partly transparent over a transparent background) else RGB8,
    // flat shading or lit, edges (0 none, 1 between objects, 2 with feature edges, width supersampling
    // x edgeWidthFactor), the final buffers in swap devices of swapFolder; idImage (may be null)
    // receives the identifiers (24-bit little-endian RGB), vectorizationImage (may be null) switches
    // to vectorisation mode and receives its data, depthImage (vectorisation only) the depth;
    // accumulatedStates (may be null) the OR of every tile's states; minNearDistance <= 0 takes the
    // analyser's. With trace logging: "Tile n finished in ..." per tile and the "Statistics per tile"
    // table. False, the images untouched, on cancellation, a refused size or supersampling (CRITICAL
    // "Screenshot supersampling N refused: the tiles take 1 to 22"), a memory limit below what the
    // shot needs, a budget too small for the build's largest geometry, a failed step, a loading error
    // or a failed read-back.
    bool renderScreenshot(kx::kxCamera& camera, uint32_t width, uint32_t height, uint32_t supersampling,
                          bool useChecker, const Wm4::ColorRGBA& background, bool withAlpha, bool flatShading,
                          uint32_t edgeDetectMode, const std::string& swapFolder, uint64_t maxMemoryMB,
                          uint64_t maxDiskCacheBytes, kx::kxPointer<kx::kxImage>& colorImage,
                          kx::kxPointer<kx::kxImage>* idImage, kx::kxPointer<kx::kxImage>* vectorizationImage,
                          kx::kxPointer<kx::kxImage>* depthImage, kx::kxProgressNotifierBase& progress,
                          zq::ScreenshotStateBuffer* accumulatedStates, float minNearDistance,
                          float edgeWidthFactor);

    // The tile steps (on the current tile context). prepareTile: a new tile stamp, the context reset,
    // the tile camera from the current job, the force-load flags cleared, the tile's candidate
    // visiblers handed to the occlusion manager, incremental rendering.
    bool prepareTile();
    // The occlusion manager's visibility into the tile: the instances of its visiblers in the layer
    // being drawn marked visible, those still to draw forced to load. With the visibility debug flag:
    // "Filtered visibility { ..." or "Tile base visibility : ..." and, for a visibility that grew,
    // CRITICAL "Screenshot internal error : visibility inconsistency" (the tile fails).
    void updateTileVisibility();
    // Switches the pipeline to step (0 to 6) and runs it; the geometry steps 1 and 4 wait for the
    // loader and the rasterisation. False on failure ("An error occurred during geometric
    // rasterization, aborting" for a loading error), cancellation or the tile context's error flag.
    bool runScreenshotStep(int step, kx::kxProgressNotifierBase* notifier);

    kx::kxResourceController* getResourceController() const { return resourceController.get(); }
    zqLoader::ResourceRequestClient* getLoaderClient() const { return loaderClient.get(); }
    bool isWithVectorizationData() const { return withVectorizationData; }

    // ---- The scene: cut planes, scene frame and the build's placements. Each screenshot takes them
    // as they stand: the cut planes' equations, the instances where the geometric database places
    // them (the working sets' transformations: when the database's transform stamp moved, the loader
    // takes the placements again and sends the instance sets it has shown once more, and the static
    // low-definition occluders are built again), the checker ground plane from the scene frame and
    // the build's box.

    // The request engine's threads read the database's placements: change them only between these
    // two calls, which hold the threads (a pass or a request under way finishes first) and let them go.
    void beginPlacementChanges();
    void endPlacementChanges();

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
    // The scene as the next screenshot draws it (see the scene block above); false (CRITICAL) when
    // the occluders cannot be built again.
    bool updateScene(const kx::kxCancelInterfaceReadOnly& cancel);
    void releaseScene();

    std::unique_ptr<kx::kxCutPlaneManager> cutPlaneManager;
    std::vector<kx::kxPointer<kx::kxScene>> cutPlaneNodes;  // one per plane of addCutPlane
    Wm4::Vector3<float> sceneFrame[3] = {Wm4::Vector3<float>(1.0f, 0.0f, 0.0f),
                                         Wm4::Vector3<float>(0.0f, 1.0f, 0.0f),
                                         Wm4::Vector3<float>(0.0f, 0.0f, 1.0f)};
    uint64_t placementStamp = 0;  // the database's transform stamp the loader and occluders took
    std::string lowDefPath;       // the static low-definition file of the occluders

private:
    void createSceneAndCamera();
    void logVisibilityUpdate(ScreenshotTileContext& tile, const zqLoader::Visibility& latest);
    bool waitForGeometry(bool ghost, kx::kxProgressNotifierBase* notifier);
    bool keepLightingTextures(bool ghost);
    // Memory budget, loader budgets and retriever settings of one screenshot of the camera's view at
    // width x height and supersampling; false when the limit cannot be kept or the budget cannot hold
    // the build's largest geometry.
    bool setScreenshotBudgets(uint64_t maxMemoryMB, uint64_t maxDiskCacheBytes, const kx::kxCamera& camera,
                              uint32_t width, uint32_t height, uint32_t supersampling, bool withAlpha,
                              bool withIds);

    kx::kxGLRenderer* renderer = nullptr;
    std::unique_ptr<kx::kxOpenGLEngine> engine;
    std::unique_ptr<zq::zqVisualStateTable> visualStateTable;
    std::unique_ptr<zq::VisualStateUpdater> visualStateUpdater;
    std::unique_ptr<zq::zqGeometryManager> geometryManager;
    std::unique_ptr<zqLoader::ResourceRequestClient> loaderClient;
    std::unique_ptr<kx::kxResourceController> resourceController;
    std::unique_ptr<kx::kxResourceRequestClientInterface> gpuRequestClient;
    const zq::zqGeometricDbCache* geometricDbCache = nullptr;
    std::unique_ptr<zq::VisiblerManager> visiblerManager;
    std::unique_ptr<SceneGraphAnalyzer> analyzer;
    std::unique_ptr<OcclusionManager> occlusionManager;
    std::unique_ptr<ScreenshotPipelineConfiguration> pipelineConfiguration;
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
    bool withVectorizationData = false;  // of the screenshot being taken
};

}  // namespace solvers
}  // namespace tq

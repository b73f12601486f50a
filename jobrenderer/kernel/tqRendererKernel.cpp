/*
 * Renders large screenshots tile by tile with an OpenGL engine, a streaming geometry loader and an
 * occlusion manager. initialize builds these in dependency order and releaseResources takes them
 * down. renderScreenshot sets budgets, fits the camera, creates the tile context and enters
 * runScreenshotTiles, which calls back through KernelTileSteps into prepareTile and
 * runScreenshotStep. During a step waitEngineUpdate runs the frames, updateTileVisibility copies
 * the validated visibility into the tile's state buffer, and waitForGeometry polls that buffer
 * until the layer is complete. Stamps generated by the engine tell answers for the current tile
 * from older ones.
 */
#include "jobrenderer/kernel/tqRendererKernel.h"

#include <GL/glew.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <thread>
#include <utility>

#include "jobrenderer/kernel/SceneGraphAnalyzer.h"
#include "jobrenderer/kernel/ScreenshotCamera.h"
#include "jobrenderer/kernel/ScreenshotDownscaler.h"
#include "jobrenderer/kernel/ScreenshotMemoryBudget.h"
#include "jobrenderer/kernel/ScreenshotOcclusion.h"
#include "jobrenderer/kernel/ScreenshotPipeline.h"
#include "jobrenderer/kernel/ScreenshotTileContext.h"
#include "jobrenderer/materials/MaterialManager.h"
#include "jobrenderer/passes/BlendPass.h"
#include "jobrenderer/passes/SolverBlinnPhongPass.h"
#include "jobrenderer/resources/GLRendererResources.h"
#include "kxCommonAddOns/kxBBox.h"
#include "kxSceneGraph/kxCamera.h"
#include "kxSceneGraph/kxCutPlaneManager.h"
#include "kxSceneGraph/kxIndexBuffer.h"
#include "kxSceneGraph/kxLight.h"
#include "kxSceneGraph/kxResourceController.h"
#include "kxSceneGraph/kxVertexBuffer.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxLog.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxMemoryAndCpuWatcher.h"
#include "kxSystem/kxResources.h"
#include "kxSystem/kxStringUtils.h"
#include "kxSystem/kxSystemUtils.h"
#include "rendering/kxCoreResourceRequestClient.h"
#include "rendering/kxGLRenderer.h"
#include "rendering/kxOpenGLEngine.h"
#include "rendering/kxTextureManager.h"
#include "rendering/shaders/kxShaderMgr.h"
#include "skimwaveCore/zqGeometricDbCache.h"
#include "skimwaveCore/zqVisiblerManager.h"
#include "streaming/cache/zqDMUInfo.h"
#include "streaming/geometry/zqGeometryManager.h"
#include "streaming/geometry/zqVisualStateTable.h"
#include "streaming/geometry/zqVisualStateUpdater.h"
#include "streaming/loader/zqLowDefModelBuilder.h"
#include "streaming/loader/zqResourceRequestClient.h"
#include "streaming/passes/zqFillGBufferHighDefPass.h"
#include "streaming/passes/zqScreenshotFrustumSplitter.h"
#include "streaming/passes/zqScreenshotStateBuffer.h"
#include "streaming/passes/zqUnpackIDPass.h"

namespace tq {
namespace solvers {

namespace {

// Compiles one shader stage from the embedded resources with the given defines switched on.
// Returns 0 after a CRITICAL line when the resource is absent or does not compile; otherwise the
// caller owns the shader.
GLuint compileStage(GLenum stage, const std::string& resource, const std::vector<std::string>& defines) {
    std::string text;
    if (!kx::rc::GetResource("#/" + resource, text)) {
        KX_LOG_CRITICAL(nullptr) << "Missing shader resource #/" << resource;
        return 0;
    }
    // GLSL accepts only comments and white space ahead of #version, so the defines go in after the
    // first line. With a first line of "#version 330" they start at offset 13.
    const size_t firstLine = text.find('\n') + 1;
    std::string header;
    for (const std::string& define : defines) header += "#define " + define + "\n";
    const std::string source = text.substr(0, firstLine) + header + text.substr(firstLine);
    const GLuint shader = glCreateShader(stage);
    // The null length array makes GL read up to the terminating zero. GL copies the text during
    // the call, so source need not live longer.
    const char* pointer = source.c_str();
    glShaderSource(shader, 1, &pointer, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        // The buffer is zeroed and GL is offered one byte less than it holds, so the text stays
        // terminated even when a long log is cut off.
        char log[2048] = {};
        glGetShaderInfoLog(shader, sizeof log - 1, nullptr, log);
        KX_LOG_CRITICAL(nullptr) << "Fail to compile #/" << resource << ": " << log;
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

// The downscaling program of the catalog entry for the flags, its three outputs bound to their draw
// buffers (the catalog gives no output locations); 0 (CRITICAL) on failure.
GLuint buildDownscalingProgram(bool withIds, bool withVectorizationData) {
    // The define names must be those the shader text tests for; a define it does not know would
    // simply have no effect.
    std::vector<std::string> defines;
    if (withIds) defines.push_back("WITH_ID_TEXTURE");
    if (withVectorizationData) defines.push_back("FOR_VECTORIZATION");
    const GLuint vertex =
        compileStage(GL_VERTEX_SHADER, "PassThrough/PassThroughPositionTexCoord.vert", defines);
    const GLuint fragment = compileStage(GL_FRAGMENT_SHADER, "Solver/slvDownscaling.frag", defines);
    GLuint program = 0;
    // Both stages were compiled before this test, so errors in both are logged in one run.
    if (vertex != 0 && fragment != 0) {
        program = glCreateProgram();
        glAttachShader(program, vertex);
        glAttachShader(program, fragment);
        // The bindings take effect at link time and therefore have to come before glLinkProgram;
        // set later, they would wait for another link.
        glBindFragDataLocation(program, 0, "fragColor");
        glBindFragDataLocation(program, 1, "fragId");
        glBindFragDataLocation(program, 2, "fragVectorization");
        glLinkProgram(program);
        GLint ok = 0;
        glGetProgramiv(program, GL_LINK_STATUS, &ok);
        if (!ok) {
            KX_LOG_CRITICAL(nullptr) << "Fail to link "
                                     << ScreenshotDownscaler::programName(withIds, withVectorizationData);
            glDeleteProgram(program);
            program = 0;
        }
    }
    // Deleting an attached shader only marks it: GL keeps it until the program goes. Doing it here
    // covers the good path and the failed ones alike.
    if (vertex != 0) glDeleteShader(vertex);
    if (fragment != 0) glDeleteShader(fragment);
    return program;
}

}  // namespace

// The downscaling programs, built at first use: without ids, with ids, with vectorization data.
struct KernelPrograms {
    // Needs the GL context, which is why releaseResources drops the programs while the engine
    // still exists.
    ~KernelPrograms() {
        for (GLuint& program : downscaling) {
            if (program != 0) glDeleteProgram(program);
        }
    }
    // Returns the cached program and builds it on the first request. A failed build leaves 0 in
    // its slot, so the next screenshot tries again.
    GLuint downscalingProgram(bool withIds, bool withVectorizationData) {
        // Vectorisation data wins over the id flag: (false, true) and (true, true) both use slot
        // 2, and the build below switches ids on for it in either case. (true, false) uses slot 1
        // and (false, false) slot 0.
        GLuint& program = downscaling[withVectorizationData ? 2 : (withIds ? 1 : 0)];
        if (program == 0)
            program = buildDownscalingProgram(withIds || withVectorizationData, withVectorizationData);
        return program;
    }
    GLuint downscaling[3] = {0, 0, 0};
};

namespace {

int64_t nowMs() { return kx::kxSystemUtils::GetTimeBaseMs(); }

// The tile loop's view of the kernel and its tile context.
class KernelTileSteps : public ScreenshotTileSteps {
public:
    // Holds references only. The kernel and the tile context must outlive the loop, and the
    // context must not be replaced while the loop runs.
    KernelTileSteps(tqRendererKernel& kernel, ScreenshotTileContext& tile) : mKernel(kernel), mTile(tile) {}

    size_t jobCount() const override { return mTile.getSplitter().getJobsCount(); }
    const zq::zqScreenshotJob* nextJob() override { return mTile.getSplitter().nextJob(); }
    void prepareTile(const zq::zqScreenshotJob&) override { mKernel.prepareTile(); }
    // Hands the loop's notifier to the kernel by pointer, as the kernel's step method also accepts
    // none.
    bool runScreenshotStep(int step, kx::kxProgressNotifierBase& progress) override {
        return mKernel.runScreenshotStep(step, &progress);
    }
    void accumulateStates(zq::ScreenshotStateBuffer& tileStates) override {
        mTile.getStateBuffer().accumulate(tileStates);
    }
    bool readBackTile(zq::ScreenshotStateBuffer* finalIdState) override {
        return mTile.readBackTile(finalIdState);
    }
    bool getFinalBuffer(kx::kxPointer<kx::kxImage>& image, ScreenshotBufferKind kind) override {
        return mTile.getFinalBuffer(image, kind);
    }
    bool hasError() const override { return mTile.hasError(); }
    // The three texture context methods do nothing without a texture manager, so a push that was
    // skipped is matched by a pop that is skipped too.
    void pushTextureContext(int width, int height) override {
        if (kx::TextureManager* textures = kx::kxGLRenderer::GetTextureManager())
            textures->pushContext(Wm4::Vector2<int>(width, height));
    }
    void setTextureContextSize(int width, int height) override {
        if (kx::TextureManager* textures = kx::kxGLRenderer::GetTextureManager())
            textures->setCurrentContextSize(Wm4::Vector2<int>(width, height));
    }
    void popTextureContext() override {
        if (kx::TextureManager* textures = kx::kxGLRenderer::GetTextureManager()) textures->popContext(true);
    }
    void statisticsFigures(ScreenshotTileFigures& figures, const zq::ScreenshotStateBuffer& states,
                           bool total) override;

private:
    // The kernel does the work of preparing and drawing a tile; the context holds the tile's jobs,
    // states and buffers.
    tqRendererKernel& mKernel;
    ScreenshotTileContext& mTile;
};

// The member pointer picks the same counter out of both statistics: &Statistics::renderedCount
// gives the rendered instances and the rendered geometries.
ScreenshotStatePairs statePairs(const zq::ScreenshotStateBuffer::Statistics& instances,
                                const zq::ScreenshotStateBuffer::Statistics& geometries,
                                uint32_t zq::ScreenshotStateBuffer::Statistics::*counter) {
    ScreenshotStatePairs pair;
    pair.instances = instances.*counter;
    pair.geometries = geometries.*counter;
    return pair;
}

// Fills the figures for one tile or, with total set, for the whole screenshot. It reads the
// geometry manager, the pipeline and the database without null checks, so it needs an initialised
// kernel.
void KernelTileSteps::statisticsFigures(ScreenshotTileFigures& figures,
                                        const zq::ScreenshotStateBuffer& states, bool total) {
    using Statistics = zq::ScreenshotStateBuffer::Statistics;
    Statistics instances, geometries;
    // The second result counts geometries rather than instances, and the database cache supplies
    // the instance-to-geometry relation for it.
    states.getStatistics(instances, &geometries, mKernel.getGeometricDbCache());
    figures.inFinalIdBuffer = statePairs(instances, geometries, &Statistics::inFinalIdBufferCount);
    figures.atEnd = statePairs(instances, geometries, &Statistics::visibleInUpdateCount);
    figures.rasterized = statePairs(instances, geometries, &Statistics::renderedCount);
    figures.once = statePairs(instances, geometries, &Statistics::visibleCount);
    zq::zqGeometryManager& geometry = *mKernel.getGeometryManager();
    // Frames, draws, loads, unloads and transform updates are taken for a single tile only. For a
    // total these fields keep what the caller put there.
    if (!total) {
        ScreenshotPipelineConfiguration& pipeline = *mKernel.getPipelineConfiguration();
        if (FillGBufferHighDefPass* fill = pipeline.getOpaqueFillPass())
            fill->takeCounters(figures.frames, figures.drawnInstances);
        zq::zqGeometryManager::UpdateCountStats updates;
        geometry.getUpdateCountStats(updates, true);
        figures.loads = updates.loadCount;
        figures.unloads = updates.unloadCount;
        figures.transformUpdates = updates.matrixUpdateCount;
    }
    const zq::zqGeometryManager::ResourceStatistics resources = geometry.getStatistics();
    // Counts vertex and index buffers; textures and render targets are not part of this figure.
    figures.gpuBytes = resources.vertexBufferBytes + resources.indexBufferBytes;
    figures.gpuGeometries = resources.sourceModelCount;
    zqLoader::GeometricDataRetrieverSettings settings;
    zqLoader::GeometricDataRetrieverStats retriever;
    // Without a loading client the statistics stay as constructed, and the cache and read figures
    // below are taken from that.
    if (zqLoader::ResourceRequestClient* client = mKernel.getLoaderClient())
        client->getDataRetrieverSettingsUnsafe(settings, retriever);
    figures.memoryCacheBytes = retriever.memorySourceModelBytes;
    figures.memoryCacheEntries = retriever.memorySourceModelCount;
    figures.diskCacheBytes = retriever.diskSourceModelBytes;
    figures.diskCacheEntries = retriever.diskSourceModelCount;
    const zqLoader::GeometricDataRetrieverWorkerStats& reads = retriever.workerStats;
    figures.reads.networkBytes = reads.networkBytes;
    figures.reads.networkReads = reads.networkCount;
    figures.reads.diskBytes = reads.diskBytes;
    figures.reads.diskReads = reads.diskCount;
    figures.reads.memoryBytes = reads.memoryBytes;
    figures.reads.memoryReads = reads.memoryCount;
}

// Keeps the tile context of a screenshot alive while it runs; a failed screenshot leaves it to the
// next one (or the kernel's release), as the passes may still look at it.
struct TileContextGuard {
    std::unique_ptr<ScreenshotTileContext>& slot;
    // False until the tile loop has ended, so an early return between the guard and the loop drops
    // the new context. renderScreenshot then sets it to true for a loop that failed.
    bool keep = false;
    // The slot is a reference to the kernel's member, so this releases whatever context is there
    // at scope end, including one put in after the guard was made.
    ~TileContextGuard() {
        if (!keep) slot.reset();
    }
};

}  // namespace

// --- construction and release ----------------------------------------------------------------

tqRendererKernel::tqRendererKernel(MaterialManager* materials) : materialManager(materials) {}

// The scene nodes go last: releaseResources takes them off the engine but leaves the kernel's own
// references, which are dropped here.
tqRendererKernel::~tqRendererKernel() {
    releaseResources(nullptr, nullptr);
    tileContext.reset();
    rootScene = nullptr;
    modelRoot = nullptr;
    cameraNode = nullptr;
}

// Needs the engine, which is given the scene and the camera node at the end. A second initialize
// replaces the nodes of the first, as the members are assigned anew.
void tqRendererKernel::createSceneAndCamera() {
    rootScene = new kx::kxScene();
    rootScene->SetName("Root");
    modelRoot = new kx::kxNode();
    modelRoot->SetName("ModelRoot");
    rootScene->AttachChild(modelRoot.get());
    kx::kxPointer<kx::kxNode> annotations(new kx::kxNode());
    annotations->SetName("AnnotationBvNode");
    modelRoot->AttachChild(annotations.get());
    kx::kxCamera* camera = new kx::kxCamera();
    camera->SetName("SolverCamera");
    // Placeholder values. applyCamera copies the fitted screenshot camera over this one before the
    // tiles are drawn.
    camera->setPerspective(27.0f, 16.0f / 9.0f, 1.0f, 2.0f);
    cameraNode = new kx::kxCameraNode(camera);
    rootScene->AttachChild(cameraNode.get());
    engine->setScene(rootScene.get());
    engine->setCameraNode(cameraNode.get());
}

// May be called again, since it starts by releasing what an earlier call built. It keeps a pointer
// to the cache, which must therefore stay alive until the release. When it returns false, the
// objects made so far remain until the next initialize, release or destruction.
bool tqRendererKernel::initialize(const zq::zqDMUInfo& dmu, const zq::zqGeometricDbCache& cache,
                                  const kx::kxCancelInterfaceReadOnly& cancel) {
    releaseResources(nullptr, nullptr);
    if (materialManager == nullptr) {
        KX_LOG_CRITICAL(nullptr) << "The renderer kernel has no material manager";
        return false;
    }
    const std::string catalogs = kx::kxDirUtils::JoinPath(getResourcesFolder(), "shaders_catalog");
    std::vector<std::string> catalogPaths;
    // The catalogs are looked up before the engine exists, so an absent one ends the call before a
    // GL object has been made. The paths are kept for the parsing further down.
    for (const std::string& name : getShaderCatalogNames()) {
        catalogPaths.push_back(kx::kxDirUtils::JoinPath(catalogs, name));
        // An empty resources folder is refused outright; the joined path would otherwise be looked
        // up relative to the working directory.
        if (getResourcesFolder().empty() || !kx::kxDirUtils::FileExistsUtf8(catalogPaths.back())) {
            KX_LOG_CRITICAL(nullptr) << "Missing shader catalog " << catalogPaths.back();
            return false;
        }
    }
    // 1. The engine and its renderer.
    geometricDbCache = &cache;
    engine.reset(new kx::kxOpenGLEngine(false));
    engine->initializeEngine();
    renderer = engine->getRenderer();
    // 2. A frame only on change, none after it.
    engine->setComputeFrameOnlyIfPreviousWasConsumed(false);
    // With no draws after the last change, an unchanged scene produces no frame. That is why
    // runScreenshotStep asks for a redraw at the start of each step.
    engine->setNbDrawAfterLastChange(0);
    // 3. Visual state table, its updater, the geometry manager drawing each source model once a frame.
    visualStateTable.reset(new zq::zqVisualStateTable(*engine));
    engine->installController(visualStateTable.get());
    // The updater and the geometry manager are both built on a reference to the table, so the
    // table is made first and destroyed after them.
    visualStateUpdater.reset(new zq::VisualStateUpdater(*visualStateTable));
    geometryManager.reset(new zq::zqGeometryManager(*visualStateTable, 0));
    geometryManager->setDrawSourceModelOnlyOnce(true);
    engine->installController(geometryManager.get());
    // Sized by the highest geometry id, or 0 when the cache is not valid.
    visualStateTable->initializeVisualStateTable(cache.isValid() ? int(cache.getMaxGeometryId()) : 0);
    // 4. Visiblers, materials, and buffers that keep no CPU copy once on the GPU.
    visiblerManager.reset(new zq::VisiblerManager());
    materialManager->attachToEngine(engine.get());
    kx::kxDynamicLoadingResource::SetLoadPolicy(
        kx::kxVertexBuffer::kResourceType | kx::kxIndexBuffer::kResourceType, true);
    // 5. Scene, camera, a small viewport until the first tile; the kernel a controller of its own.
    createSceneAndCamera();
    cutPlaneManager.reset(new kx::kxCutPlaneManager());
    // The size only has to be usable: prepareTile sets context and viewport to each tile's render
    // size.
    engine->setViewport(Wm4::Vector2<int>(0, 0), Wm4::Vector2<int>(64, 64));
    engine->resizeContext(Wm4::Vector2<int>(64, 64));
    setControllerValue(kControllerValue);
    engine->installController(this);

    if (kx::kxShaderMgr* shaders = kx::kxGLRenderer::GetShaderManager()) {
        shaders->setLightShaderFromType(kx::kxLight::LT_SPOT, "tqSpot");
        shaders->setLightShaderFromType(kx::kxLight::LT_POINT, "tqPoint");
        shaders->setLightShaderFromType(kx::kxLight::LT_DIRECTIONAL, "tqDirectional");
        shaders->setGLSLCompilationCheckFlags(true, true, true);
    }
    for (const std::string& path : catalogPaths) engine->setAndParseShaderCatalog(path, "#/");
    // 6. The occlusion manager (the loader's visibility producer) and the request engine.
    occlusionManager.reset(new OcclusionManager("GBUFFER_AND_LD_MIXED_DEPTH"));
    occlusionManager->attachToEngine(engine.get(), geometryManager.get(), visiblerManager.get());
    resourceController.reset(new kx::kxResourceController(engine.get(), 1));
    resourceController->setControllerValue(80);
    // 7. The static low-definition model, the tiles' occluders.
    lowDefPath = staticLowDefFile.empty()
                     ? kx::kxDirUtils::JoinPath(dmu.getBuildLocalCacheFolderUtf8(), "ld_static.bin")
                     : staticLowDefFile;
    kx::kxPointer<kx::kxNode> lowDef;
    // The path was stored in a member because updateScene rebuilds the model under the same path
    // once placements move.
    zq::zqLowDefModelBuilder builder(cache, dmu.getBuildProperties());
    if (!builder.buildLowDefGemetricModelUtf8(lowDefPath, lowDef, geometryManager->getGeometryFormat(),
                                              cancel)) {
        KX_LOG_CRITICAL(nullptr) << "Fail to build low def model " << builder.getLastError();
        return false;
    }
    // 8. The build to the geometry and occlusion managers.
    if (!geometryManager->setDMU(cache, dmu, lowDef) || !occlusionManager->setDMU(dmu)) return false;
    // Remembers which placements the occluder model was built from. updateScene compares the stamp
    // with the database's and rebuilds on a difference.
    placementStamp = cache.getTransformStamp();
    // 9. The loading client: policy 1, no dynamic low-definition model, the retriever's defaults.
    loaderClient.reset(new zqLoader::ResourceRequestClient(geometryManager.get(), visiblerManager.get(),
                                                           occlusionManager.get(), nullptr, false));
    loaderClient->setLoadingPolicy(1);
    loaderClient->setLoadDynamicLowDef(false);
    // The table keeps this plain pointer, so releaseResources has to clear it before the client is
    // destroyed.
    visualStateTable->setResourceRequestClient(loaderClient.get());
    zqLoader::GeometricDataRetrieverSettings settings;
    // Starting values of 16 MB each, in bytes. setScreenshotBudgets replaces both before the first
    // tile of each screenshot.
    settings.maxDiskSize = 16777216;
    settings.maxMemorySize = 16777216;
    loaderClient->setDMU(dmu, settings, &cache);
    // 10. The request engine on the loading client and the GPU request client.
    gpuRequestClient.reset(new kx::kxCoreResourceRequestClient(false));
    engine->installController(resourceController.get());
    // The request engine gets plain pointers to both clients, so they must live until
    // endProcessing has returned.
    if (!resourceController->startProcessing({loaderClient.get(), gpuRequestClient.get()})) {
        KX_LOG_CRITICAL(nullptr) << "Fail to start the request engine";
        return false;
    }
    // 11. The analyser and the pipeline.
    analyzer.reset(new SceneGraphAnalyzer(visiblerManager.get()));
    if (!analyzer->setDMU(dmu)) return false;
    programs.reset(new KernelPrograms());
    // The pipeline itself is made later, by ensurePipeline, once a screenshot has said which
    // G-buffer data and edges it needs.
    pipelineConfiguration.reset(new ScreenshotPipelineConfiguration(this));
    return true;
}

void tqRendererKernel::releaseResources() { releaseResources(nullptr, nullptr); }

// Works from any state, including a half-finished initialize or a second call, because members are
// tested before use. The order follows who points at whom: users go before the objects they were
// given, and the engine goes last. The watcher and the statistics are both optional.
void tqRendererKernel::releaseResources(kx::MemoryAndCpuWatcher* watcher,
                                        zqLoader::GeometricDataRetrieverStats* statistics) {
    // Cleared first, so the caller gets empty statistics when there is no loader to ask.
    if (statistics != nullptr) *statistics = zqLoader::GeometricDataRetrieverStats();
    // Cut planes come first, as removing them needs both the cut plane manager and the scene.
    releaseScene();
    // The tile context's passes and buffers before the engine that owns their GL objects.
    tileContext.reset();
    geometricDbCache = nullptr;
    // The controllers leave the engine before they are destroyed, so the engine is not left with a
    // pointer to a dead one. The kernel is itself one of them.
    if (engine) {
        if (geometryManager) engine->removeController(geometryManager.get());
        if (visualStateTable) engine->removeController(visualStateTable.get());
        if (materialManager != nullptr) materialManager->detachFromEngine(engine.get());
        engine->removeController(this);
    }
    analyzer.reset();
    if (resourceController) {
        // Paused before the figures are read, and the figures are read before endProcessing, while
        // the client still exists.
        resourceController->pause();
        if (engine) engine->removeController(resourceController.get());
        if (statistics != nullptr && loaderClient) {
            zqLoader::GeometricDataRetrieverSettings settings;
            loaderClient->getDataRetrieverSettingsUnsafe(settings, *statistics);
        }
        // Has to come before the two clients are reset below, since the request engine works
        // through pointers to them.
        resourceController->endProcessing();
        resourceController.reset();
    }
    if (watcher != nullptr) watcher->stampReference("Ressource controler destroyed");
    // The table may outlive the client by a few lines, so its pointer to the client is cleared
    // first.
    if (visualStateTable) visualStateTable->setResourceRequestClient(nullptr);
    loaderClient.reset();
    gpuRequestClient.reset();
    // The engine lets go of the pipeline before the configuration that set it up is destroyed.
    if (engine && engine->getPipeline() != nullptr) engine->setPipeline(nullptr);
    pipelineConfiguration.reset();
    programs.reset();
    // The occlusion manager was given the geometry and the visibler manager at initialisation and
    // therefore goes before both.
    if (engine && occlusionManager) engine->removeController(occlusionManager.get());
    occlusionManager.reset();
    if (engine) {
        engine->setScene(nullptr);
        engine->setCameraNode(nullptr);
    }
    geometryManager.reset();
    if (watcher != nullptr) watcher->stampReference("Geometry manager destroyed & GPU cache cleared");
    visiblerManager.reset();
    // The updater refers to the table and is destroyed first.
    visualStateUpdater.reset();
    visualStateTable.reset();
    // The renderer was obtained from the engine, so it is finalised and forgotten while the engine
    // is still there.
    if (renderer != nullptr) renderer->finalizeHardwareRenderer();
    renderer = nullptr;
    engine.reset();
}

// --- engine controller -----------------------------------------------------------------------

void tqRendererKernel::updateController(void* /*renderingContext*/) {}

// Throws away the results gathered so far and makes the next update start over as if the camera
// had moved. Each part is tested first, so it can also be called on a kernel that was never
// initialised.
void tqRendererKernel::clearController() {
    if (engine) engine->clearVisibleSetProducers(true);
    if (resourceController) resourceController->clearController();
    if (!engine) return;
    if (kx::kxCameraNode* node = engine->getCameraNode()) {
        node->markChanged();
        // Read after markChanged, so the flags handed up include the change just made. Each
        // ancestor up to the root receives them, which lets an update that starts at the root find
        // its way to the camera.
        const uint16_t changes = node->getChangeFlags();
        for (kx::kxSpatial* parent = node->GetParent(); parent != nullptr; parent = parent->GetParent())
            parent->raiseChangeFlags(changes);
    }
    engine->getStatCollector()->outOfDate = true;
}

// ---- the scene

kx::kxPointer<kx::kxCutPlane> tqRendererKernel::addCutPlane(const Wm4::Vector3<float>& position,
                                                            const Wm4::Vector3<float>& normal) {
    // Returns null before initialize and after a release, when there is no manager or scene to
    // hold the plane.
    if (!cutPlaneManager || !rootScene) return nullptr;
    kx::kxPointer<kx::kxScene> node(new kx::kxScene());
    node->SetName("CutPlane");
    Wm4::Vector3<float> axis = normal;
    // The normal may have any length: (0, 0, 2) has length 2 and becomes (0, 0, 1). For zero,
    // infinite or NaN input the axis becomes zero, which keeps NaN out of the matrix.
    const float length = std::sqrt(axis.Dot(axis));
    axis = length > 0.0f && std::isfinite(length) ? axis / length : Wm4::Vector3<float>(0.0f, 0.0f, 0.0f);
    Wm4::Matrix3<float> matrix = Wm4::Matrix3<float>::IDENTITY;
    // The normal goes into column 0, the node's local x axis; the other two columns stay those of
    // the identity.
    for (int r = 0; r < 3; ++r) matrix(r, 0) = axis[r];
    kx::kxGenericTransformation<float> local;
    local.SetMatrix(matrix);
    local.SetTranslate(position);
    node->setLocalTransformation(local);
    // A negative result means the node was not attached; nothing else has been registered yet, so
    // there is nothing to undo.
    if (rootScene->AttachChild(node.get()) < 0) return nullptr;
    // Brings the node's world transformation up to date before the manager makes a plane from the
    // node; the local values set above would not be in it yet.
    node->UpdateWorldData();
    kx::kxPointer<kx::kxCutPlane> plane = cutPlaneManager->createCutplane(node.get());
    if (!plane) {
        // Undoes the attachment, so a refused plane leaves no empty node in the scene.
        rootScene->DetachChild(node.get());
        return nullptr;
    }
    node->markChanged();
    // The list is what removeCutPlane searches: it recognises a plane by the first entry of its
    // node's cutPlanes.
    cutPlaneNodes.push_back(node);
    rootScene->raiseUpdateFlags(kx::kxScene::UPDATE_CUT_PLANES | 1u);
    return plane;
}

// Finds the plane by address, not by position or normal. Returns false for null and for a plane
// that addCutPlane did not make.
bool tqRendererKernel::removeCutPlane(const kx::kxCutPlane* plane) {
    for (auto it = cutPlaneNodes.begin(); it != cutPlaneNodes.end(); ++it) {
        kx::kxScene& node = **it;
        if (plane == nullptr || node.cutPlanes.empty() || node.cutPlanes.front().get() != plane) continue;
        if (cutPlaneManager) cutPlaneManager->removeCutplane(plane);
        if (rootScene) {
            rootScene->DetachChild(&node);
            rootScene->raiseUpdateFlags(kx::kxScene::UPDATE_CUT_PLANES | 1u);
        }
        // The list's reference keeps the node alive while it is detached, so the entry goes last.
        // Erasing invalidates the iterator, hence the immediate return.
        cutPlaneNodes.erase(it);
        return true;
    }
    return false;
}

void tqRendererKernel::removeAllCutPlanes() {
    // Each turn shortens the list by one entry, through removeCutPlane or, for a node whose plane
    // cannot be removed that way, through the pop below. The loop therefore ends in either case.
    while (!cutPlaneNodes.empty()) {
        kx::kxScene& node = *cutPlaneNodes.back();
        if (node.cutPlanes.empty() || !removeCutPlane(node.cutPlanes.front().get())) {
            if (rootScene) rootScene->DetachChild(&node);
            cutPlaneNodes.pop_back();
        }
    }
}

// Returns false when there is no manager, as before initialize or after releaseScene.
bool tqRendererKernel::groupCutPlanes(const std::vector<kx::kxPointer<kx::kxCutPlane>>& planes) {
    return cutPlaneManager && cutPlaneManager->groupCutPlanes(planes);
}

// Only stores the axes. They reach the blend passes with the next updateScene, which
// renderScreenshot calls before its tiles.
void tqRendererKernel::setSceneFrame(const Wm4::Vector3<float>& front, const Wm4::Vector3<float>& up,
                                     const Wm4::Vector3<float>& right) {
    sceneFrame[0] = front;
    sceneFrame[1] = up;
    sceneFrame[2] = right;
}

void tqRendererKernel::getSceneFrame(Wm4::Vector3<float>& front, Wm4::Vector3<float>& up,
                                     Wm4::Vector3<float>& right) const {
    front = sceneFrame[0];
    up = sceneFrame[1];
    right = sceneFrame[2];
}

// Waits until the request engine has come to rest, so loading does not read placements while the
// caller rewrites them. Each call needs its endPlacementChanges, or loading stays paused.
void tqRendererKernel::beginPlacementChanges() {
    if (resourceController) resourceController->pauseAndWait();
}

void tqRendererKernel::endPlacementChanges() {
    if (resourceController) resourceController->resume();
}

// Brings the occluders, the cut planes and the ground frame up to the current state of the
// database. It uses the engine, the managers and the pipeline configuration unchecked, so
// initialize must have succeeded.
bool tqRendererKernel::updateScene(const kx::kxCancelInterfaceReadOnly& cancel) {
    // An unchanged stamp skips the costly part, the reload of the instance sets and the rebuild of
    // the occluders.
    if (geometricDbCache != nullptr && geometricDbCache->getTransformStamp() != placementStamp) {
        // The loader takes the placements again and sends the instance sets it has shown once more;
        // what it loads from now on is placed as the database places it now. Until the sets come,
        // nothing is drawn where it was (no engine update has run since the placements moved, so no
        // new set can be discarded here).
        geometryManager->discardMatrices();
        loaderClient->onVisiblerUpdate();
        // The occluders, baked in world space, follow the placements.
        zq::zqLowDefModelBuilder builder(*geometricDbCache, geometryManager->getBuildProperties());
        kx::kxPointer<kx::kxNode> lowDef;
        if (!builder.buildLowDefGemetricModelUtf8(lowDefPath, lowDef, geometryManager->getGeometryFormat(),
                                                  cancel)) {
            KX_LOG_CRITICAL(nullptr) << "Fail to build low def model " << builder.getLastError();
            return false;
        }
        geometryManager->setStaticLowDefModel(lowDef);
        // Stored only after the rebuild succeeded. After a failure or a cancellation the stamps
        // still differ, and the next call does the whole update again.
        placementStamp = geometricDbCache->getTransformStamp();
    }
    // The cut planes as they stand, gathered by the geometry manager for the fills.
    kx::kxOpenGLPassRenderingContext* context = engine->getPassContext();
    if (context != nullptr) {
        if (context->scene == nullptr) context->scene = engine->getScene();
        // The cut plane manager goes first, because the geometry manager then collects the planes
        // it has just updated.
        cutPlaneManager->updateController(static_cast<kx::kxGenericRenderingContext*>(context));
        geometryManager->updateController(static_cast<kx::kxGenericRenderingContext*>(context));
    }
    // The checker ground plane: the scene frame under the build's box as the database holds it now.
    BlendPass::SceneFrame frame;
    frame.front = sceneFrame[0];
    frame.up = sceneFrame[1];
    frame.third = sceneFrame[2];
    kxBBox box;
    if (geometricDbCache != nullptr && geometricDbCache->isValid()) {
        // Several instances can share a geometry, whose box is then merged again without changing
        // the result. Geometries without a box are skipped.
        for (uint32_t i = 0; i < geometricDbCache->getInstanceCount(); ++i) {
            const float* b = geometricDbCache->getGeometryBox(geometricDbCache->getGeometryIdOfInstance(i));
            if (b != nullptr) box.extend(kxBBox(b[0], b[1], b[2], b[3], b[4], b[5]));
        }
    }
    // With no box at all the flag is false and the two corners are left unset, so a pass has to
    // test hasBox before it uses them.
    frame.hasBox = !box.isEmpty();
    if (frame.hasBox) {
        frame.boxMin = box.min;
        frame.boxMax = box.max;
    }
    for (BlendPass* blend : pipelineConfiguration->getBlendPasses()) blend->setSceneFrame(frame);
    return true;
}

// The planes are removed while their manager still exists. Until the next initialize makes a new
// manager, addCutPlane returns null.
void tqRendererKernel::releaseScene() {
    removeAllCutPlanes();
    cutPlaneManager.reset();
}

// Runs one engine update on the calling thread and, if that drew nothing new, gives the loader
// time to work. A caller that waits for a state calls it in a loop.
void tqRendererKernel::waitEngineUpdate() {
    if (!engine) return;
    engine->updateEngine();
    // When a frame was drawn the method returns at once, as there may be more to draw.
    if (!engine->hasRecycledLastDraw()) return;
    // Nothing to draw: a pause of up to 50 ms for the loader, cut short in 2 ms slices once the
    // request engine has requests under way (their GPU parts wait for the next update) or data
    // for its scheduler, so that each hop of a load costs a slice instead of the whole pause.
    for (int waited = 0; waited < 50; waited += 2) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if ((resourceController && resourceController->getPendingRequestCount() != 0) ||
            (loaderClient && loaderClient->isDataAvailableImpl()))
            break;
    }
}

// Returns false before initialize has made the visibler manager, and after a load error, whose
// text goes into the log.
bool tqRendererKernel::loadVisiblers(const std::string& path, bool compressed) {
    if (!visiblerManager) return false;
    std::string error;
    if (!visiblerManager->loadVisiblersUtf8(path, compressed, &error)) {
        KX_LOG_CRITICAL(nullptr) << "Fail to load the visiblers " << path << ": " << error;
        return false;
    }
    return true;
}

std::string tqRendererKernel::makeDebugDumpPath(const std::string& name) {
    // Each path gets a freshly generated engine stamp; without an engine the stamp is 0.
    const uint64_t stamp = engine ? uint64_t(engine->generateStamp()) : 0;
    return tq::solvers::makeDebugDumpPath(debugOptions.dumpFolder, stamp, name);
}

// --- camera and visibility -------------------------------------------------------------------

bool tqRendererKernel::applyCamera(kx::kxCamera& camera, float minNear) {
    if (!engine || !analyzer) return false;
    // Zero or a negative value means no wish of the caller's, and the analyser's minimum is used.
    if (minNear <= 0.0f) minNear = analyzer->getMinNearDistance();
    float nearDistance = 0.0f, farDistance = 0.0f;
    analyzer->cullViewpoint(camera, *engine, nearDistance, farDistance);
    // When no depth range can be fitted the method returns here, with the engine's camera still as
    // it was.
    if (!fitCameraDepthRange(camera, nearDistance, farDistance, minNear)) return false;
    // The engine's camera follows.
    if (cameraNode) {
        // The camera node and its ancestors are all flagged, so the engine's next traversal from
        // the root notices the new camera.
        cameraNode->markChanged();
        for (kx::kxSpatial* node = cameraNode.get(); node != nullptr; node = node->GetParent())
            node->raiseChangeFlags(16);
        if (kx::kxCamera* engineCamera = cameraNode->getCamera()) {
            kx::kxRttiInterface* target = engineCamera;
            camera.Clone(target);
        }
    }
    return true;
}

namespace {

// Keeps the order of the items, so the lists in the log follow the visibility they describe.
std::vector<uint32_t> visiblerIndexes(const zqLoader::Visibility& visibility) {
    std::vector<uint32_t> out;
    out.reserve(visibility.items.size());
    for (const zqLoader::VisibilityInfo& item : visibility.items) out.push_back(item.visiblerIndex);
    return out;
}

}  // namespace

// Puts a visibility into one short group: visibler stamp, stamp, layers tested, number of items.
// An opaque-only visibility with 7 items ends in "| O | 7}". The test for both layers comes first,
// and X stands for neither.
std::string tqRendererKernel::formatVisibilitySummary(const zqLoader::Visibility& visibility) {
    const zqLoader::VisibilityTestFlags& flags = visibility.testFlags;
    const char* tests = flags.isOpaqueAndGhost() ? "O+G"
                        : flags.isOpaqueOnly()   ? "O"
                        : flags.isGhostOnly()    ? "G"
                                                 : "X";
    std::ostringstream text;
    text << "{" << visibility.visiblerStamp << " | " << visibility.stamp << " | " << tests << " | "
         << visibility.items.size() << "}";
    return text.str();
}

// Prints each axis with its pair of frustum bounds. The bounds are stored in the order right, up,
// depth, two values each, so the view direction goes with 4 and 5, up with 2 and 3, and right with
// 0 and 1.
std::string tqRendererKernel::printCamera(const kx::kxCamera& camera) {
    float frustum[6];
    camera.GetFrustum(frustum);
    std::ostringstream text;
    const Wm4::Vector3<float>& d = camera.getViewDirection();
    const Wm4::Vector3<float>& u = camera.getUpVector();
    const Wm4::Vector3<float>& r = camera.getRightVector();
    text << "D {" << d[0] << ", " << d[1] << ", " << d[2] << ", " << frustum[4] << ", " << frustum[5]
         << "} | "
         << "U {" << u[0] << ", " << u[1] << ", " << u[2] << ", " << frustum[2] << ", " << frustum[3]
         << "} | "
         << "R {" << r[0] << ", " << r[1] << ", " << r[2] << ", " << frustum[0] << ", " << frustum[1] << "}";
    return text.str();
}

// The tile's visibility log; a set growing within a layer is an internal error.
void tqRendererKernel::logVisibilityUpdate(ScreenshotTileContext& tile, const zqLoader::Visibility& latest) {
    // Compares against the visibility the tile still holds, so it has to run before
    // updateTileVisibility overwrites that one.
    const std::vector<uint32_t> previous = visiblerIndexes(tile.getVisibility());
    const std::vector<uint32_t> next = visiblerIndexes(latest);
    // Both start as full copies and lose what the other side has. Previous {1, 2, 3} and next {2,
    // 3} give excluded {1} and nothing added.
    std::vector<uint32_t> excluded = previous, added = next;
    removeVisibilityInfos(excluded, next.data(), next.data() + next.size());
    removeVisibilityInfos(added, previous.data(), previous.data() + previous.size());
    if (!previous.empty()) {
        KX_LOG_INFO(nullptr) << "Filtered visibility { " << formatVisibilitySummary(latest) << " => excluded "
                             << formatVisiblerList(excluded) << " | added " << formatVisiblerList(added);
    } else {
        KX_LOG_INFO(nullptr) << "Tile base visibility : " << formatVisibilitySummary(latest) << " => "
                             << formatVisiblerList(next);
    }
    // Occlusion results should only narrow the set. {1, 2} followed by {1, 2, 5} is an error; {1,
    // 2} followed by {1, 5} is only logged, because the set did not grow.
    if (!previous.empty() && previous.size() < next.size() && !added.empty()) {
        KX_LOG_CRITICAL(nullptr) << "Screenshot internal error : visibility inconsistency"
                                 << "\nCamera " << printCamera(latest.camera) << "\nPrevious visibility "
                                 << formatVisibilitySummary(tile.getVisibility()) << " => "
                                 << formatVisiblerList(previous) << "\nNew visibility "
                                 << formatVisibilitySummary(latest) << " => " << formatVisiblerList(next);
        tile.setError();
    }
}

void tqRendererKernel::processOcclusionResults() { updateTileVisibility(); }

// Takes over the occlusion manager's latest visibility if it belongs to the current tile, marks
// its instances of the current layer as visible in the state buffer and forces the loading of
// those still to be drawn. waitForGeometry sees the effect through the buffer's rasterisation
// status.
void tqRendererKernel::updateTileVisibility() {
    ScreenshotTileContext* tile = tileContext.get();
    if (tile == nullptr || !occlusionManager || !visiblerManager || !visualStateUpdater) return;
    const zqLoader::Visibility& latest = occlusionManager->getVisibilityInfos();
    // The tile's stamp was generated before its request, so a visibility with that stamp or an
    // older one belongs to something earlier.
    if (latest.stamp <= tile->tileStamp) return;
    const bool logVisibility = debugOptions.isDebugModeEnabled(KernelDebugOptions::LogVisibility);
    // Compared without tolerance: a visibility made for this tile carries the very camera values
    // prepareTile set, while a neighbouring tile differs only in its frustum.
    if (!latest.camera.isCameraFrameStrictlyEqual(tile->getTileCamera()) ||
        !latest.camera.isCameraFrustumStrictlyEqual(tile->getTileCamera())) {
        if (logVisibility) {
            KX_LOG_INFO(nullptr)
                << "The declared visibility does not match the camera definition\nVisibility: "
                << printCamera(latest.camera) << "\nCamera:     " << printCamera(tile->getTileCamera());
        }
        return;
    }
    // The check for a growing set lives in this call, so the error it can raise occurs only with
    // this debug option on.
    if (logVisibility) logVisibilityUpdate(*tile, latest);
    // Any other step counts as opaque, including the ghost layer's occluder step.
    const bool ghost = tile->tileStep == GHOST_GEOMETRY_STEP || tile->tileStep == GHOST_LIGHTING_STEP;
    // Replaced after the logging above, which still needs the previous set.
    tile->editVisibility() = latest;
    tile->tileStartTime = nowMs();
    zq::ScreenshotStateBuffer& states = tile->getStateBuffer();
    states.beginVisibilityUpdate();
    // The flags are cleared for all instances and set again below for those that need it, so an
    // instance dropped from the visibility is no longer forced to load.
    visualStateUpdater->clearSkimwaveForceLoadFlagForAll();
    const std::shared_ptr<const zqVisibler::zqVisiblerIdTranslator> translator =
        visiblerManager->getCurrentVisiblerIdTranslator();
    // Without a translator the visibler indexes cannot be turned into instance ids, and no
    // instance is marked in this round.
    if (!translator) return;
    const uint32_t size = states.getSize();
    for (const zqLoader::VisibilityInfo& item : latest.items) {
        uint32_t count = 0;
        const uint32_t* ids = translator->getGeomIds(item.visiblerIndex, count);
        // A null list is skipped whatever its count says.
        for (uint32_t i = 0; ids != nullptr && i < count; ++i) {
            // The bound is the state buffer's size; an id past it has no slot there and is left
            // out.
            if (ids[i] >= size) continue;
            const uint8_t state = visualStateTable->getState(int(ids[i]));
            // Bit 4 has to agree with the layer, and bit 1 rules the instance out in both. In an
            // opaque step state 0 passes while 4 and 1 are skipped; in a ghost step 4 passes while
            // 0 and 5 are skipped.
            if (((state & 4) != 0) != ghost || (state & 1) != 0) continue;
            // An item with flag 2 admits only instances whose state has bit 128: state 0 is
            // skipped and 128 goes on.
            if ((item.flags & 2) != 0 && (state & 128) == 0) continue;
            bool needsRendering = false;
            states.setInstanceVisible(int32_t(ids[i]), needsRendering);
            // Only instances the buffer reports as still to be rendered are forced, so what is
            // already done is not loaded again.
            if (needsRendering) visualStateUpdater->setSkimwaveForceLoadFlag(int(ids[i]), true);
        }
    }
}

// --- tile steps ------------------------------------------------------------------------------

bool tqRendererKernel::prepareTile() {
    // The loop has already moved the splitter on to the tile, so the current job is the one to set
    // up. Without a context, job or engine nothing is touched.
    ScreenshotTileContext* tile = tileContext.get();
    const zq::zqScreenshotJob* job = tile != nullptr ? tile->getCurrentJob() : nullptr;
    if (job == nullptr || !engine) return false;
    // Generated before the visibility request below, so an answer to that request carries a newer
    // stamp and passes the tests against tileStamp.
    tile->tileStamp = engine->generateStamp();
    tile->resetTileState();
    tile->tileStep = NO_STEP;
    // The splitter's camera is that of the whole picture. Tiles share its position and axes and
    // differ in the frustum alone, which is what makes them join up.
    const kx::kxCamera& camera = tile->getSplitter().getCamera();
    kx::kxCamera& tileCamera = tile->editTileCamera();
    tileCamera.setFrame(camera.getLocation(), camera.getViewDirection(), camera.getUpVector());
    // The bounds come from the job and are generally off centre: a tile to the left of the axis
    // has both right bounds negative.
    const float frustum[6] = {job->rMin, job->rMax, job->uMin, job->uMax, job->dMin, job->dMax};
    tileCamera.setFrustum(frustum, camera.isPerspective());
    // The tile's render size is the engine's viewport: the visibility records carry it.
    engine->resizeContext(Wm4::Vector2<int>(job->renderWidth, job->renderHeight));
    engine->setViewport(Wm4::Vector2<int>(0, 0), Wm4::Vector2<int>(job->renderWidth, job->renderHeight));
    visualStateUpdater->clearSkimwaveForceLoadFlagForAll();
    zqLoader::Visibility candidates;
    // The analyser finds the visiblers inside the tile's frustum. They are the candidates the
    // occlusion manager then tests.
    analyzer->cullTile(tileCamera, *engine, candidates);
    occlusionManager->setRequestedVisibility(candidates);
    geometryManager->setIncrementalHDRenderingAndResyncHideLowDefState(true);
    return true;
}

namespace {

kx::TextureDescriptor lightingDescriptor(const zq::zqScreenshotJob& job, unsigned internal, unsigned external,
                                         unsigned type) {
    kx::TextureDescriptor d;
    d.mode = kx::TM_Dynamic;
    d.width = job.renderWidth;
    d.height = job.renderHeight;
    d.target = kx::TT_Texture2D;
    d.internalFormat = kx::TextureInternalFormat(internal);
    d.externalFormat = kx::TextureExternalFormat(external);
    d.type = kx::TextureType(type);
    // Nearest filtering keeps the texel values as they are; blending two instance ids would give
    // an id that belongs to neither.
    d.magFilter = kx::TextureMagFilter(GL_NEAREST);
    d.minFilter = kx::TextureMinFilter(GL_NEAREST);
    d.mipLevels = 0;
    d.contextSized = true;
    return d;
}

}  // namespace

// The lighting step's results kept static for the blend and the read-back.
bool tqRendererKernel::keepLightingTextures(bool ghost) {
    // Used without a null check, since runScreenshotStep refuses to start a step when there is no
    // texture manager.
    kx::TextureManager& textures = *kx::kxGLRenderer::GetTextureManager();
    const zq::zqScreenshotJob* job = tileContext ? tileContext->getCurrentJob() : nullptr;
    if (job == nullptr) return false;
    struct Kept {
        const char* name;
        const char* lockName;
        unsigned internal, external, type;
    };
    std::vector<Kept> kept;
    // The ghost layer keeps its colour only. Depth, ids and vectorisation data are kept from the
    // opaque layer.
    if (ghost) {
        kept.push_back({"OUT_TEXTURE", "GHOST_OUT_TEXTURE", GL_RGBA16F, GL_RGBA, GL_FLOAT});
    } else {
        kept = {{"OUT_TEXTURE", "OPAQUE_OUT_TEXTURE", GL_RGBA16F, GL_RGBA, GL_FLOAT},
                {"DEPTH_COPY", nullptr, GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_UNSIGNED_BYTE},
                {"UNPACKED_INSTANCE_IDS", nullptr, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE}};
        if (withVectorizationData)
            kept.push_back({"UNPACKED_VECTORIZATION_DATA", nullptr, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE});
    }
    const char* stepName = ghost ? "GHOST_LIGHTING_STEP" : "OPAQUE_LIGHTING_STEP";
    // The first texture that cannot be had aborts the step, because the blend or the read-back
    // would lack an input.
    for (const Kept& k : kept) {
        kx::TextureReference texture =
            textures.tryRequestNamedTexture(k.name, lightingDescriptor(*job, k.internal, k.external, k.type));
        if (!texture.isValid()) {
            KX_LOG_CRITICAL(nullptr) << stepName << " Failed to retrieve " << k.name << ", aborting";
            return false;
        }
        // Both layers produce an OUT_TEXTURE. The second name, one per layer, tells the two
        // results apart once the ghost layer has been lit.
        if (k.lockName != nullptr) textures.lockTextureWithName(texture, k.lockName);
        textures.makeStatic(texture);
    }
    return true;
}

// Steps 1 and 4: frames until the loader processed a visibility of the tile or the occlusion manager
// has nothing left to validate, and every instance of the layer the tile waits for is drawn or culled.
bool tqRendererKernel::waitForGeometry(bool ghost, kx::kxProgressNotifierBase* notifier) {
    // The pointers used here are not tested again: the method relies on runScreenshotStep and a
    // completed initialize.
    ScreenshotTileContext& tile = *tileContext;
    // Limits the occlusion tests to the layer being drawn. renderScreenshot switches both layers
    // on again after the tiles.
    occlusionManager->setTestFlags(zqLoader::VisibilityTestFlags::FromBooleans(!ghost, ghost));
    if (notifier != nullptr) notifier->setCurrentStepMaxProgress(1.0);
    const zq::ScreenshotStateBuffer& states = tile.getStateBuffer();
    // The ratio can fall when a new visibility changes the set of instances. The notifier is given
    // the highest value so far, so the shown progress does not run backwards.
    double best = 0.0;
    // Starts below zero, so a first ratio of 0 already counts as a change and starts the clock in
    // the loop.
    double lastRatio = -2.0;
    int64_t lastProgress = nowMs();
    for (;;) {
        // Stamp 0 stands for nothing processed yet: if the loader leaves the record untouched, it
        // is not newer than the tile and does not count as an answer.
        zqLoader::RequestContentProcessedVisibilityInfo processed(kx::Stamp(0));
        bool upToDate = false;
        loaderClient->getLastProcessedInfo(processed, upToDate);
        const bool loaderDone = tile.checkLoaderVisibility(processed, upToDate) != 0;
        // Both answers are taken before the update and the status after it, so whatever they
        // report has had a frame to reach the state buffer before completion is judged.
        const bool occlusionDone = occlusionManager->isNothingLeftToValidate();
        waitEngineUpdate();
        double ratio = 0.0;
        const int status = states.getRasterizationStatus(ratio);
        // The tile's error flag is looked at in each turn too, as it can be raised during the
        // engine update and not only by the rasterisation.
        if (status == zq::ScreenshotStateBuffer::RS_Error || tile.hasError()) {
            KX_LOG_CRITICAL(nullptr) << "An error occurred during geometric rasterization, aborting";
            return false;
        }
        if (notifier != nullptr) {
            // Cancellation is looked at once per turn and is available only to callers that pass a
            // notifier.
            if (notifier->shouldCancel()) return false;
            best = std::max(best, ratio);
            notifier->setCurrentStepProgress(best);
        }
        // A complete status alone is not enough: it speaks only for the visibility known so far,
        // which may still change. Either the loader or the occlusion manager has to confirm that
        // the set is settled.
        if ((loaderDone || occlusionDone) && status == zq::ScreenshotStateBuffer::RS_Complete) return true;
        // A wait whose loader and rasteriser stand still for the limit is abandoned.
        if (ratio != lastRatio || loaderClient->isDataAvailableImpl() ||
            resourceController->getPendingRequestCount() != 0) {
            // A changed ratio, data waiting for the scheduler or a pending request each restart
            // the clock. A ratio stuck at 0.8 with requests pending goes on waiting; with none of
            // the three it ends after noProgressLimitMs.
            lastRatio = ratio;
            lastProgress = nowMs();
        } else if (nowMs() - lastProgress >= noProgressLimitMs) {
            KX_LOG_CRITICAL(nullptr) << (ghost ? "GHOST" : "OPAQUE") << " geometry step made no progress for "
                                     << noProgressLimitMs << " ms, aborting";
            return false;
        }
    }
}

// Runs one of the seven steps of the current tile, blocking until it is done. False stops the tile
// loop: a failed precondition, a cancelled or stalled wait, a texture that was not found, or an
// error on the tile.
bool tqRendererKernel::runScreenshotStep(int step, kx::kxProgressNotifierBase* notifier) {
    if (kx::kxGLRenderer::GetTextureManager() == nullptr || !tileContext || !engine || !pipelineConfiguration)
        return false;
    ScreenshotTileContext& tile = *tileContext;
    // The engine draws only on a change, and going to another step does not alter the scene, so a
    // frame has to be asked for.
    engine->requestRedraw();
    // Set before the engine update, because updateTileVisibility reads the step to choose between
    // opaque and ghost instances.
    tile.tileStep = uint8_t(step);
    pipelineConfiguration->setScreenshotStep(uint8_t(step));
    switch (step) {
        case OPAQUE_LD_OCCLUDER_STEP:
        case GHOST_LD_OCCLUDER_STEP:
            if (notifier != nullptr) {
                notifier->setCurrentStepMaxProgress(1.0);
                notifier->setCurrentStepProgress(0.0);
            }
            // One update is enough here: the occluders come from the static model handed over at
            // initialisation, so there is no loading to wait for.
            waitEngineUpdate();
            if (notifier != nullptr) notifier->setCurrentStepProgress(1.0);
            break;
        case OPAQUE_GEOMETRY_STEP:
        case GHOST_GEOMETRY_STEP:
            // Each layer draws every source model once.
            geometryManager->resetDrawSourceModelOnlyOnceFlags();
            // The flags were reset just before, or a source model drawn for the opaque layer would
            // be held back in the ghost layer.
            if (!waitForGeometry(step == GHOST_GEOMETRY_STEP, notifier)) return false;
            break;
        case OPAQUE_LIGHTING_STEP:
        case GHOST_LIGHTING_STEP:
            // The lighting frame comes first and its results are kept straight after it, before
            // another step draws over them.
            waitEngineUpdate();
            if (!keepLightingTextures(step == GHOST_LIGHTING_STEP)) return false;
            break;
        case FINAL_BLEND_STEP:
            waitEngineUpdate();
            break;
        default:
            // An unknown step draws nothing and reports only the tile's error state.
            break;
    }
    // Errors raised on the tile during the update do not come back through a return value, so the
    // flag decides at the end.
    return !tile.hasError();
}

// --- the screenshot --------------------------------------------------------------------------

bool tqRendererKernel::setScreenshotBudgets(uint64_t maxMemoryMB, uint64_t maxDiskCacheBytes,
                                            uint64_t finalBuffersMB) {
    // Dereferenced without a test; renderScreenshot has made sure of the cache and the loader
    // before it calls this.
    const zq::zqGeometricDbCache& cache = *geometricDbCache;
    const uint64_t instances = cache.isValid() ? cache.getInstanceCount() : 0;
    // One geometry larger than the graphics budget would be loaded whatever the budget says.
    uint64_t largest = 0;
    // Source model ids run from 1 to the maximum inclusive. For a cache that is not valid the loop
    // does not run and the largest size stays 0.
    for (uint32_t model = 1; cache.isValid() && model <= cache.getMaxSourceModelId(); ++model) {
        const zq::zqGeometricDbCache::SourceModelRecord record = cache.getSourceModel(model);
        // Estimated with the formats currently set on the geometry manager, so these must already
        // be the ones of this screenshot.
        largest = std::max<uint64_t>(
            largest, zqLoader::estimateSourceModelGpuBytes(geometryManager->getGeometryFormat(),
                                                           geometryManager->getFeatureFormat(),
                                                           record.vertexCount, record.indexCount));
    }
    // What the retriever's memory cache holds is budgeted anew, not used.
    zqLoader::GeometricDataRetrieverSettings current;
    zqLoader::GeometricDataRetrieverStats held;
    loaderClient->getDataRetrieverSettingsUnsafe(current, held);
    const uint64_t usedMB =
        screenshotUsedMemoryMB(kx::kxSystemUtils::GetUsedRamQuantityInBytes(0), held.memorySourceModelBytes);
    ScreenshotOverhead overhead;
    // The shift turns bytes into whole megabytes and rounds down: 5000000 bytes count as 4 MB.
    overhead.instancesMB = zq::zqGeometryManager::estimateInstanceMemoryUsage(instances) >> 20;
    // Scales with the number of visiblers in the occlusion manager's present visibility.
    overhead.sceneMB =
        loaderClient->estimateDMUMemoryUsage(occlusionManager->getVisibilityInfos().items.size()) >> 20;
    overhead.loadingThreads = uint64_t(resourceController->getLoadingThreadCount());
    // Each loading thread may have the largest geometry in hand at the same time, so that one sets
    // the share per thread.
    overhead.perThreadMB = loadingThreadMemoryMB(largest);
    overhead.finalBuffersMB = finalBuffersMB;
    const uint64_t estimate = estimateScreenshotMemoryMB(overhead);
    const ScreenshotMemoryBudget budget = computeScreenshotMemoryBudget(maxMemoryMB, usedMB, estimate);
    KX_LOG_INFO(nullptr) << formatScreenshotMemoryBudget(budget);
    // The budget is logged before the refusal, so the log shows the figures behind it.
    if (maxMemoryMB < leastScreenshotMemoryMB(usedMB, estimate)) {
        KX_LOG_CRITICAL(nullptr) << formatScreenshotMemoryRefusal(maxMemoryMB, usedMB, estimate);
        return false;
    }
    zqLoader::GeometricDataRetrieverSettings settings;
    settings.maxDiskSize = maxDiskCacheBytes;
    // The budget is in megabytes and the retriever takes bytes: 512 MB becomes 536870912.
    settings.maxMemorySize = budget.cache << 20;
    loaderClient->setDataRetrieverSettings(settings);
    loaderClient->setLoadingParameters(UINT64_MAX, budget.graphics << 20, 0.0f, 0.5f, 0);
    resourceController->setMaxFinalizeRequestDurationPerFrame(2000);
    // Compared in bytes, and an exact fit passes. A budget of 256 MB is 268435456 bytes, so a
    // geometry of 300000000 is refused. The loader has its new settings by then; the next
    // screenshot sets them again.
    if (largest > (budget.graphics << 20)) {
        KX_LOG_CRITICAL(nullptr) << "The job's memory limit ('maxmemorymb', " << maxMemoryMB
                                 << " MB) leaves a graphics budget of "
                                 << kx::kxStringUtils::humanizeNumberGeneric<double>(
                                        double(budget.graphics << 20), 3, 1, true, true, false)
                                 << "B, smaller than the build's largest geometry ("
                                 << kx::kxStringUtils::humanizeNumberGeneric<double>(double(largest), 3, 1,
                                                                                     true, true, false)
                                 << "B)";
        return false;
    }
    return true;
}

// The full form, taking each option as an argument. It returns true only when the tile loop
// delivered the images. The camera is changed: its near and far distances are fitted to the
// visible model. The order of the numbered stages matters, since several of them read what an
// earlier one has set.
bool tqRendererKernel::renderScreenshot(
    kx::kxCamera& camera, uint32_t width, uint32_t height, uint32_t supersampling, bool useChecker,
    const Wm4::ColorRGBA& background, bool withAlpha, bool flatShading, uint32_t edgeDetectMode,
    const std::string& swapFolder, uint64_t maxMemoryMB, uint64_t maxDiskCacheBytes,
    kx::kxPointer<kx::kxImage>& colorImage, kx::kxPointer<kx::kxImage>* idImage,
    kx::kxPointer<kx::kxImage>* vectorizationImage, kx::kxPointer<kx::kxImage>* depthImage,
    kx::kxProgressNotifierBase& progress, zq::ScreenshotStateBuffer* accumulatedStates, float nearDistance,
    float edgeWidthFactor) {
    // 1. Nothing without a build.
    if (geometricDbCache == nullptr || !engine || !pipelineConfiguration || !loaderClient) return false;
    // Supersampling goes from 1 to 4, and an empty image is refused as well.
    if (supersampling < 1 || supersampling > 4 || width == 0 || height == 0) {
        KX_LOG_CRITICAL(nullptr) << "Screenshot of " << width << " x " << height << " at supersampling "
                                 << supersampling << " refused";
        return false;
    }
    // 2. Vectorisation mode and the formats it takes.
    withVectorizationData = vectorizationImage != nullptr;
    // Set before the budgets, whose estimate of the largest geometry reads both formats back from
    // the manager.
    geometryManager->setGeometryFormat(withVectorizationData ? 3 : 2);
    // Vectorisation needs feature format 2 whatever the edge mode. Otherwise edge mode 2 takes
    // format 1, and the rest do without with 0.
    geometryManager->setFeatureFormat(withVectorizationData ? 2 : (edgeDetectMode == 2 ? 1 : 0));
    // 3, 4. Budgets, retriever settings, loading parameters, the final buffers counted.
    const bool withIds =
        idImage != nullptr || withVectorizationData || kx::kxLog::IsInstanceEnabled(kx::kxLogTrace);
    // The final buffers are counted as they will be allocated: an id buffer is included when only
    // vectorisation or trace logging asks for it, even if the caller wants no id image.
    if (!setScreenshotBudgets(
            maxMemoryMB, maxDiskCacheBytes,
            screenshotFinalBuffersMB(width, height, withAlpha, withIds, withVectorizationData)))
        return false;
    // 5. Near and far fitted to the visible visiblers.
    applyCamera(camera, nearDistance);
    // 6, 7. A new tile context: the tile jobs, the state buffer, the final buffers.
    const GLuint program = programs->downscalingProgram(withIds, withVectorizationData);
    // Returning here, before the guard exists, leaves the context of an earlier failed screenshot
    // in place.
    if (program == 0) return false;
    // From here on each return drops the tile context, unless keep is set after the loop.
    TileContextGuard guard{tileContext};
    // The new context is constructed before reset destroys the old one, so a context left by a
    // failed screenshot still exists while the new one is built.
    tileContext.reset(new ScreenshotTileContext(this, geometricDbCache, camera, width, height, supersampling,
                                                withAlpha, withIds, withVectorizationData, swapFolder,
                                                16777216, program));
    // A constructor has no return value, so a setup that failed shows in the error flag.
    if (tileContext->hasError()) return false;
    // 8. The pipeline: background, G-buffer layout, edges, lighting.
    if (!pipelineConfiguration->ensurePipeline(withVectorizationData, edgeDetectMode == 2)) return false;
    // The placements, cut planes and scene frame as they stand.
    if (!updateScene(progress)) return false;
    pipelineConfiguration->setBackground(useChecker, background);
    // The tiles are drawn enlarged and scaled down afterwards, so the width grows with the factor:
    // 1.5 at supersampling 2 is drawn 3 wide and ends up 1.5 wide in the image.
    pipelineConfiguration->setOutlineMode(int(edgeDetectMode), float(supersampling) * edgeWidthFactor);
    pipelineConfiguration->setShadingMode(flatShading ? 2 : 1);
    // 9. Loading policy 1: only what the tiles force to load.
    loaderClient->setLoadingPolicy(1);
    // 10. The texture manager.
    if (kx::kxGLRenderer::GetTextureManager() == nullptr) return false;
    // 11 - 14 and the tiles: the loop.
    zq::ScreenshotStateBuffer tileStates;
    // Stays null when the caller wants no accumulated states, and the loop then gets no per-tile
    // buffer.
    zq::ScreenshotStateBuffer* perTile = nullptr;
    if (accumulatedStates != nullptr) {
        // Same size as the tile context's buffer, so an instance id has the same slot in both.
        if (!tileStates.resize(tileContext->getStateBuffer().getSize())) return false;
        perTile = &tileStates;
    }
    KernelTileSteps steps(*this, *tileContext);
    ScreenshotImages images;
    // Colour is always requested. The other three slots are the caller's pointers and may be null,
    // meaning that image is not wanted.
    images.color = &colorImage;
    images.id = idImage;
    images.vectorization = vectorizationImage;
    images.depth = depthImage;
    const bool done = runScreenshotTiles(steps, progress, perTile, accumulatedStates, images);
    // Done whatever the result, so a frame drawn after the screenshot does not run in the last
    // tile's step.
    pipelineConfiguration->setScreenshotStep(NO_STEP);
    // Finish: the tests of both layers again for the next shot, the context gone.
    occlusionManager->setTestFlags(zqLoader::VisibilityTestFlags::FromBooleans(true, true));
    // Set as late as this because the earlier returns should drop the context; a failed loop
    // should not.
    guard.keep = !done;
    return done;
}

// The short form, which takes background, shading, outline and near distance from the kernel's
// members and keeps the accumulated states of the last successful screenshot.
bool tqRendererKernel::renderScreenshot(const kx::kxCamera& camera, int width, int height, int supersampling,
                                        kx::kxProgressNotifierBase& progress,
                                        const ScreenshotImages& images) {
    // Signed sizes are tested before the casts below, where -1 would turn into 4294967295. A call
    // without a colour slot or without an engine returns false with no log line.
    if (!engine || images.color == nullptr || width <= 0 || height <= 0 || supersampling <= 0) {
        if (width <= 0 || height <= 0 || supersampling <= 0)
            KX_LOG_CRITICAL(nullptr) << "Screenshot of " << width << " x " << height << " at supersampling "
                                     << supersampling << " refused";
        return false;
    }
    // The full form changes the near and far distances of its camera, so it works on a copy and
    // the caller's camera stays as it was.
    kx::kxCamera shot;
    kx::kxRttiInterface* target = &shot;
    camera.Clone(target);
    std::unique_ptr<zq::ScreenshotStateBuffer> accumulated(new zq::ScreenshotStateBuffer());
    // One slot more than the highest id, as ids count from 0: a highest id of 99 gives 100 slots.
    // A negative maximum, or no table, gives a single slot.
    if (!accumulated->resize(visualStateTable ? uint32_t(std::max(0, visualStateTable->getMaxGeomId())) + 1
                                              : 1))
        return false;
    // With an error code argument the lookup of the temporary folder reports a failure without
    // throwing.
    std::error_code error;
    const std::string swapFolder = std::filesystem::temp_directory_path(error).string();
    // The outline width is divided by the supersampling because the full form multiplies by it: a
    // width of 3 at supersampling 2 is passed as 1.5 and drawn 3 wide again.
    const bool done = renderScreenshot(
        shot, uint32_t(width), uint32_t(height), uint32_t(supersampling), useCheckerBackground,
        backgroundColor, false, shadingMode == 2, uint32_t(outlineMode), swapFolder, kDefaultMemoryLimitMB, 0,
        *images.color, images.id, images.vectorization, images.depth, progress, accumulated.get(),
        minNearDistance, outlineWidth / float(supersampling));
    // Replaced only after success, so a failed or cancelled screenshot leaves the states of the
    // last good one readable.
    if (done) lastStates = std::move(accumulated);
    return done;
}

}  // namespace solvers
}  // namespace tq

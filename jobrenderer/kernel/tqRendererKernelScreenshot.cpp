/*
 * Renders one picture tile by tile and hands back its final images. The short renderScreenshot
 * copies the camera, fills in the kernel's stored settings and calls the full form, which checks
 * the request, settles formats and memory budgets, fits the camera, creates the tile context, and
 * brings pipeline and scene up to date. It then gives control to runScreenshotTiles, which calls
 * back through KernelTileSteps: rendering goes to the kernel, read-back and final buffers to the
 * tile context. The two sides share the kernel's tileContext and withVectorizationData, so both
 * must be set before the loop starts. The order of the preparation matters, since the budgets are
 * computed from the formats chosen just before them.
 */
#include <filesystem>
#include <utility>

#include "jobrenderer/kernel/ScreenshotDownscaler.h"
#include "jobrenderer/kernel/ScreenshotMemoryBudget.h"
#include "jobrenderer/kernel/ScreenshotOcclusion.h"
#include "jobrenderer/kernel/ScreenshotPipeline.h"
#include "jobrenderer/kernel/ScreenshotTileContext.h"
#include "jobrenderer/kernel/tqRendererKernel.h"
#include "kxSceneGraph/kxCamera.h"
#include "kxSceneGraph/kxResourceController.h"
#include "kxSystem/kxLog.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxStringUtils.h"
#include "kxSystem/kxSystemUtils.h"
#include "rendering/kxGLRenderer.h"
#include "rendering/kxOpenGLEngine.h"
#include "rendering/shaders/kxShaderMgr.h"
#include "rendering/textures/kxTextureManager.h"
#include "skimwaveCore/zqGeometricDbCache.h"
#include "streaming/geometry/zqGeometryManager.h"
#include "streaming/geometry/zqVisualStateTable.h"
#include "streaming/loader/zqResourceRequestClient.h"
#include "streaming/passes/zqFillGBufferHighDefPass.h"
#include "streaming/passes/zqScreenshotFrustumSplitter.h"
#include "streaming/passes/zqScreenshotStateBuffer.h"

namespace tq {
namespace solvers {

namespace {

// The tile loop's view of the kernel and its tile context.
class KernelTileSteps : public ScreenshotTileSteps {
public:
    // Holds references only, so the kernel and the tile context must outlive this object. In
    // renderScreenshot it is declared after the TileContextGuard and therefore destroyed before
    // the guard can drop the context.
    KernelTileSteps(tqRendererKernel& kernel, ScreenshotTileContext& tile) : mKernel(kernel), mTile(tile) {}

    size_t jobCount() const override { return mTile.getSplitter().getJobsCount(); }
    const zq::zqScreenshotJob* nextJob() override { return mTile.getSplitter().nextJob(); }
    // The job argument is not passed on: the kernel takes the current job from the tile context,
    // so nextJob has to be called first.
    void prepareTile(const zq::zqScreenshotJob&) override { mKernel.prepareTile(); }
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
    // This and the two methods below look the texture manager up at each call and skip their
    // texture work when there is none. renderScreenshot refuses to start the loop without one, so
    // the pushed context and its pop stay paired.
    void pushTextureContext(int width, int height) override {
        if (kx::TextureManager* textures = kx::kxGLRenderer::GetTextureManager())
            textures->pushContext(Wm4::Vector2<int>(width, height));
    }
    void setTextureContextSize(int width, int height) override {
        if (kx::TextureManager* textures = kx::kxGLRenderer::GetTextureManager())
            textures->setCurrentContextSize(Wm4::Vector2<int>(width, height));
    }
    // The tiles' render targets go, and what the tiles freed goes back to the system before the final
    // images are read from their buffers.
    void popTextureContext() override {
        if (kx::TextureManager* textures = kx::kxGLRenderer::GetTextureManager()) textures->popContext(true);
        releaseFreeHeapMemory();
    }
    void statisticsFigures(ScreenshotTileFigures& figures, const zq::ScreenshotStateBuffer& states,
                           bool total) override;

private:
    tqRendererKernel& mKernel;
    ScreenshotTileContext& mTile;
};

// Reads the same counter from both statistics through a pointer to member. With renderedCount at
// 40 for the instances and 12 for the geometries, the pair is 40 and 12.
ScreenshotStatePairs statePairs(const zq::ScreenshotStateBuffer::Statistics& instances,
                                const zq::ScreenshotStateBuffer::Statistics& geometries,
                                uint32_t zq::ScreenshotStateBuffer::Statistics::*counter) {
    ScreenshotStatePairs pair;
    pair.instances = instances.*counter;
    pair.geometries = geometries.*counter;
    return pair;
}

// Fills one row of the statistics from three sources: the state buffer passed in, the geometry
// manager and the loading client's retriever. The state figures belong to the given buffer, a
// tile's or the accumulated one, while the GPU and cache figures describe the moment of the call.
void KernelTileSteps::statisticsFigures(ScreenshotTileFigures& figures,
                                        const zq::ScreenshotStateBuffer& states, bool total) {
    using Statistics = zq::ScreenshotStateBuffer::Statistics;
    Statistics instances, geometries;
    states.getStatistics(instances, &geometries, mKernel.getGeometricDbCache());
    figures.inFinalIdBuffer = statePairs(instances, geometries, &Statistics::inFinalIdBufferCount);
    figures.atEnd = statePairs(instances, geometries, &Statistics::visibleInUpdateCount);
    figures.rasterized = statePairs(instances, geometries, &Statistics::renderedCount);
    figures.once = statePairs(instances, geometries, &Statistics::visibleCount);
    zq::zqGeometryManager& geometry = *mKernel.getGeometryManager();
    // Frames, drawn instances, loads, unloads and transform updates are gathered for a single tile
    // only. For the total row these fields are left as the caller passed them, so any sum over the
    // tiles has to be made by the caller.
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
    figures.gpuBytes = resources.vertexBufferBytes + resources.indexBufferBytes;
    figures.gpuGeometries = resources.sourceModelCount;
    // The client returns settings and statistics in one call; the settings are not used here.
    // Without a client, the cache and read figures come from a newly constructed statistics
    // object.
    zqLoader::GeometricDataRetrieverSettings settings;
    zqLoader::GeometricDataRetrieverStats retriever;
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

// The catalog's downscaling program for the flags (vectorization data comes with ids); null (CRITICAL)
// when the shader manager has not built it.
const kx::kxShader* downscalingShader(bool withIds, bool withVectorizationData) {
    // Vectorisation data implies identifiers, so withIds false with withVectorizationData true
    // still asks for the program that has both.
    const char* name =
        ScreenshotDownscaler::programName(withIds || withVectorizationData, withVectorizationData);
    kx::kxShaderMgr* shaders = kx::kxGLRenderer::GetShaderManager();
    const kx::kxShader* shader = shaders != nullptr ? shaders->get(name) : nullptr;
    // Program 0 is OpenGL's "no program", so a shader object that exists without a linked program
    // is treated like a missing one.
    if (shader == nullptr || shader->getProgramId() == 0) {
        KX_LOG_CRITICAL(nullptr) << "Missing shader " << name;
        return nullptr;
    }
    return shader;
}

// Keeps the tile context of a screenshot alive while it runs; a failed screenshot leaves it to the
// next one (or the kernel's release), as the passes may still look at it.
struct TileContextGuard {
    // A reference to the kernel's own pointer, so the guard resets whatever that holds at scope
    // exit, including a context assigned after the guard was made. Returns taken before the tile
    // loop leave keep false and drop the context; only a loop that ran and failed sets it.
    std::unique_ptr<ScreenshotTileContext>& slot;
    bool keep = false;
    ~TileContextGuard() {
        if (!keep) slot.reset();
    }
};

}  // namespace

// --- the screenshot --------------------------------------------------------------------------

bool tqRendererKernel::setScreenshotBudgets(uint64_t maxMemoryMB, uint64_t maxDiskCacheBytes,
                                            const kx::kxCamera& camera, uint32_t width, uint32_t height,
                                            uint32_t supersampling, bool withAlpha, bool withIds) {
    // Dereferenced without a test: the caller has already refused a null database. The geometry
    // and feature formats and withVectorizationData must also be set by now, as the estimates
    // below depend on them.
    const zq::zqGeometricDbCache& cache = *geometricDbCache;
    const uint64_t instances = cache.isValid() ? cache.getInstanceCount() : 0;
    // One geometry larger than the graphics budget would be loaded whatever the budget says.
    uint64_t largest = 0, buildBytes = 0;
    // Source model ids run from 1 up to and including the maximum. Models of 10, 50 and 20 MB give
    // a largest of 50 MB and a build size of 80 MB; an invalid database leaves both at 0.
    for (uint32_t model = 1; cache.isValid() && model <= cache.getMaxSourceModelId(); ++model) {
        const zq::zqGeometricDbCache::SourceModelRecord record = cache.getSourceModel(model);
        const uint64_t bytes = zqLoader::estimateSourceModelGpuBytes(geometryManager->getGeometryFormat(),
                                                                     geometryManager->getFeatureFormat(),
                                                                     record.vertexCount, record.indexCount);
        largest = std::max(largest, bytes);
        buildBytes += bytes;
    }
    // The tiles' render size, as the tile context will split the picture.
    zq::zqScreenshotFrustumSplitter splitter;
    // Needed only as an output argument. This splitter is a throwaway that supplies the largest
    // tile size; the camera's near and far have not been fitted yet at this point.
    float aspect = 0.0f;
    if (!splitter.createJobs(int32_t(width), int32_t(height),
                             zq::zqScreenshotFrustumSplitter::SSAA(supersampling), camera, false,
                             kx::kxCamera::CFP_VERTICAL, aspect))
        return false;
    // What the retriever's memory cache holds is budgeted anew, not used; nor is what the heap holds
    // freed, which the shot reuses.
    zqLoader::GeometricDataRetrieverSettings current;
    zqLoader::GeometricDataRetrieverStats held;
    loaderClient->getDataRetrieverSettingsUnsafe(current, held);
    // Has to come before the memory reading below, otherwise freed heap pages would count as used
    // and shrink the budget.
    releaseFreeHeapMemory();
    const uint64_t usedMB =
        screenshotUsedMemoryMB(kx::kxSystemUtils::GetUsedRamQuantityInBytes(0), held.memorySourceModelBytes);
    ScreenshotOverhead overhead;
    // The shift turns bytes into whole megabytes, rounding down: 1,500,000 bytes become 1, and
    // anything under 1,048,576 becomes 0.
    overhead.instancesMB = zq::zqGeometryManager::estimateInstanceMemoryUsage(instances) >> 20;
    overhead.sceneMB =
        loaderClient->estimateDMUMemoryUsage(occlusionManager->getVisibilityInfos().items.size()) >> 20;
    // The clamp comes before the unsigned conversion, where a size of -1 would turn into
    // 4294967295 pixels.
    overhead.renderWidth = uint32_t(std::max(0, splitter.getMaxTileWidth()));
    overhead.renderHeight = uint32_t(std::max(0, splitter.getMaxTileHeight()));
    overhead.finalBytes = screenshotFinalBytes(width, height, withAlpha, withIds, withVectorizationData);
    overhead.withVectorizationData = withVectorizationData;
    overhead.buildGpuBytes = buildBytes;
    // The estimate is made for the thread count in force now, with a per-thread share that depends
    // on the largest geometry. Threads added after this call are not covered by the budget.
    overhead.loadingThreads = uint64_t(resourceController->getLoadingThreadCount());
    overhead.perThreadMB = loadingThreadMemoryMB(largest);
    const uint64_t estimate = estimateScreenshotMemoryMB(overhead);
    const uint64_t loaderShare = screenshotLoaderShareMB(buildBytes);
    const ScreenshotMemoryBudget budget = computeScreenshotMemoryBudget(maxMemoryMB, usedMB, estimate);
    // Logged before the refusal test, so the figures are in the log for a refused screenshot too.
    KX_LOG_INFO(nullptr) << formatScreenshotMemoryBudget(budget);
    if (!keepsScreenshotMemoryLimit(maxMemoryMB, leastScreenshotMemoryMB(usedMB, estimate, loaderShare))) {
        KX_LOG_CRITICAL(nullptr) << formatScreenshotMemoryRefusal(maxMemoryMB, usedMB, estimate, loaderShare);
        return false;
    }
    // Starts from a new settings object, not from the one read above, so no value set for an
    // earlier screenshot carries over.
    zqLoader::GeometricDataRetrieverSettings settings;
    settings.maxDiskSize = maxDiskCacheBytes;
    // The budget counts in megabytes and the loader in bytes: 512 becomes 536,870,912. The
    // graphics budget below is converted the same way.
    settings.maxMemorySize = budget.cache << 20;
    loaderClient->setDataRetrieverSettings(settings);
    loaderClient->setLoadingParameters(UINT64_MAX, budget.graphics << 20, 0.0f, 0.5f, 0);
    resourceController->setMaxFinalizeRequestDurationPerFrame(2000);
    // A geometry exactly as large as the budget passes. With 256 MB of graphics budget,
    // 268,435,456 bytes, a geometry of 300,000,000 bytes is refused. The loader has its new
    // settings by then; the next screenshot that gets this far replaces them.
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

// Each preparation step can end the call with false, and the images are handed only to the tile
// loop, so an early return leaves them alone. The camera is different: once the budgets are
// accepted its near and far may be changed, even if a later step fails. Callers that need their
// camera intact pass a copy, as the short form does.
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
    if (width == 0 || height == 0) {
        KX_LOG_CRITICAL(nullptr) << "Screenshot of " << width << " x " << height << " refused";
        return false;
    }
    // Tested before the value is converted to the splitter's SSAA type in setScreenshotBudgets and
    // before the tile context gets it.
    if (supersampling < 1 || supersampling > kMaxSupersampling) {
        KX_LOG_CRITICAL(nullptr) << "Screenshot supersampling " << supersampling
                                 << " refused: the tiles take 1 to " << kMaxSupersampling;
        return false;
    }
    // 2. Vectorisation mode and the formats it takes.
    withVectorizationData = vectorizationImage != nullptr;
    // Both formats are set ahead of the budgets because the GPU size of every source model is
    // estimated from them.
    geometryManager->setGeometryFormat(withVectorizationData ? 3 : 2);
    // Vectorisation takes precedence over the edge mode: edge mode 2 gives 1 on its own but 2 with
    // vectorisation, and edge modes 0 and 1 without it give 0.
    geometryManager->setFeatureFormat(withVectorizationData ? 2 : (edgeDetectMode == 2 ? 1 : 0));
    // 3, 4. Budgets, retriever settings, loading parameters, the final images counted.
    const bool withIds =
        idImage != nullptr || withVectorizationData || kx::kxLog::IsInstanceEnabled(kx::kxLogTrace);
    // withIds may be true without an identifier image, through vectorisation or trace logging. The
    // same value goes to the budget, the shader choice and the tile context, so that the buffers
    // counted match the buffers created.
    if (!setScreenshotBudgets(maxMemoryMB, maxDiskCacheBytes, camera, width, height, supersampling, withAlpha,
                              withIds))
        return false;
    // 5. Near and far fitted to the visible visiblers.
    applyCamera(camera, nearDistance);
    // 6, 7. A new tile context: the tile jobs, the state buffer, the final buffers.
    const kx::kxShader* downscaling = downscalingShader(withIds, withVectorizationData);
    if (downscaling == nullptr) return false;
    // Placed before the context is assigned so that every return from here on passes through it.
    // Earlier returns leave a context kept from a failed screenshot in place.
    TileContextGuard guard{tileContext};
    // The new context is constructed before reset destroys the old one, so after a failed
    // screenshot both exist for a moment.
    tileContext.reset(new ScreenshotTileContext(this, geometricDbCache, camera, width, height, supersampling,
                                                withAlpha, withIds, withVectorizationData, swapFolder,
                                                16777216, downscaling->getProgramId()));
    // A constructor has no return value, so a failure while setting up the context shows only in
    // its error flag.
    if (tileContext->hasError()) return false;
    // 8. The pipeline: background, G-buffer layout, edges, lighting.
    if (!pipelineConfiguration->ensurePipeline(withVectorizationData, edgeDetectMode == 2)) return false;
    // The placements, cut planes and scene frame as they stand.
    if (!updateScene(progress)) return false;
    // The pipeline outlives a screenshot, so background, outlines and shading are set anew each
    // time, and only after ensurePipeline has made sure there is a pipeline.
    pipelineConfiguration->setBackground(useChecker, background);
    // The width is in rendered pixels, before downscaling: supersampling 4 with a factor of 1.5
    // gives 6, which is 1.5 pixels in the final image.
    pipelineConfiguration->setOutlineMode(int(edgeDetectMode), float(supersampling) * edgeWidthFactor);
    pipelineConfiguration->setShadingMode(flatShading ? 2 : 1);
    // 9. Loading policy 1: only what the tiles force to load.
    loaderClient->setLoadingPolicy(1);
    // 10. The texture manager.
    if (kx::kxGLRenderer::GetTextureManager() == nullptr) return false;
    // 11 - 14 and the tiles: the loop.
    zq::ScreenshotStateBuffer tileStates;
    // Stays null when the caller wants no accumulated states. Otherwise the per-tile buffer takes
    // the size of the tile context's own buffer, while the accumulated one must arrive already
    // sized by the caller.
    zq::ScreenshotStateBuffer* perTile = nullptr;
    if (accumulatedStates != nullptr) {
        if (!tileStates.resize(tileContext->getStateBuffer().getSize())) return false;
        perTile = &tileStates;
    }
    KernelTileSteps steps(*this, *tileContext);
    ScreenshotImages images;
    images.color = &colorImage;
    images.id = idImage;
    images.vectorization = vectorizationImage;
    images.depth = depthImage;
    const bool done = runScreenshotTiles(steps, progress, perTile, accumulatedStates, images);
    // This and the test flags below are restored whether or not the loop succeeded. The returns
    // above need no such step, as no tile step has run by then.
    pipelineConfiguration->setScreenshotStep(NO_STEP);
    // Finish: the tests of both layers again for the next shot, the context gone.
    occlusionManager->setTestFlags(zqLoader::VisibilityTestFlags::FromBooleans(true, true));
    guard.keep = !done;
    return done;
}

// The convenience form: the caller's camera is const, so the full form gets a copy whose near and
// far it may change.
bool tqRendererKernel::renderScreenshot(const kx::kxCamera& camera, int width, int height, int supersampling,
                                        kx::kxProgressNotifierBase& progress,
                                        const ScreenshotImages& images) {
    // The sizes are signed here and must be checked before the casts below, where a negative one
    // would become a huge unsigned number. A missing engine or colour image returns false without
    // a log line.
    if (!engine || images.color == nullptr || width <= 0 || height <= 0 || supersampling <= 0) {
        if (width <= 0 || height <= 0 || supersampling <= 0)
            KX_LOG_CRITICAL(nullptr) << "Screenshot of " << width << " x " << height << " at supersampling "
                                     << supersampling << " refused";
        return false;
    }
    kx::kxCamera shot;
    kx::kxRttiInterface* target = &shot;
    camera.Clone(target);
    std::unique_ptr<zq::ScreenshotStateBuffer> accumulated(new zq::ScreenshotStateBuffer());
    // One entry per geometry id from 0 to the maximum: a maximum of 99 gives 100 entries. Without
    // a state table, or with a negative maximum, one entry remains.
    if (!accumulated->resize(visualStateTable ? uint32_t(std::max(0, visualStateTable->getMaxGeomId())) + 1
                                              : 1))
        return false;
    // With an error code the lookup of the temporary folder reports a failure through it and
    // returns an empty path, where the other overload would throw.
    std::error_code error;
    const std::string swapFolder = std::filesystem::temp_directory_path(error).string();
    // The outline width is divided by the supersampling because the full form multiplies by it. A
    // width of 3 at supersampling 4 is passed as 0.75 and drawn 3 rendered pixels wide.
    const bool done = renderScreenshot(
        shot, uint32_t(width), uint32_t(height), uint32_t(supersampling), useCheckerBackground,
        backgroundColor, false, shadingMode == 2, uint32_t(outlineMode), swapFolder, kDefaultMemoryLimitMB, 0,
        *images.color, images.id, images.vectorization, images.depth, progress, accumulated.get(),
        minNearDistance, outlineWidth / float(supersampling));
    // Replaced only on success, so after a failure getLastScreenshotStates still gives the
    // previous screenshot's states. A pointer obtained from it earlier is invalid once a new
    // screenshot succeeds.
    if (done) lastStates = std::move(accumulated);
    return done;
}

}  // namespace solvers
}  // namespace tq

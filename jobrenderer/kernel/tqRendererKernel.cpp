#include "jobrenderer/kernel/tqRendererKernel.h"

#include <chrono>
#include <thread>

#include "jobrenderer/kernel/SceneGraphAnalyzer.h"
#include "jobrenderer/kernel/ScreenshotCamera.h"
#include "jobrenderer/kernel/ScreenshotOcclusion.h"
#include "jobrenderer/kernel/ScreenshotPipeline.h"
#include "jobrenderer/kernel/ScreenshotTileContext.h"
#include "jobrenderer/materials/MaterialManager.h"
#include "jobrenderer/resources/GLRendererResources.h"
#include "kxSceneGraph/kxCamera.h"
#include "kxSceneGraph/kxCutPlaneManager.h"
#include "kxSceneGraph/kxIndexBuffer.h"
#include "kxSceneGraph/kxLight.h"
#include "kxSceneGraph/kxResourceController.h"
#include "kxSceneGraph/kxVertexBuffer.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxMemoryAndCpuWatcher.h"
#include "rendering/kxCoreResourceRequestClient.h"
#include "rendering/kxGLRenderer.h"
#include "rendering/kxOpenGLEngine.h"
#include "rendering/shaders/kxShaderMgr.h"
#include "rendering/textures/kxTextureManager.h"
#include "skimwaveCore/zqGeometricDbCache.h"
#include "skimwaveCore/zqVisiblerManager.h"
#include "streaming/cache/zqDMUInfo.h"
#include "streaming/geometry/zqGeometryManager.h"
#include "streaming/geometry/zqVisualStateTable.h"
#include "streaming/geometry/zqVisualStateUpdater.h"
#include "streaming/loader/zqLowDefModelBuilder.h"
#include "streaming/loader/zqResourceRequestClient.h"

namespace tq {
namespace solvers {

// --- construction and release ----------------------------------------------------------------

tqRendererKernel::tqRendererKernel(MaterialManager* materials) : materialManager(materials) {}

tqRendererKernel::~tqRendererKernel() {
    releaseResources(nullptr, nullptr);
    tileContext.reset();
    rootScene = nullptr;
    modelRoot = nullptr;
    cameraNode = nullptr;
}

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
    camera->setPerspective(27.0f, 16.0f / 9.0f, 1.0f, 2.0f);
    cameraNode = new kx::kxCameraNode(camera);
    rootScene->AttachChild(cameraNode.get());
    engine->setScene(rootScene.get());
    engine->setCameraNode(cameraNode.get());
    // The engine's camera axes: direction Y, up Z, right X (the builds' Z-up frame).
    camera->setFrame(camera->getLocation(), Wm4::Vector3<float>(0.0f, 1.0f, 0.0f),
                     Wm4::Vector3<float>(0.0f, 0.0f, 1.0f));
    cameraNode->UpdateWorldData();
}

bool tqRendererKernel::initialize(const zq::zqDMUInfo& dmu, const zq::zqGeometricDbCache& cache,
                                  const kx::kxCancelInterfaceReadOnly& cancel) {
    releaseResources(nullptr, nullptr);
    if (materialManager == nullptr) {
        KX_LOG_CRITICAL(nullptr) << "The renderer kernel has no material manager";
        return false;
    }
    const std::string catalogs = kx::kxDirUtils::JoinPath(getResourcesFolder(), "shaders_catalog");
    std::vector<std::string> catalogPaths;
    for (const std::string& name : getShaderCatalogNames()) {
        catalogPaths.push_back(kx::kxDirUtils::JoinPath(catalogs, name));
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
    engine->setNbDrawAfterLastChange(0);
    // 3. Visual state table, its updater, the geometry manager drawing each source model once a frame.
    visualStateTable.reset(new zq::zqVisualStateTable(*engine));
    engine->installController(visualStateTable.get());
    visualStateUpdater.reset(new zq::VisualStateUpdater(*visualStateTable));
    geometryManager.reset(new zq::zqGeometryManager(*visualStateTable, 0));
    geometryManager->setDrawSourceModelOnlyOnce(true);
    engine->installController(geometryManager.get());
    visualStateTable->initializeVisualStateTable(cache.isValid() ? int(cache.getMaxGeometryId()) : 0);
    // 4. Visiblers, materials, and buffers that keep no CPU copy once on the GPU.
    visiblerManager.reset(new zq::VisiblerManager());
    materialManager->attachToEngine(engine.get());
    kx::kxDynamicLoadingResource::SetLoadPolicy(
        kx::kxVertexBuffer::kResourceType | kx::kxIndexBuffer::kResourceType, true);
    // 5. Scene, camera, a small viewport until the first tile; the kernel a controller of its own.
    createSceneAndCamera();
    // The cut planes are placed at every engine update, before the geometry manager gathers them.
    cutPlaneManager.reset(new kx::kxCutPlaneManager());
    cutPlaneManager->setControllerValue(kx::kxGenericControllerInterface::kDefaultControllerValue - 1);
    engine->installController(cutPlaneManager.get());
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
    zq::zqLowDefModelBuilder builder(cache, dmu.getBuildProperties());
    if (!builder.buildLowDefGemetricModelUtf8(lowDefPath, lowDef, geometryManager->getGeometryFormat(),
                                              cancel)) {
        KX_LOG_CRITICAL(nullptr) << "Fail to build low def model " << builder.getLastError();
        return false;
    }
    // 8. The build to the geometry and occlusion managers.
    if (!geometryManager->setDMU(cache, dmu, lowDef) || !occlusionManager->setDMU(dmu)) return false;
    placementStamp = cache.getTransformStamp();
    // 9. The loading client: policy 1, no dynamic low-definition model, the retriever's defaults.
    loaderClient.reset(new zqLoader::ResourceRequestClient(geometryManager.get(), visiblerManager.get(),
                                                           occlusionManager.get(), nullptr, false));
    loaderClient->setLoadingPolicy(1);
    loaderClient->setLoadDynamicLowDef(false);
    visualStateTable->setResourceRequestClient(loaderClient.get());
    zqLoader::GeometricDataRetrieverSettings settings;
    settings.maxDiskSize = 16777216;
    settings.maxMemorySize = 16777216;
    loaderClient->setDMU(dmu, settings, &cache);
    // 10. The request engine on the loading client and the GPU request client.
    gpuRequestClient.reset(new kx::kxCoreResourceRequestClient(false));
    engine->installController(resourceController.get());
    if (!resourceController->startProcessing({loaderClient.get(), gpuRequestClient.get()})) {
        KX_LOG_CRITICAL(nullptr) << "Fail to start the request engine";
        return false;
    }
    // 11. The analyser and the pipeline.
    analyzer.reset(new SceneGraphAnalyzer(visiblerManager.get()));
    if (!analyzer->setDMU(dmu)) return false;
    pipelineConfiguration.reset(new ScreenshotPipelineConfiguration(this));
    return true;
}

void tqRendererKernel::releaseResources() { releaseResources(nullptr, nullptr); }

void tqRendererKernel::releaseResources(kx::MemoryAndCpuWatcher* watcher,
                                        zqLoader::GeometricDataRetrieverStats* statistics) {
    if (statistics != nullptr) *statistics = zqLoader::GeometricDataRetrieverStats();
    releaseScene();
    // The tile context's passes and buffers before the engine that owns their GL objects.
    tileContext.reset();
    geometricDbCache = nullptr;
    if (engine) {
        if (geometryManager) engine->removeController(geometryManager.get());
        if (visualStateTable) engine->removeController(visualStateTable.get());
        if (materialManager != nullptr) materialManager->detachFromEngine(engine.get());
        engine->removeController(this);
    }
    analyzer.reset();
    if (resourceController) {
        resourceController->pause();
        if (engine) engine->removeController(resourceController.get());
        if (statistics != nullptr && loaderClient) {
            zqLoader::GeometricDataRetrieverSettings settings;
            loaderClient->getDataRetrieverSettingsUnsafe(settings, *statistics);
        }
        resourceController->endProcessing();
        resourceController.reset();
    }
    if (watcher != nullptr) watcher->stampReference("Ressource controler destroyed");
    if (visualStateTable) visualStateTable->setResourceRequestClient(nullptr);
    loaderClient.reset();
    gpuRequestClient.reset();
    if (engine && engine->getPipeline() != nullptr) engine->setPipeline(nullptr);
    pipelineConfiguration.reset();
    if (engine && occlusionManager) engine->removeController(occlusionManager.get());
    occlusionManager.reset();
    if (engine) {
        engine->setScene(nullptr);
        engine->setCameraNode(nullptr);
    }
    geometryManager.reset();
    if (watcher != nullptr) watcher->stampReference("Geometry manager destroyed & GPU cache cleared");
    visiblerManager.reset();
    visualStateUpdater.reset();
    visualStateTable.reset();
    if (renderer != nullptr) renderer->finalizeHardwareRenderer();
    renderer = nullptr;
    engine.reset();
}

// --- engine controller -----------------------------------------------------------------------

void tqRendererKernel::updateController(void* /*renderingContext*/) {}

void tqRendererKernel::clearController() {
    if (engine) engine->clearVisibleSetProducers(true);
    if (resourceController) resourceController->clearController();
    if (!engine) return;
    if (kx::kxCameraNode* node = engine->getCameraNode()) {
        node->markChanged();
        const uint16_t changes = node->getChangeFlags();
        for (kx::kxSpatial* parent = node->GetParent(); parent != nullptr; parent = parent->GetParent())
            parent->raiseChangeFlags(changes);
    }
    engine->getStatCollector()->outOfDate = true;
}

void tqRendererKernel::waitEngineUpdate() {
    if (!engine) return;
    engine->updateEngine();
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

bool tqRendererKernel::loadVisiblers(const std::string& path, bool compressed) {
    if (!visiblerManager) return false;
    std::string error;
    if (!visiblerManager->loadVisiblersUtf8(path, compressed, &error)) {
        KX_LOG_CRITICAL(nullptr) << "Fail to load the visiblers " << path << ": " << error;
        return false;
    }
    return true;
}

std::string tqRendererKernel::getDebugFilePath(const std::string& name) const {
    if (debugOptions.dumpFolder.empty()) return std::string();
    const uint64_t stamp = engine ? uint64_t(engine->getCurrentStamp()) : 0;
    return kx::kxDirUtils::JoinPath(debugOptions.dumpFolder, std::to_string(stamp) + "_" + name);
}

std::string tqRendererKernel::makeDebugDumpPath(const std::string& name) {
    const uint64_t stamp = engine ? uint64_t(engine->generateStamp()) : 0;
    return tq::solvers::makeDebugDumpPath(debugOptions.dumpFolder, stamp, name);
}

}  // namespace solvers
}  // namespace tq

#include "jobrenderer/kernel/tqRendererKernel.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <utility>

#include "jobrenderer/kernel/SceneGraphAnalyzer.h"
#include "jobrenderer/kernel/ScreenshotCamera.h"
#include "jobrenderer/kernel/ScreenshotDownscaler.h"
#include "jobrenderer/kernel/ScreenshotOcclusion.h"
#include "jobrenderer/kernel/ScreenshotPipeline.h"
#include "jobrenderer/kernel/ScreenshotTileReadBack.h"
#include "jobrenderer/materials/MaterialManager.h"
#include "jobrenderer/passes/BlendPass.h"
#include "jobrenderer/passes/SolverBlinnPhongPass.h"
#include "jobrenderer/resources/GLRendererResources.h"
#include "kxCommonAddOns/kxBBox.h"
#include "kxSceneGraph/kxCamera.h"
#include "kxSceneGraph/kxCutPlaneManager.h"
#include "kxSceneGraph/kxLight.h"
#include "kxSceneGraph/kxResourceController.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxResources.h"
#include "rendering/gpu/kxGPUMaterialManager.h"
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
#include "streaming/loader/zqGeometryFormat.h"
#include "streaming/loader/zqLowDefModelBuilder.h"
#include "streaming/loader/zqResourceRequestClient.h"
#include "streaming/passes/zqFillGBufferHighDefPass.h"
#include "streaming/passes/zqScreenshotFrustumSplitter.h"
#include "streaming/passes/zqScreenshotStateBuffer.h"
#include "streaming/passes/zqUnpackIDPass.h"

namespace tq {
namespace solvers {

namespace {

GLuint compileStage(GLenum stage, const std::string& resource, const std::vector<std::string>& defines) {
    std::string text;
    if (!kx::rc::GetResource("#/" + resource, text)) {
        KX_LOG_CRITICAL(nullptr) << "Missing shader resource #/" << resource;
        return 0;
    }
    const size_t firstLine = text.find('\n') + 1;
    std::string header;
    for (const std::string& define : defines) header += "#define " + define + "\n";
    const std::string source = text.substr(0, firstLine) + header + text.substr(firstLine);
    const GLuint shader = glCreateShader(stage);
    const char* pointer = source.c_str();
    glShaderSource(shader, 1, &pointer, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[2048] = {};
        glGetShaderInfoLog(shader, sizeof log - 1, nullptr, log);
        KX_LOG_CRITICAL(nullptr) << "Fail to compile #/" << resource << ": " << log;
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

// The downscaling program with its three outputs at their draw buffers; 0 (CRITICAL) on failure.
GLuint buildDownscalingProgram(bool withIds, bool withVectorizationData) {
    std::vector<std::string> defines;
    if (withIds) defines.push_back("WITH_ID_TEXTURE");
    if (withVectorizationData) defines.push_back("FOR_VECTORIZATION");
    const GLuint vertex =
        compileStage(GL_VERTEX_SHADER, "PassThrough/PassThroughPositionTexCoord.vert", defines);
    const GLuint fragment = compileStage(GL_FRAGMENT_SHADER, "Solver/slvDownscaling.frag", defines);
    GLuint program = 0;
    if (vertex != 0 && fragment != 0) {
        program = glCreateProgram();
        glAttachShader(program, vertex);
        glAttachShader(program, fragment);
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
    if (vertex != 0) glDeleteShader(vertex);
    if (fragment != 0) glDeleteShader(fragment);
    return program;
}

}  // namespace

// The downscaling programs, built at first use.
struct KernelPrograms {
    ~KernelPrograms() {
        for (GLuint& program : downscaling) {
            if (program != 0) glDeleteProgram(program);
        }
    }
    GLuint downscalingProgram(bool withIds) {
        GLuint& program = downscaling[withIds ? 1 : 0];
        if (program == 0) program = buildDownscalingProgram(withIds, false);
        return program;
    }
    GLuint downscaling[2] = {0, 0};
};

namespace {

GLuint boundTexture(kx::FrameBufferObject* fbo) {
    if (fbo == nullptr) return 0;
    const kx::TextureReference texture = fbo->getBoundTexture(0);
    return texture.isValid() ? texture.getTextureId() : 0;
}

// The tile steps of one screenshot over the kernel's engine and pipeline.
class KernelTileSteps : public ScreenshotTileSteps {
public:
    KernelTileSteps(tqRendererKernel& kernel, zq::zqScreenshotFrustumSplitter& splitter,
                    ScreenshotTileReadBack& readBack, GLuint program, int64_t noProgressLimitMs)
        : mKernel(kernel),
          mEngine(*kernel.getEngine()),
          mPipeline(*kernel.getPipelineConfiguration()),
          mTile(*kernel.getTileContext()),
          mSplitter(splitter),
          mReadBack(readBack),
          mProgram(program),
          mNoProgressLimitMs(noProgressLimitMs) {
        const std::shared_ptr<const std::vector<kxBBox>> visiblers =
            kernel.getVisiblerManager()->getCurrentVisiblers();
        mWithVisiblers = visiblers && !visiblers->empty();
    }

    size_t jobCount() const override { return mSplitter.getJobsCount(); }
    const zq::zqScreenshotJob* nextJob() override { return mJob = mSplitter.nextJob(); }

    void prepareTile(const zq::zqScreenshotJob& job) override {
        mTile.job = &job;
        mTile.tileStamp = mEngine.generateStamp();
        mTile.states.clearStates();
        mTile.visibility.clear();
        mTile.tileStep = NO_STEP;
        mTile.occlusionResults = 0;
        const kx::kxCamera& camera = mSplitter.getCamera();
        mTile.tileCamera.setFrame(camera.getLocation(), camera.getViewDirection(), camera.getUpVector());
        const float frustum[6] = {job.rMin, job.rMax, job.uMin, job.uMax, job.dMin, job.dMax};
        mTile.tileCamera.setFrustum(frustum, camera.isPerspective());
        kx::kxRttiInterface* engineCamera = mKernel.getCameraNode()->getCamera();
        mTile.tileCamera.Clone(engineCamera);
        mEngine.resizeContext(Wm4::Vector2<int>(job.renderWidth, job.renderHeight));
        mEngine.setViewport(Wm4::Vector2<int>(0, 0), Wm4::Vector2<int>(job.renderWidth, job.renderHeight));
        mKernel.getGeometryManager()->resetDrawSourceModelOnlyOnceFlags();
        zqLoader::Visibility candidates;
        if (mWithVisiblers) mKernel.getSceneGraphAnalyzer()->cullTile(mTile.tileCamera, mEngine, candidates);
        mKernel.getOcclusionManager()->setRequestedVisibility(candidates);
    }

    bool runScreenshotStep(int step, kx::kxProgressNotifierBase& progress) override {
        if (kx::kxGLRenderer::GetTextureManager() == nullptr) return false;
        mEngine.requestRedraw();
        mTile.tileStep = uint8_t(step);
        mPipeline.setScreenshotStep(uint8_t(step));
        switch (step) {
            case OPAQUE_LD_OCCLUDER_STEP:
            case GHOST_LD_OCCLUDER_STEP:
            case FINAL_BLEND_STEP:
                mEngine.updateEngine();
                break;
            case OPAQUE_GEOMETRY_STEP:
            case GHOST_GEOMETRY_STEP:
                if (!runGeometryStep(step == GHOST_GEOMETRY_STEP, progress)) return false;
                break;
            case OPAQUE_LIGHTING_STEP:
            case GHOST_LIGHTING_STEP:
                mEngine.updateEngine();
                if (!keepLightingTextures(step == GHOST_LIGHTING_STEP)) return false;
                break;
            default:
                break;
        }
        return !mTile.hasError;
    }

    void accumulateStates(zq::ScreenshotStateBuffer& tileStates) override {
        mTile.states.accumulate(tileStates);
    }

    bool readBackTile(zq::ScreenshotStateBuffer* finalIdState) override {
        if (mJob == nullptr || mPipeline.getBlendPasses().empty()) return false;
        ScreenshotDownscaleInputs inputs;
        inputs.color = boundTexture(mPipeline.getBlendPasses().front()->getFBO());
        inputs.ids = boundTexture(mPipeline.getUnpackPass()->getFBO());
        return mReadBack.readBackTile(*mJob, mProgram, inputs, finalIdState);
    }

    bool getFinalBuffer(kx::kxPointer<kx::kxImage>& image, ScreenshotBufferKind kind) override {
        return mReadBack.finalBuffers().getFinalBuffer(image, kind);
    }
    bool hasError() const override { return mReadBack.hasError() || mTile.hasError; }

    void pushTextureContext(int width, int height) override {
        kx::kxGLRenderer::GetTextureManager()->pushContext(Wm4::Vector2<int>(width, height));
    }
    void setTextureContextSize(int width, int height) override {
        kx::kxGLRenderer::GetTextureManager()->setCurrentContextSize(Wm4::Vector2<int>(width, height));
    }
    void popTextureContext() override { kx::kxGLRenderer::GetTextureManager()->popContext(true); }

private:
    // Without visiblers: every instance of the layer that is not hidden.
    void markLayerVisible(bool ghost) {
        zq::zqVisualStateTable& table = *mKernel.getVisualStateTable();
        mTile.states.beginVisibilityUpdate();
        for (uint32_t id = 1; id < mTile.states.getSize(); ++id) {
            const uint8_t state = table.getState(int(id));
            if ((state & 1) != 0 || ((state & 4) != 0) != ghost) continue;
            bool needed = false;
            mTile.states.setInstanceVisible(int32_t(id), needed);
        }
    }

    bool runGeometryStep(bool ghost, kx::kxProgressNotifierBase& progress) {
        OcclusionManager& occlusion = *mKernel.getOcclusionManager();
        occlusion.setTestFlags(zqLoader::VisibilityTestFlags::FromBooleans(!ghost, ghost));
        // Each layer draws every source model once.
        mKernel.getGeometryManager()->resetDrawSourceModelOnlyOnceFlags();
        if (!mWithVisiblers) markLayerVisible(ghost);
        mTile.occlusionResults = 0;
        // Each layer's tests start from the whole candidate set.
        mTile.visibility.clear();
        uint64_t frames = 0;
        const zq::ScreenshotStateBuffer& states = mTile.states;
        ScreenshotWaitProbe probe;
        probe.update = [&] {
            mEngine.requestRedraw();
            const bool updated = mEngine.updateEngine();
            occlusion.updateController(nullptr);
            ++frames;
            return updated && !mTile.hasError &&
                   states.getRasterizationStatus() != zq::ScreenshotStateBuffer::RS_Error;
        };
        probe.done = [&] {
            return frames != 0 && (occlusion.isRequestedVisibilityEmpty() || mTile.occlusionResults != 0) &&
                   states.getRasterizationStatus() == zq::ScreenshotStateBuffer::RS_Complete;
        };
        probe.progressMark = [&] {
            double ratio = 0;
            states.getRasterizationStatus(ratio);
            // Occlusion results come every frame: only a first one or a changed visibility counts.
            return (uint64_t(ratio * 1e9) << 20) ^ (uint64_t(mTile.visibility.items.size()) << 1) ^
                   uint64_t(mTile.occlusionResults != 0);
        };
        const bool done =
            waitForScreenshotStep("ScreenshotConfFillGBuffer", probe, progress, mNoProgressLimitMs);
        if (!done &&
            (mTile.hasError || states.getRasterizationStatus() == zq::ScreenshotStateBuffer::RS_Error)) {
            KX_LOG_CRITICAL(nullptr) << "An error occurred during geometric rasterization, aborting";
        }
        return done;
    }

    kx::TextureDescriptor lightingDescriptor(unsigned internal, unsigned external, unsigned type) const {
        kx::TextureDescriptor d;
        d.mode = kx::TM_Dynamic;
        d.width = mJob->renderWidth;
        d.height = mJob->renderHeight;
        d.target = kx::TT_Texture2D;
        d.internalFormat = kx::TextureInternalFormat(internal);
        d.externalFormat = kx::TextureExternalFormat(external);
        d.type = kx::TextureType(type);
        d.magFilter = kx::TextureMagFilter(GL_NEAREST);
        d.minFilter = kx::TextureMinFilter(GL_NEAREST);
        d.mipLevels = 0;
        d.contextSized = true;
        return d;
    }

    // The lighting step's results kept static for the blend and the read-back.
    bool keepLightingTextures(bool ghost) {
        kx::TextureManager& textures = *kx::kxGLRenderer::GetTextureManager();
        struct Kept {
            const char* name;
            const char* lockName;
            unsigned internal, external, type;
        };
        const Kept opaque[] = {
            {"OUT_TEXTURE", "OPAQUE_OUT_TEXTURE", GL_RGBA16F, GL_RGBA, GL_FLOAT},
            {"DEPTH_COPY", nullptr, GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_UNSIGNED_BYTE},
            {"UNPACKED_INSTANCE_IDS", nullptr, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE}};
        const Kept ghostLayer[] = {{"OUT_TEXTURE", "GHOST_OUT_TEXTURE", GL_RGBA16F, GL_RGBA, GL_FLOAT}};
        const Kept* first = ghost ? ghostLayer : opaque;
        const size_t count = ghost ? 1 : 3;
        const char* stepName = ghost ? "GHOST_LIGHTING_STEP" : "OPAQUE_LIGHTING_STEP";
        for (size_t i = 0; i < count; ++i) {
            const Kept& kept = first[i];
            kx::TextureReference texture = textures.tryRequestNamedTexture(
                kept.name, lightingDescriptor(kept.internal, kept.external, kept.type));
            if (!texture.isValid()) {
                KX_LOG_CRITICAL(nullptr) << stepName << " Failed to retrieve " << kept.name << ", aborting";
                return false;
            }
            if (kept.lockName != nullptr) textures.lockTextureWithName(texture, kept.lockName);
            textures.makeStatic(texture);
        }
        return true;
    }

    tqRendererKernel& mKernel;
    kx::kxOpenGLEngine& mEngine;
    ScreenshotPipelineConfiguration& mPipeline;
    ScreenshotTileContext& mTile;
    zq::zqScreenshotFrustumSplitter& mSplitter;
    ScreenshotTileReadBack& mReadBack;
    GLuint mProgram;
    int64_t mNoProgressLimitMs;
    bool mWithVisiblers = false;
    const zq::zqScreenshotJob* mJob = nullptr;
};

}  // namespace

tqRendererKernel::tqRendererKernel(MaterialManager* materials) : materialManager(materials) {}

tqRendererKernel::~tqRendererKernel() {
    releaseResources();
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
}

bool tqRendererKernel::initialize(const zq::zqDMUInfo& dmu, const zq::zqGeometricDbCache& cache,
                                  const kx::kxCancelInterfaceReadOnly& cancel) {
    releaseResources();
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
    geometricDbCache = &cache;
    engine.reset(new kx::kxOpenGLEngine(false));
    if (!engine->initializeEngine()) {
        KX_LOG_CRITICAL(nullptr) << "Fail to initialize the OpenGL engine";
        return false;
    }
    renderer = engine->getRenderer();
    visualStateTable.reset(new zq::zqVisualStateTable(*engine));
    visualStateUpdater.reset(new zq::VisualStateUpdater(*visualStateTable));
    geometryManager.reset(new zq::zqGeometryManager(*visualStateTable, 0));
    geometryManager->setDrawSourceModelOnlyOnce(true);
    // The table is indexed by geometry identifier.
    visualStateTable->initializeVisualStateTable(cache.isValid() ? int(cache.getMaxGeometryId()) : 0);
    createSceneAndCamera();
    cutPlaneManager.reset(new kx::kxCutPlaneManager());
    engine->setViewport(Wm4::Vector2<int>(0, 0), Wm4::Vector2<int>(64, 64));
    engine->resizeContext(Wm4::Vector2<int>(64, 64));

    if (kx::kxShaderMgr* shaders = kx::kxGLRenderer::GetShaderManager()) {
        shaders->setLightShaderFromType(kx::kxLight::LT_SPOT, "tqSpot");
        shaders->setLightShaderFromType(kx::kxLight::LT_POINT, "tqPoint");
        shaders->setLightShaderFromType(kx::kxLight::LT_DIRECTIONAL, "tqDirectional");
        shaders->setGLSLCompilationCheckFlags(true, true, true);
    }
    for (const std::string& path : catalogPaths) engine->setAndParseShaderCatalog(path, "#/");
    // The static low-definition model, the occluders of the tiles' occlusion tests.
    kx::kxPointer<kx::kxNode> lowDef;
    if (!staticLowDefFile.empty()) {
        zq::zqLowDefModelBuilder builder(cache, dmu.getBuildProperties());
        if (!builder.buildLowDefGemetricModelUtf8(staticLowDefFile, lowDef,
                                                  geometryManager->getGeometryFormat(), cancel)) {
            KX_LOG_WARNING(nullptr) << "No static low-definition occluders: " << builder.getLastError();
            lowDef = nullptr;
        }
    }
    if (!geometryManager->setDMU(cache, dmu, lowDef)) {
        KX_LOG_CRITICAL(nullptr) << "The build has no source model";
        return false;
    }
    loaderClient.reset(
        new zqLoader::ResourceRequestClient(geometryManager.get(), nullptr, nullptr, nullptr, false));
    loaderClient->setLoadDynamicLowDef(false);
    zqLoader::GeometricDataRetrieverSettings settings;
    settings.maxDiskSize = 16777216;
    settings.maxMemorySize = 16777216;
    loaderClient->setDMU(dmu, settings, &cache);
    if (!loadBuildGeometry(cancel)) return false;
    placementStamp = cache.getTransformStamp();
    visiblerManager.reset(new zq::VisiblerManager());
    analyzer.reset(new SceneGraphAnalyzer(visiblerManager.get()));
    analyzer->setDMU(dmu);
    occlusionManager.reset(new OcclusionManager("GBUFFER_AND_LD_MIXED_DEPTH"));
    occlusionManager->attachToEngine(engine.get(), geometryManager.get(), visiblerManager.get());
    programs.reset(new KernelPrograms());
    pipelineConfiguration.reset(new ScreenshotPipelineConfiguration(this));
    return true;
}

// Every source model of the build, its instances visible, loaded here on this thread.
bool tqRendererKernel::loadBuildGeometry(const kx::kxCancelInterfaceReadOnly& cancel, bool again) {
    bool data = false, moving = false;
    if (!again) loaderClient->schedulingthread_getClientStatus(data, moving);
    zqLoader::ResourceRequestClient_WorkingThreadContext& context = loaderClient->getWorkingContext();
    if (!context.initialised) {
        KX_LOG_CRITICAL(nullptr) << "Fail to open the build's geometric data";
        return false;
    }
    if (again) {
        // Resident already: only the instance sets go out again, from the placements of now.
        zqLoader::refreshGeometryLoadInfos(context);
        for (zqLoader::GeometryLoadInfo& geometry : context.geometryLoadInfos) geometry.flag = 0;
    }
    for (zq::zqGeometricDbCache::SrcModelWithInstancesIterator it(*geometricDbCache); it.isNext(); ++it) {
        const uint32_t model = it.getSourceModelBuildId();
        if (model < context.wantedSourceModels.size()) context.wantedSourceModels[model] = 1;
        for (uint32_t geometry : it.getInstances()) {
            if (geometry < context.visibleGeometries.size()) context.visibleGeometries[geometry] = 1;
        }
    }
    std::vector<kx::kxRequestInterface*> requests;
    zqLoader::emitRequests(requests, *loaderClient, geometryManager.get(), context.wantedSourceModels,
                           context.visibleGeometries, context.rankings, context.sourceModelInfos,
                           context.geometryLoadInfos, context.retriever, context.dbCache, 1,
                           context.normalFormat, context.geometryFormat, context.featureFormat);
    kx::kxRC_WorkingThreadContext worker(0);
    bool ok = true;
    for (kx::kxRequestInterface* request : requests) {
        if (ok && cancel.shouldCancel()) ok = false;
        if (ok) {
            request->execute(&worker);
            while (!request->mainthread_execute()) {
            }
        }
        delete request;
    }
    uint32_t failed = 0;
    for (zq::zqGeometricDbCache::SrcModelWithInstancesIterator it(*geometricDbCache); it.isNext(); ++it) {
        const zq::zqGeometryManager::SourceModelGeometry* record =
            geometryManager->getSourceModel(int(it.getSourceModelBuildId()));
        failed += record == nullptr || record->indexBuffer == nullptr || record->loadingError != 0 ? 1 : 0;
    }
    if (failed != 0 && !again) KX_LOG_WARNING(nullptr) << failed << " source models could not be loaded";
    visualStateTable->updateController(nullptr);
    return ok;
}

void tqRendererKernel::releaseResources() {
    releaseScene();
    geometricDbCache = nullptr;
    tileContext.reset();
    if (engine && engine->getPipeline() != nullptr) engine->setPipeline(nullptr);
    pipelineConfiguration.reset();
    programs.reset();
    occlusionManager.reset();
    analyzer.reset();
    visiblerManager.reset();
    loaderClient.reset();
    if (engine) {
        engine->setScene(nullptr);
        engine->setCameraNode(nullptr);
    }
    geometryManager.reset();
    visualStateUpdater.reset();
    visualStateTable.reset();
    if (renderer != nullptr) renderer->finalizeHardwareRenderer();
    renderer = nullptr;
    engine.reset();
}

// ---- the scene

kx::kxPointer<kx::kxCutPlane> tqRendererKernel::addCutPlane(const Wm4::Vector3<float>& position,
                                                            const Wm4::Vector3<float>& normal) {
    if (!cutPlaneManager || !rootScene) return nullptr;
    kx::kxPointer<kx::kxScene> node(new kx::kxScene());
    node->SetName("CutPlane");
    Wm4::Vector3<float> axis = normal;
    const float length = std::sqrt(axis.Dot(axis));
    axis = length > 0.0f && std::isfinite(length) ? axis / length : Wm4::Vector3<float>(0.0f, 0.0f, 0.0f);
    Wm4::Matrix3<float> matrix = Wm4::Matrix3<float>::IDENTITY;
    for (int r = 0; r < 3; ++r) matrix(r, 0) = axis[r];
    kx::kxGenericTransformation<float> local;
    local.SetMatrix(matrix);
    local.SetTranslate(position);
    node->setLocalTransformation(local);
    if (rootScene->AttachChild(node.get()) < 0) return nullptr;
    node->UpdateWorldData();
    kx::kxPointer<kx::kxCutPlane> plane = cutPlaneManager->createCutplane(node.get());
    if (!plane) {
        rootScene->DetachChild(node.get());
        return nullptr;
    }
    node->markChanged();
    cutPlaneNodes.push_back(node);
    rootScene->raiseUpdateFlags(kx::kxScene::UPDATE_CUT_PLANES | 1u);
    return plane;
}

bool tqRendererKernel::removeCutPlane(const kx::kxCutPlane* plane) {
    for (auto it = cutPlaneNodes.begin(); it != cutPlaneNodes.end(); ++it) {
        kx::kxScene& node = **it;
        if (plane == nullptr || node.cutPlanes.empty() || node.cutPlanes.front().get() != plane) continue;
        if (cutPlaneManager) cutPlaneManager->removeCutplane(plane);
        if (rootScene) {
            rootScene->DetachChild(&node);
            rootScene->raiseUpdateFlags(kx::kxScene::UPDATE_CUT_PLANES | 1u);
        }
        cutPlaneNodes.erase(it);
        return true;
    }
    return false;
}

void tqRendererKernel::removeAllCutPlanes() {
    while (!cutPlaneNodes.empty()) {
        kx::kxScene& node = *cutPlaneNodes.back();
        if (node.cutPlanes.empty() || !removeCutPlane(node.cutPlanes.front().get())) {
            if (rootScene) rootScene->DetachChild(&node);
            cutPlaneNodes.pop_back();
        }
    }
}

bool tqRendererKernel::groupCutPlanes(const std::vector<kx::kxPointer<kx::kxCutPlane>>& planes) {
    return cutPlaneManager && cutPlaneManager->groupCutPlanes(planes);
}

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

bool tqRendererKernel::updateScene(const kx::kxCancelInterfaceReadOnly& cancel) {
    if (geometricDbCache != nullptr && geometricDbCache->getTransformStamp() != placementStamp) {
        if (!loadBuildGeometry(cancel, true)) return false;
        placementStamp = geometricDbCache->getTransformStamp();
        // The occluders, baked in world space, follow the placements.
        if (!staticLowDefFile.empty()) {
            zq::zqLowDefModelBuilder builder(*geometricDbCache, geometryManager->getBuildProperties());
            kx::kxPointer<kx::kxNode> lowDef;
            if (!builder.buildLowDefGemetricModelUtf8(staticLowDefFile, lowDef,
                                                      geometryManager->getGeometryFormat(), cancel)) {
                KX_LOG_WARNING(nullptr) << "No static low-definition occluders: " << builder.getLastError();
            }
            geometryManager->setStaticLowDefModel(lowDef);
        }
    }
    // The cut planes as they stand, gathered by the geometry manager for the fills.
    kx::kxOpenGLPassRenderingContext* context = engine->getPassContext();
    if (context != nullptr) {
        if (context->scene == nullptr) context->scene = engine->getScene();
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
        for (uint32_t i = 0; i < geometricDbCache->getInstanceCount(); ++i) {
            const float* b = geometricDbCache->getGeometryBox(geometricDbCache->getGeometryIdOfInstance(i));
            if (b != nullptr) box.extend(kxBBox(b[0], b[1], b[2], b[3], b[4], b[5]));
        }
    }
    frame.hasBox = !box.isEmpty();
    if (frame.hasBox) {
        frame.boxMin = box.min;
        frame.boxMax = box.max;
    }
    for (BlendPass* blend : pipelineConfiguration->getBlendPasses()) blend->setSceneFrame(frame);
    return true;
}

void tqRendererKernel::releaseScene() {
    removeAllCutPlanes();
    cutPlaneManager.reset();
}

void tqRendererKernel::waitEngineUpdate() {
    if (engine) engine->updateEngine();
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

std::string tqRendererKernel::makeDebugDumpPath(const std::string& name) {
    const uint64_t stamp = engine ? uint64_t(engine->generateStamp()) : 0;
    return tq::solvers::makeDebugDumpPath(debugOptions.dumpFolder, stamp, name);
}

bool tqRendererKernel::applyCamera(kx::kxCamera& camera, float minNear) {
    if (!engine || !analyzer) return false;
    if (minNear <= 0.0f) minNear = analyzer->getMinNearDistance();
    float nearDistance = 0.0f, farDistance = 0.0f;
    analyzer->cullViewpoint(camera, *engine, nearDistance, farDistance);
    return fitCameraDepthRange(camera, nearDistance, farDistance, minNear);
}

namespace {

std::vector<uint32_t> visiblerIndexes(const zqLoader::Visibility& visibility) {
    std::vector<uint32_t> out;
    out.reserve(visibility.items.size());
    for (const zqLoader::VisibilityInfo& item : visibility.items) out.push_back(item.visiblerIndex);
    return out;
}

}  // namespace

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
    const std::vector<uint32_t> previous = visiblerIndexes(tile.visibility);
    const std::vector<uint32_t> next = visiblerIndexes(latest);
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
    if (!previous.empty() && previous.size() < next.size() && !added.empty()) {
        KX_LOG_CRITICAL(nullptr) << "Screenshot internal error : visibility inconsistency"
                                 << "\nCamera " << printCamera(latest.camera) << "\nPrevious visibility "
                                 << formatVisibilitySummary(tile.visibility) << " => "
                                 << formatVisiblerList(previous) << "\nNew visibility "
                                 << formatVisibilitySummary(latest) << " => " << formatVisiblerList(next);
        tile.hasError = true;
    }
}

void tqRendererKernel::processOcclusionResults() {
    ScreenshotTileContext* tile = tileContext.get();
    if (tile == nullptr || !occlusionManager || !visiblerManager) return;
    ++tile->occlusionResults;
    const zqLoader::Visibility& latest = occlusionManager->getVisibilityInfos();
    if (latest.stamp <= tile->tileStamp) return;
    const bool logVisibility = debugOptions.isDebugModeEnabled(KernelDebugOptions::LogVisibility);
    if (!latest.camera.isCameraFrameStrictlyEqual(tile->tileCamera) ||
        !latest.camera.isCameraFrustumStrictlyEqual(tile->tileCamera)) {
        if (logVisibility) {
            KX_LOG_INFO(nullptr)
                << "The declared visibility does not match the camera definition\nVisibility: "
                << printCamera(latest.camera) << "\nCamera:     " << printCamera(tile->tileCamera);
        }
        return;
    }
    if (logVisibility) logVisibilityUpdate(*tile, latest);
    const bool ghost = tile->tileStep == GHOST_GEOMETRY_STEP || tile->tileStep == GHOST_LIGHTING_STEP;
    tile->visibility = latest;
    tile->states.beginVisibilityUpdate();
    const std::shared_ptr<const zqVisibler::zqVisiblerIdTranslator> translator =
        visiblerManager->getCurrentVisiblerIdTranslator();
    if (!translator) return;
    for (const zqLoader::VisibilityInfo& item : latest.items) {
        uint32_t count = 0;
        const uint32_t* ids = translator->getGeomIds(item.visiblerIndex, count);
        for (uint32_t i = 0; ids != nullptr && i < count; ++i) {
            const uint8_t state = visualStateTable->getState(int(ids[i]));
            if (((state & 4) != 0) != ghost || (state & 1) != 0) continue;
            if ((item.flags & 2) != 0 && (state & 128) == 0) continue;
            bool needed = false;
            tile->states.setInstanceVisible(int32_t(ids[i]), needed);
        }
    }
}

bool tqRendererKernel::renderScreenshot(const kx::kxCamera& camera, int width, int height, int supersampling,
                                        kx::kxProgressNotifierBase& progress,
                                        const ScreenshotImages& images) {
    if (!engine || !pipelineConfiguration || images.color == nullptr) return false;
    if (supersampling < 1 || supersampling > 4) {
        KX_LOG_CRITICAL(nullptr) << "Supersampling " << supersampling << " refused";
        return false;
    }
    // The materials as they stand now, on the GPU.
    if (materialManager->getGPUMaterialManager() != nullptr)
        materialManager->getGPUMaterialManager()->update(nullptr);
    if (materialManager->getMaterialStateTable() != nullptr)
        materialManager->getMaterialStateTable()->updateController(nullptr);
    if (!pipelineConfiguration->ensurePipeline(false, outlineMode == 2)) return false;
    if (!updateScene(progress)) return false;
    pipelineConfiguration->setBackground(useCheckerBackground, backgroundColor);
    pipelineConfiguration->setOutlineMode(outlineMode, outlineWidth);
    pipelineConfiguration->setShadingMode(shadingMode);
    // Near and far fitted to the visible visiblers, when there are some.
    kx::kxCamera fitted;
    kx::kxRttiInterface* target = &fitted;
    camera.Clone(target);
    const std::shared_ptr<const std::vector<kxBBox>> visiblers = visiblerManager->getCurrentVisiblers();
    if (visiblers && !visiblers->empty()) applyCamera(fitted, minNearDistance);
    zq::zqScreenshotFrustumSplitter splitter;
    float aspect = 0.0f;
    if (!splitter.createJobs(width, height, zq::zqScreenshotFrustumSplitter::SSAA(supersampling), fitted,
                             false, kx::kxCamera::CFP_VERTICAL, aspect, compareTileJobs)) {
        return false;
    }
    const bool withIds = images.id != nullptr;
    ScreenshotReadBackOptions options;
    options.width = uint32_t(width);
    options.height = uint32_t(height);
    options.supersampling = uint32_t(supersampling);
    options.maxTileWidth = uint32_t(splitter.getMaxTileWidth());
    options.maxTileHeight = uint32_t(splitter.getMaxTileHeight());
    options.border = uint32_t(splitter.getTileBorder());
    options.withIds = withIds;
    options.swapFolder = std::filesystem::temp_directory_path().string();
    options.memoryBudget = uint64_t(256) << 20;
    if (debugOptions.isDebugModeEnabled(KernelDebugOptions::DumpTiles))
        options.debugDumpPath = [this](const std::string& name) { return makeDebugDumpPath(name); };
    ScreenshotTileReadBack readBack(options);
    const GLuint program = programs->downscalingProgram(withIds);
    if (!readBack.isValid() || program == 0) return false;
    // The tile context lives for this screenshot; the passes see it through getTileContext.
    struct TileContextScope {
        std::unique_ptr<ScreenshotTileContext>& slot;
        ~TileContextScope() { slot.reset(); }
    } scope{tileContext};
    tileContext.reset(new ScreenshotTileContext());
    tileContext->screenshotStamp = engine->generateStamp();
    const uint32_t size = uint32_t(std::max(0, visualStateTable->getMaxGeomId())) + 1;
    std::unique_ptr<zq::ScreenshotStateBuffer> tileStates(new zq::ScreenshotStateBuffer());
    std::unique_ptr<zq::ScreenshotStateBuffer> accumulated(new zq::ScreenshotStateBuffer());
    if (!tileContext->states.resize(size) || !tileStates->resize(size) || !accumulated->resize(size))
        return false;
    KernelTileSteps steps(*this, splitter, readBack, program, noProgressLimitMs);
    const bool done = runScreenshotTiles(steps, progress, tileStates.get(), accumulated.get(), images);
    pipelineConfiguration->setScreenshotStep(NO_STEP);
    if (done) lastStates = std::move(accumulated);
    return done;
}

}  // namespace solvers
}  // namespace tq

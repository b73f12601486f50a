#include "jobrenderer/kernel/tqRendererKernel.h"

#include <GL/glew.h>

#include <algorithm>
#include <filesystem>
#include <utility>

#include "jobrenderer/GLRendererResources.h"
#include "jobrenderer/kernel/ScreenshotDownscaler.h"
#include "jobrenderer/kernel/ScreenshotTileReadBack.h"
#include "jobrenderer/passes/SolverBlinnPhongPass.h"
#include "jobrenderer/solvers/MaterialManager.h"
#include "kxSceneGraph/kxCamera.h"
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
#include "streaming/cache/zqDMUInfo.h"
#include "streaming/geometry/zqGeometryManager.h"
#include "streaming/geometry/zqVisualStateTable.h"
#include "streaming/geometry/zqVisualStateUpdater.h"
#include "streaming/loader/zqResourceRequestClient.h"
#include "streaming/passes/tqCreateGBufferPass.h"
#include "streaming/passes/zqFillGBufferHighDefPass.h"
#include "streaming/passes/zqScreenshotFrustumSplitter.h"
#include "streaming/passes/zqScreenshotStateBuffer.h"
#include "streaming/passes/zqUnpackIDPass.h"

namespace tq {
namespace solvers {

namespace {

// The pipeline's globals: "NewTile" (the G-buffer is cleared on a tile's first frame) and
// "WithVectorizationData".
class ScreenshotGlobalsPass : public kx::kxOpenGLPass {
public:
    ScreenshotGlobalsPass() : kx::kxOpenGLPass("ScreenshotGlobals") {}
    void run() override {}
    void inOutVariableResolution(kx::kxPipelineCompileContext* context) override {
        kx::kxPipeline::DeclareOutputVariable("WithVectorizationData", "bool*", &withVectorizationData,
                                              context);
        kx::kxPipeline::DeclareOutputVariable("NewTile", "bool", &newTile, context);
    }
    bool withVectorizationData = false;
    bool newTile = true;
};

// The opaque fill, marking the instances it draws in the tile's state buffer.
class ScreenshotFillPass : public zq::zqFillGBufferHighDefPass {
public:
    ScreenshotFillPass(zq::zqGeometryManager& geometry, zq::zqVisualStateTable& visualStates,
                       zq::ScreenshotStateBuffer& states)
        : zq::zqFillGBufferHighDefPass("ScreenshotConfFillGBuffer", geometry, visualStates, Mode::GBuffer),
          stateBuffer(states) {}

protected:
    void onDrawInstances(const int* ids, unsigned int count, bool loadingError) override {
        stateBuffer.setInstancesRendered(ids, ids + count, loadingError);
    }

private:
    zq::ScreenshotStateBuffer& stateBuffer;
};

GLuint compileStage(GLenum stage, const std::string& resource, const std::vector<std::string>& defines) {
    std::string text;
    if (!kx::rc::GetResource("#/" + resource, text)) {
        KX_LOG_CRITICAL("") << "Missing shader resource #/" << resource;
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
        KX_LOG_CRITICAL("") << "Fail to compile #/" << resource << ": " << log;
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
            KX_LOG_CRITICAL("") << "Fail to link "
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

// The screenshot pipeline of the kernel's engine and its per-tile state.
class ScreenshotPipelineConfiguration {
public:
    ScreenshotPipelineConfiguration(kx::kxOpenGLEngine& engine, zq::zqGeometryManager& geometry,
                                    zq::zqVisualStateTable& table, MaterialManager& materials) {
        kx::kxPipeline* pipeline = engine.newPipeline();
        globals = new ScreenshotGlobalsPass();
        pipeline->addPass(globals);
        gBuffer = new tq::CreateGBufferPass("ScreenshotGBuffer");
        kx::GBufferFormat format;
        format.channels = {{kx::TM_Static, "GBUFFER_NORMAL_3_MAT_1"},
                           {kx::TM_Static, "GBUFFER_OBJID_3_MAT_1"}};
        format.depthMode = kx::TM_Static;
        format.depthName = "GBUFFER_DEPTH";
        gBuffer->setFormat(format);
        pipeline->addPass(gBuffer);
        fill = new ScreenshotFillPass(geometry, table, states);
        pipeline->addPass(fill);
        unpack = new zq::UnpackIDPass("ScreenshotOpaqueLightingAndPostProcess", geometry);
        pipeline->addPass(unpack);
        lighting = new SolverBlinnPhongPass("ScreenshotOpaqueLightingAndPostProcess", materials, true);
        pipeline->addPass(lighting);
        states.resize(uint32_t(std::max(0, table.getMaxGeomId())) + 1);
        visualStates = &table;
    }
    ~ScreenshotPipelineConfiguration() {
        for (GLuint& program : downscalingPrograms) {
            if (program != 0) glDeleteProgram(program);
        }
    }

    GLuint downscalingProgram(bool withIds) {
        GLuint& program = downscalingPrograms[withIds ? 1 : 0];
        if (program == 0) program = buildDownscalingProgram(withIds, false);
        return program;
    }

    zq::ScreenshotStateBuffer states;  // the current tile's
    zq::zqVisualStateTable* visualStates = nullptr;
    ScreenshotGlobalsPass* globals = nullptr;
    tq::CreateGBufferPass* gBuffer = nullptr;
    ScreenshotFillPass* fill = nullptr;
    zq::UnpackIDPass* unpack = nullptr;
    SolverBlinnPhongPass* lighting = nullptr;

private:
    GLuint downscalingPrograms[2] = {0, 0};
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
    KernelTileSteps(kx::kxOpenGLEngine& engine, zq::zqGeometryManager& geometry, kx::kxCameraNode& cameraNode,
                    ScreenshotPipelineConfiguration& pipeline, zq::zqScreenshotFrustumSplitter& splitter,
                    ScreenshotTileReadBack& readBack, GLuint program, int64_t noProgressLimitMs)
        : mEngine(engine),
          mGeometry(geometry),
          mCameraNode(cameraNode),
          mPipeline(pipeline),
          mSplitter(splitter),
          mReadBack(readBack),
          mProgram(program),
          mNoProgressLimitMs(noProgressLimitMs) {}

    size_t jobCount() const override { return mSplitter.getJobsCount(); }
    const zq::zqScreenshotJob* nextJob() override { return mJob = mSplitter.nextJob(); }

    void prepareTile(const zq::zqScreenshotJob& job) override {
        const kx::kxCamera& camera = mSplitter.getCamera();
        kx::kxCamera* tileCamera = mCameraNode.getCamera();
        tileCamera->setFrame(camera.getLocation(), camera.getViewDirection(), camera.getUpVector());
        const float frustum[6] = {job.rMin, job.rMax, job.uMin, job.uMax, job.dMin, job.dMax};
        tileCamera->setFrustum(frustum, camera.isPerspective());
        mEngine.resizeContext(Wm4::Vector2<int>(job.renderWidth, job.renderHeight));
        mEngine.setViewport(Wm4::Vector2<int>(0, 0), Wm4::Vector2<int>(job.renderWidth, job.renderHeight));
        zq::ScreenshotStateBuffer& states = mPipeline.states;
        states.clearStates();
        states.beginVisibilityUpdate();
        for (uint32_t id = 1; id < states.getSize(); ++id) {
            // The opaque fill draws no ghosted item: a tile waiting for one would never end.
            const uint8_t visual = mPipeline.visualStates->getState(int(id));
            if ((visual & 4) != 0 && (visual & 2) == 0) continue;
            bool needed = false;
            states.setInstanceVisible(int32_t(id), needed);
        }
        mGeometry.resetDrawSourceModelOnlyOnceFlags();
        mPipeline.globals->newTile = true;
    }

    bool runScreenshotStep(int step, kx::kxProgressNotifierBase& progress) override {
        if (step != 1) return true;
        zq::ScreenshotStateBuffer& states = mPipeline.states;
        uint64_t frames = 0;
        ScreenshotWaitProbe probe;
        probe.update = [&] {
            const bool updated = mEngine.updateEngine();
            mPipeline.globals->newTile = false;
            ++frames;
            return updated && states.getRasterizationStatus() != zq::ScreenshotStateBuffer::RS_Error;
        };
        probe.done = [&] {
            return frames != 0 && states.getRasterizationStatus() == zq::ScreenshotStateBuffer::RS_Complete;
        };
        probe.progressMark = [&] {
            double ratio = 0;
            states.getRasterizationStatus(ratio);
            return uint64_t(ratio * 1e9);
        };
        return waitForScreenshotStep("ScreenshotConfFillGBuffer", probe, progress, mNoProgressLimitMs);
    }

    void accumulateStates(zq::ScreenshotStateBuffer& tileStates) override {
        mPipeline.states.accumulate(tileStates);
    }

    bool readBackTile(zq::ScreenshotStateBuffer* finalIdState) override {
        if (mJob == nullptr) return false;
        ScreenshotDownscaleInputs inputs;
        inputs.color = boundTexture(mPipeline.lighting->getOutputFBO());
        inputs.ids = boundTexture(mPipeline.unpack->getFBO());
        return mReadBack.readBackTile(*mJob, mProgram, inputs, finalIdState);
    }

    bool getFinalBuffer(kx::kxPointer<kx::kxImage>& image, ScreenshotBufferKind kind) override {
        return mReadBack.finalBuffers().getFinalBuffer(image, kind);
    }
    bool hasError() const override { return mReadBack.hasError(); }

    void pushTextureContext(int width, int height) override {
        kx::kxGLRenderer::GetTextureManager()->pushContext(Wm4::Vector2<int>(width, height));
    }
    void setTextureContextSize(int width, int height) override {
        kx::kxGLRenderer::GetTextureManager()->setCurrentContextSize(Wm4::Vector2<int>(width, height));
    }
    void popTextureContext() override { kx::kxGLRenderer::GetTextureManager()->popContext(true); }

private:
    kx::kxOpenGLEngine& mEngine;
    zq::zqGeometryManager& mGeometry;
    kx::kxCameraNode& mCameraNode;
    ScreenshotPipelineConfiguration& mPipeline;
    zq::zqScreenshotFrustumSplitter& mSplitter;
    ScreenshotTileReadBack& mReadBack;
    GLuint mProgram;
    int64_t mNoProgressLimitMs;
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
        KX_LOG_CRITICAL("") << "The renderer kernel has no material manager";
        return false;
    }
    const std::string catalogs = kx::kxDirUtils::JoinPath(getResourcesFolder(), "shaders_catalog");
    std::vector<std::string> catalogPaths;
    for (const std::string& name : getShaderCatalogNames()) {
        catalogPaths.push_back(kx::kxDirUtils::JoinPath(catalogs, name));
        if (getResourcesFolder().empty() || !kx::kxDirUtils::FileExistsUtf8(catalogPaths.back())) {
            KX_LOG_CRITICAL("") << "Missing shader catalog " << catalogPaths.back();
            return false;
        }
    }
    geometricDbCache = &cache;
    engine.reset(new kx::kxOpenGLEngine(false));
    if (!engine->initializeEngine()) {
        KX_LOG_CRITICAL("") << "Fail to initialize the OpenGL engine";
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
    engine->setViewport(Wm4::Vector2<int>(0, 0), Wm4::Vector2<int>(64, 64));
    engine->resizeContext(Wm4::Vector2<int>(64, 64));

    for (const std::string& path : catalogPaths) engine->setAndParseShaderCatalog(path, "#/");
    geometryManager->setBuildProperties(dmu.getBuildProperties());
    if (!geometryManager->allocateSourceModels(cache.getMaxSourceModelId(),
                                               cache.getMaxInstanceCountPerSourceModel())) {
        KX_LOG_CRITICAL("") << "The build has no source model";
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
    pipelineConfiguration.reset(
        new ScreenshotPipelineConfiguration(*engine, *geometryManager, *visualStateTable, *materialManager));
    return true;
}

// Every source model of the build, its instances visible, loaded here on this thread.
bool tqRendererKernel::loadBuildGeometry(const kx::kxCancelInterfaceReadOnly& cancel) {
    bool data = false, moving = false;
    loaderClient->schedulingthread_getClientStatus(data, moving);
    zqLoader::ResourceRequestClient_WorkingThreadContext& context = loaderClient->getWorkingContext();
    if (!context.initialised) {
        KX_LOG_CRITICAL("") << "Fail to open the build's geometric data";
        return false;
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
    if (failed != 0) KX_LOG_WARNING("") << failed << " source models could not be loaded";
    visualStateTable->updateController(nullptr);
    return ok;
}

void tqRendererKernel::releaseResources() {
    geometricDbCache = nullptr;
    pipelineConfiguration.reset();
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

void tqRendererKernel::waitEngineUpdate() {
    if (engine) engine->updateEngine();
}

bool tqRendererKernel::renderScreenshot(const kx::kxCamera& camera, int width, int height, int supersampling,
                                        kx::kxProgressNotifierBase& progress,
                                        const ScreenshotImages& images) {
    if (!engine || !pipelineConfiguration || images.color == nullptr) return false;
    if (supersampling < 1 || supersampling > 4) {
        KX_LOG_CRITICAL("") << "Supersampling " << supersampling << " refused";
        return false;
    }
    // The materials as they stand now, on the GPU.
    if (materialManager->getGPUMaterialManager() != nullptr)
        materialManager->getGPUMaterialManager()->update(nullptr);
    if (materialManager->getMaterialStateTable() != nullptr)
        materialManager->getMaterialStateTable()->updateController(nullptr);
    zq::zqScreenshotFrustumSplitter splitter;
    float aspect = 0.0f;
    if (!splitter.createJobs(width, height, zq::zqScreenshotFrustumSplitter::SSAA(supersampling), camera,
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
    ScreenshotTileReadBack readBack(options);
    const GLuint program = pipelineConfiguration->downscalingProgram(withIds);
    if (!readBack.isValid() || program == 0) return false;
    KernelTileSteps steps(*engine, *geometryManager, *cameraNode, *pipelineConfiguration, splitter, readBack,
                          program, noProgressLimitMs);
    std::unique_ptr<zq::ScreenshotStateBuffer> tileStates(new zq::ScreenshotStateBuffer());
    std::unique_ptr<zq::ScreenshotStateBuffer> accumulated(new zq::ScreenshotStateBuffer());
    const uint32_t size = pipelineConfiguration->states.getSize();
    if (!tileStates->resize(size) || !accumulated->resize(size)) return false;
    const bool done = runScreenshotTiles(steps, progress, tileStates.get(), accumulated.get(), images);
    if (done) lastStates = std::move(accumulated);
    return done;
}

}  // namespace solvers
}  // namespace tq

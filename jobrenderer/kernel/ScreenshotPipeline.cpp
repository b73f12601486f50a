/*
 * Renders a screenshot tile in steps through one engine configuration, built on first use.
 * ensurePipeline() comes first: it creates the passes and selects the configuration.
 * setScreenshotStep() then chooses the sub-pipeline to run, while the background, outline and
 * shading setters adjust passes that already exist. On a run, the meta pass compares the tile's
 * job, stamp and step with those of its previous run, clears its G-buffer accordingly and runs the
 * sub-pipelines. The debug pass, if built, follows it and reads the same G-buffer descriptor,
 * which is shared by address as a pipeline variable.
 */
#include "jobrenderer/kernel/ScreenshotPipeline.h"

#include <GL/glew.h>

#include "jobrenderer/kernel/ScreenshotDebugDumps.h"
#include "jobrenderer/kernel/ScreenshotKernelServices.h"
#include "jobrenderer/kernel/ScreenshotOcclusion.h"
#include "jobrenderer/passes/BlendPass.h"
#include "jobrenderer/passes/DrawLDOccluderPass.h"
#include "jobrenderer/passes/EdgeDetectPass.h"
#include "jobrenderer/passes/MixDepthForOcclusionPass.h"
#include "jobrenderer/passes/SolverBlinnPhongPass.h"
#include "kxSceneGraph/kxScene.h"
#include "rendering/kxOpenGLEngine.h"
#include "rendering/passes/deferred/kxOpenGLPassCreateGBuffer.h"
#include "rendering/textures/kxTextureManager.h"
#include "streaming/passes/zqFillGBufferLowDefPass.h"
#include "streaming/passes/zqScreenshotFrustumSplitter.h"
#include "streaming/passes/zqUnpackIDPass.h"

namespace tq {
namespace solvers {

// FillGBufferHighDefPass

const kx::kxRtti FillGBufferHighDefPass::TYPE("tq.solvers.FillGBufferHighDefPass",
                                              &zq::zqFillGBufferHighDefPass::TYPE);

FillGBufferHighDefPass::FillGBufferHighDefPass(const std::string& name, zq::zqGeometryManager& geometry,
                                               zq::zqVisualStateTable& states,
                                               ScreenshotKernelServices* owner, Mode fillMode)
    : zq::zqFillGBufferHighDefPass(name, geometry, states, fillMode), kernel(owner) {}

FillGBufferHighDefPass::~FillGBufferHighDefPass() = default;

// Reading is destructive: the counts cover the time since the previous call, so two independent
// readers would split the numbers between them.
void FillGBufferHighDefPass::takeCounters(uint32_t& begins, uint32_t& drawn) {
    begins = beginCount;
    drawn = drawnInstanceCount;
    beginCount = drawnInstanceCount = 0;
}

// A disabled fill returns before the count, so beginCount holds just the frames in which the fill
// was switched on.
void FillGBufferHighDefPass::begin(bool flag) {
    if (!enabled) return;
    ++beginCount;
    zq::zqFillGBufferHighDefPass::begin(flag);
}

void FillGBufferHighDefPass::run() {
    if (enabled) zq::zqFillGBufferHighDefPass::run();
}

// The base class handles the batch first, then the ids go to the tile together with the
// loadingError flag. Without a kernel or a tile the marking is skipped, but the count still grows,
// also for batches that arrive with loadingError set.
void FillGBufferHighDefPass::onDrawInstances(const int* ids, unsigned int count, bool loadingError) {
    zq::zqFillGBufferHighDefPass::onDrawInstances(ids, count, loadingError);
    if (kernel != nullptr) {
        if (ScreenshotTileContext* tile = kernel->getTileContext())
            tile->setInstancesRendered(ids, count, loadingError);
    }
    drawnInstanceCount += count;
}

// The flag starts out false, so a freshly built sub meta pass does nothing here until
// setScreenshotStep() has chosen it.
void ScreenshotSwitchedSubMetaPass::run() {
    if (enabled) tq::ScreenshotSubMetaPass::run();
}

// ScreenshotMetaPass

const kx::kxRtti ScreenshotMetaPass::TYPE("tq.solvers.ScreenshotMetaPass", &kx::kxOpenGLMetaPass::TYPE);

ScreenshotMetaPass::ScreenshotMetaPass(ScreenshotKernelServices* owner)
    : kx::kxOpenGLMetaPass("ScreenshotMetaPass"),
      kernel(owner),
      frameBuffer(new kx::FrameBufferObject(false)) {
    // The member is a raw pointer, so this reference is the pass's hold on the frame buffer until
    // the destructor gives it back.
    frameBuffer->IncrementReferences();
}

ScreenshotMetaPass::~ScreenshotMetaPass() { frameBuffer->DecrementReferences(); }

// Stores the format and raises the flag, with no GL work. prepareFrameBuffer() turns the format
// into a descriptor during the next run() that has a job, because the size comes from that job.
void ScreenshotMetaPass::setGBufferFormat(const kx::GBufferFormat& format) {
    gBufferFormat = format;
    gBufferDescriptorUpdated = true;
}

void ScreenshotMetaPass::inOutVariableResolution(kx::kxPipelineCompileContext* context) {
    kx::kxOpenGLMetaPass::inOutVariableResolution(context);
    // The description is edited in place: its address holds for the pass's life.
    kx::kxPipeline::DeclareOutputVariable("GBufferDescriptor", "kxFBODescriptor const*",
                                          const_cast<kx::FBODescriptor*>(&frameBuffer->getDescriptor()),
                                          context);
}

void ScreenshotMetaPass::declareGlobalVariableForSubPipeline(kx::kxPipeline* pipeline,
                                                             kx::kxPipelineCompileContext& context) {
    (void)pipeline;
    // Besides the descriptor, the sub-pipeline receives the address of the update flag. Its passes
    // can thus see the flag raised during the very run that changes the layout. Both addresses
    // point into this pass and its frame buffer, so they are valid only as long as those live.
    kx::kxPipeline::DeclareOutputVariable("GBufferDescriptor", "kxFBODescriptor const*",
                                          const_cast<kx::FBODescriptor*>(&frameBuffer->getDescriptor()),
                                          &context);
    kx::kxPipeline::DeclareOutputVariable("GBufferDescriptorUpdate", "bool*", &gBufferDescriptorUpdated,
                                          &context);
}

// Installs the full layout only when a new format is pending and describeGBuffer() succeeds;
// otherwise just the size changes. The order of the test matters: with the flag down,
// describeGBuffer() is not called at all. When it fails, the local descriptor is dropped instead
// of being installed.
void ScreenshotMetaPass::prepareFrameBuffer(kx::kxOpenGLPassRenderingContext& context) {
    const int width = context.viewportSize[0], height = context.viewportSize[1];
    kx::FBODescriptor descriptor(width, height, gBufferFormat.target);
    if (!gBufferDescriptorUpdated || !kx::describeGBuffer(gBufferFormat, descriptor)) {
        frameBuffer->setDescriptorTextureSize(width, height);
        return;
    }
    frameBuffer->setDescriptor(descriptor);
}

void ScreenshotMetaPass::run() {
    ScreenshotTileContext* tile = kernel != nullptr ? kernel->getTileContext() : nullptr;
    const zq::zqScreenshotJob* job = tile != nullptr ? tile->getCurrentJob() : nullptr;
    // Leaving here keeps the update flag and the remembered job, step and stamp as they were, so a
    // pending layout change or a due clear is still handled by the next run that has a job.
    if (job == nullptr || currentContext == nullptr || !mSubPipeline) return;
    // The stamp catches what the index cannot: two screenshots whose jobs carry the same index,
    // say job 0 followed by another job 0, still count as different tiles.
    const bool newTile = job->index != lastJobIndex || tile->getStamp() != lastScreenshotStamp;
    const bool stepChanged = newTile || tile->getCurrentStep() != lastStep;
    lastJobIndex = job->index;
    lastStep = tile->getCurrentStep();
    lastScreenshotStamp = tile->getStamp();

    // Works on a copy, so the tile camera set below does not replace the camera in currentContext.
    // The scene is still shared through its pointer.
    kx::kxOpenGLPassRenderingContext context(*currentContext);
    context.setViewport(Wm4::Vector2<int>(job->renderWidth, job->renderHeight), false,
                        Wm4::Vector2<int>(0, 0));
    context.camera = &tile->editTileCamera();
    if (context.scene != nullptr) context.scene->raiseUpdateFlags(4);
    prepareFrameBuffer(context);

    GLboolean depthWrites = GL_TRUE;
    // GL clears depth only while depth writes are on. The mask left by earlier drawing is saved,
    // forced on for the clears and put back before the sub-pipelines run.
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depthWrites);
    glDepthMask(GL_TRUE);
    // For one tile going through steps 0 to 6, the first frame clears colour and depth. Steps 1 to
    // 3 clear nothing. The first frame at step 4 clears colour only, so the opaque depth can still
    // hide ghost geometry. Further frames at step 4 have stepChanged false and add to what is
    // already drawn.
    if (newTile) {
        frameBuffer->beginCapture(true, GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        frameBuffer->endCapture();
        ++fullClears;
    } else if (stepChanged && tile->getCurrentStep() == GHOST_GEOMETRY_STEP) {
        frameBuffer->beginCapture(true, GL_COLOR_BUFFER_BIT);
        frameBuffer->endCapture();
        ++colourClears;
    } else {
        // The G-buffer textures registered under their names for this frame.
        frameBuffer->lockTextures();
        frameBuffer->releaseTextures();
    }
    glDepthMask(depthWrites);
    mSubPipeline->run(&context, false);
    glFlush();
    // Blocks until GL has completed the commands issued so far, so the step's drawing is finished
    // when run() returns.
    glFinish();
    // Lowered only after the sub-pipeline has run, since its passes read this flag through the
    // pointer declared for them.
    gBufferDescriptorUpdated = false;
}

// ScreenshotDebugPass

const kx::kxRtti ScreenshotDebugPass::TYPE("tq.solvers.ScreenshotDebugPass", &kx::kxOpenGLPass::TYPE);

ScreenshotDebugPass::ScreenshotDebugPass(ScreenshotKernelServices* owner)
    : kx::kxOpenGLPass("ScreenshotDebugPass"), kernel(owner) {}

ScreenshotDebugPass::~ScreenshotDebugPass() = default;

void ScreenshotDebugPass::inOutVariableResolution(kx::kxPipelineCompileContext* context) {
    kx::kxOpenGLPass::inOutVariableResolution(context);
    kx::kxPipeline::ResolveInputVariable("GBufferDescriptor", "kxFBODescriptor const*", &gBufferDescriptor,
                                         context, false);
}

void ScreenshotDebugPass::run() {
    lastWritten = 0;
    kx::kxOpenGLPassRenderingContext* context = getCurrentContext();
    if (context == nullptr || context->textureManager == nullptr || kernel == nullptr) return;
    ScreenshotTileContext* tile = kernel->getTileContext();
    // With no current job, the rows are requested for step -1 at the viewport's size instead of
    // the job's render size.
    int step = -1, width = context->viewportSize[0], height = context->viewportSize[1];
    if (tile != nullptr && tile->getCurrentJob() != nullptr) {
        step = tile->getCurrentStep();
        width = tile->getCurrentJob()->renderWidth;
        height = tile->getCurrentJob()->renderHeight;
    }
    kx::TextureDescriptor depth, colour;
    const kx::TextureDescriptor* depthFormats = nullptr;
    const kx::TextureDescriptor* colourFormats = nullptr;
    // The format pointers stay null when the descriptor lacks that attachment. They point at
    // locals of this call, so they must not be kept. For colour, only the first attachment's
    // format is copied.
    if (gBufferDescriptor != nullptr && gBufferDescriptor->getDepthDescriptor() != nullptr) {
        gBufferDescriptor->getDepthDescriptor()->copyToTextureDescriptor(depth);
        depthFormats = &depth;
    }
    if (gBufferDescriptor != nullptr && !gBufferDescriptor->getColorDescriptors().empty()) {
        gBufferDescriptor->getColorDescriptors()[0].copyToTextureDescriptor(colour);
        colourFormats = &colour;
    }
    const std::vector<ScreenshotDumpRow> rows =
        screenshotDumpRows(step, width, height, depthFormats, colourFormats);
    // The flag governs the files alone. The loop further down draws the textures to the screen
    // buffer whether or not anything was written, and lastWritten stays 0 without the flag.
    if (kernel->getDebugOptions().isDebugModeEnabled(KernelDebugOptions::DumpFrames)) {
        lastWritten = dumpScreenshotTextures(*context->textureManager, rows, [this](const std::string& name) {
            return kernel->makeDebugDumpPath(name);
        });
    }
    kx::kxGLRenderer* renderer = kx::kxGLRenderer::GetGLRenderer();
    if (renderer == nullptr) return;
    for (const ScreenshotDumpRow& row : rows) {
        const kx::TextureReference texture =
            context->textureManager->tryRequestNamedTexture(row.textureName, row.descriptor);
        // A row whose texture cannot be found is passed over, and the remaining rows are still
        // drawn.
        if (texture.isValid()) renderer->renderToScreenBuffer(context, texture, nullptr, true);
    }
}

// ScreenshotPipelineConfiguration

// The engine pipeline's globals: "OcclusionManager" and "WithVectorizationData".
class ScreenshotPipelineConfiguration::GlobalsPass : public kx::kxOpenGLPass {
public:
    // Keeps the flag's address rather than its value, so ensurePipeline() can change it later
    // without the variable being declared again.
    GlobalsPass(OcclusionManager* occlusion, bool* vectorization)
        : kx::kxOpenGLPass("ScreenshotGlobals"), manager(occlusion), withVectorizationData(vectorization) {}
    // Nothing to draw: the pass takes part in the pipeline only for the variables it declares
    // below.
    void run() override {}
    void inOutVariableResolution(kx::kxPipelineCompileContext* context) override {
        kx::kxPipeline::DeclareOutputVariable("OcclusionManager", OcclusionManager::kTypeText, manager,
                                              context);
        kx::kxPipeline::DeclareOutputVariable("WithVectorizationData", "bool*", withVectorizationData,
                                              context);
    }

private:
    OcclusionManager* manager;
    bool* withVectorizationData;
};

ScreenshotPipelineConfiguration::ScreenshotPipelineConfiguration(ScreenshotKernelServices* owner)
    : kernel(owner) {}

ScreenshotPipelineConfiguration::~ScreenshotPipelineConfiguration() = default;

kx::GBufferFormat ScreenshotPipelineConfiguration::makeScreenshotGBufferFormat(bool extended) {
    kx::GBufferFormat format;
    format.target = kx::TT_Texture2D;
    format.depthFormat = kx::TextureInternalFormat(GL_DEPTH24_STENCIL8);
    format.precision = extended ? 1 : 0;
    format.componentCount = 4;
    format.channels = {{kx::TM_Static, "GBUFFER_NORMAL_3_MAT_1"}, {kx::TM_Static, "GBUFFER_OBJID_3_MAT_1"}};
    // hasFeatureLayer() recognises the extended layout by counting more than two channels. A third
    // channel added to the plain format would make it report features that are not there.
    if (extended) format.channels.push_back({kx::TM_Static, "GBUFFER_VIEWZNORM_1_NA_1_FEATURE_1_NA_1"});
    // Static: the opaque layer's depth is kept for the ghost steps, frames later.
    format.depthMode = kx::TM_Static;
    format.depthName = "GBUFFER_DEPTH";
    return format;
}

// The layout is fixed by the first call that finds an engine. If that call passes false for both
// flags, the G-buffer gets two colour layers; a later call with withFeatures true keeps those two,
// and setOutlineMode(2, w) then leaves the feature fill off. The vectorization flag, by contrast,
// is refreshed on later calls too.
bool ScreenshotPipelineConfiguration::ensurePipeline(bool vectorization, bool withFeatures) {
    kx::kxOpenGLEngine* engine = kernel != nullptr ? kernel->getEngine() : nullptr;
    if (engine == nullptr) return false;
    if (!built) {
        buildScreenshotPipeline(makeScreenshotGBufferFormat(vectorization || withFeatures));
        engine->updateRenderingModes();
    }
    withVectorizationData = vectorization;
    kx::kxPipeline* pipeline = engine->getPipeline();
    if (pipeline == nullptr || !pipeline->activateConfiguration("screenshot", false)) return false;
    if (engine->getRenderingMode() != "screenshot") engine->setRenderingMode("screenshot");
    return true;
}

namespace {

// A new pipeline, held by owner as its sub-pipeline.
kx::kxPipeline* subPipeline(ScreenshotSwitchedSubMetaPass* owner) {
    kx::kxPipeline* pipeline = new kx::kxPipeline();
    owner->setSubPipeline(pipeline, true);
    return pipeline;
}

}  // namespace

// Needs a kernel whose engine, state table, geometry manager and material manager are not null, as
// they are dereferenced unchecked. ensurePipeline() tests only the kernel and the engine. It must
// run once: a second run would append to the pass lists and overwrite the pass pointers.
void ScreenshotPipelineConfiguration::buildScreenshotPipeline(const kx::GBufferFormat& format) {
    built = true;
    kx::kxOpenGLEngine& engine = *kernel->getEngine();
    zq::zqVisualStateTable& table = *kernel->getVisualStateTable();
    zq::zqGeometryManager& geometry = *kernel->getGeometryManager();
    const char* const names[5] = {"ScreenshotDrawLDOccluder", "ScreenshotConfFillGBuffer",
                                  "ScreenshotConfOpaqueLightingAndPostProcess",
                                  "ScreenshotConfGhostLightingAndPostProcess", "ScreenshotFinalBlend"};
    // The position in this array is what setScreenshotStep() selects by, so names, the
    // sub-pipelines filled below and the numbers in its switch must keep the same order.
    for (int i = 0; i < 5; ++i) subMetaPasses[i] = new ScreenshotSwitchedSubMetaPass(names[i]);

    kx::kxPipeline* occluders = subPipeline(subMetaPasses[0]);
    occluderPass = new DrawLDOccluderPass("ScreenshotDrawLDOccluder", geometry, table);
    occluderPass->setDynamicEnabled(false);
    occluderPass->setStaticEnabled(true);
    occluders->addPass(occluderPass);

    kx::kxPipeline* fill = subPipeline(subMetaPasses[1]);
    opaqueFillPass = new FillGBufferHighDefPass("ScreenshotConfFillGBuffer", geometry, table, kernel,
                                                zq::zqFillGBufferHighDefPass::Mode::GBuffer);
    fill->addPass(opaqueFillPass);
    featureFillPass = new FillGBufferHighDefPass("ScreenshotConfFillGBuffer", geometry, table, kernel,
                                                 zq::zqFillGBufferHighDefPass::Mode::Features);
    featureFillPass->setEnabled(false);
    fill->addPass(featureFillPass);
    // These are second pointers to the two fills above, not further passes, so setScreenshotStep()
    // can switch both layers in one loop.
    ghostFills[0] = opaqueFillPass;
    ghostFills[1] = featureFillPass;
    mixDepthPass = new MixDepthForOcclusionPass(
        kernel->getDebugOptions().isDebugModeEnabled(KernelDebugOptions::DumpFrames), &table);
    fill->addPass(mixDepthPass);
    occlusionPass = new OcclusionPass("ScreenshotConfFillGBuffer", kernel);
    fill->addPass(occlusionPass);

    opaqueLightingPipeline = subPipeline(subMetaPasses[2]);
    unpackPass = new zq::UnpackIDPass("ScreenshotOpaqueLightingAndPostProcess", geometry);
    opaqueLightingPipeline->addPass(unpackPass);
    SolverBlinnPhongPass* opaqueLighting = new SolverBlinnPhongPass("ScreenshotOpaqueLightingAndPostProcess",
                                                                    *kernel->getMaterialManager(), true);
    opaqueLightingPipeline->addPass(opaqueLighting);
    lightingPasses.push_back(opaqueLighting);
    EdgeDetectPass* edges = new EdgeDetectPass();
    opaqueLightingPipeline->addPass(edges);
    edgeDetectPasses.push_back(edges);
    // Without outlines the edge pass is left out.
    opaqueLightingPipeline->setConfiguration("noOutline", {unpackPass->GetName(), opaqueLighting->GetName()});
    // Applies an outline mode that was set before the pipeline existed; setOutlineMode() could
    // then only remember it.
    opaqueLightingPipeline->activateConfiguration(
        outlineMode != 0 ? kx::kxPipeline::kStandardConfiguration : "noOutline", false);

    kx::kxPipeline* ghostLighting = subPipeline(subMetaPasses[3]);
    SolverBlinnPhongPass* ghost = new SolverBlinnPhongPass("ScreenshotGhostLightingAndPostProcess",
                                                           *kernel->getMaterialManager(), false);
    ghostLighting->addPass(ghost);
    lightingPasses.push_back(ghost);

    kx::kxPipeline* blend = subPipeline(subMetaPasses[4]);
    blend->addPass(new tq::ScreenshotTexturePassBlendStep("ScreenshotFinalBlend"));
    BlendPass* blendPass = new BlendPass();
    // The blend pass takes the opposite of the checker flag: checker true means no background
    // colour. setBackground() inverts it in the same way.
    blendPass->setUseBackgroundColor(!useCheckerBackground);
    blendPass->setBackgroundColor(backgroundColor);
    blend->addPass(blendPass);
    blendPasses.push_back(blendPass);

    kx::kxPipeline* switching = new kx::kxPipeline();
    for (ScreenshotSwitchedSubMetaPass* pass : subMetaPasses) switching->addPass(pass);
    metaPass = new ScreenshotMetaPass(kernel);
    metaPass->setGBufferFormat(format);
    metaPass->setSubPipeline(switching, true);

    // The flag is read once, at build time. Turning frame dumps on later does not add the debug
    // pass.
    if (kernel->getDebugOptions().isDebugModeEnabled(KernelDebugOptions::DumpFrames))
        debugPass = new ScreenshotDebugPass(kernel);

    kx::kxPipeline* pipeline = engine.getPipeline() != nullptr ? engine.getPipeline() : engine.newPipeline();
    globals = new GlobalsPass(kernel->getOcclusionManager(), &withVectorizationData);
    pipeline->addPass(globals);
    pipeline->addPass(metaPass);
    // The globals pass is listed first, ahead of the meta pass that runs the drawing, and the
    // debug pass last, so it finds the textures the step has left.
    std::vector<std::string> screenshot = {globals->GetName(), metaPass->GetName()};
    if (debugPass != nullptr) {
        pipeline->addPass(debugPass);
        screenshot.push_back(debugPass->GetName());
    }
    pipeline->setConfiguration("screenshot", screenshot);
    for (SolverBlinnPhongPass* lighting : lightingPasses) lighting->setFlatShading(false);
}

// Sets the switches only. The meta pass decides about clears from the tile's own step, so the
// caller must keep the two equal: with 4 here but 1 in the tile, ghost geometry would be drawn
// without the colour clear.
void ScreenshotPipelineConfiguration::setScreenshotStep(uint8_t step) {
    currentStep = step;
    // The step is recorded even when nothing is switched. With NO_STEP, the sub-pipeline chosen
    // earlier stays on.
    if (step >= NO_STEP || !built) return;
    int enabled = 0;
    switch (step) {
        case OPAQUE_LD_OCCLUDER_STEP:
        case GHOST_LD_OCCLUDER_STEP:
            enabled = 0;
            occluderPass->enableGhost(step == GHOST_LD_OCCLUDER_STEP);
            break;
        case OPAQUE_GEOMETRY_STEP:
        case GHOST_GEOMETRY_STEP:
            enabled = 1;
            // Steps 1 and 4 share the same passes, so the ghost setting is written in both cases.
            // Were it set only for step 4, the next tile's opaque step would still draw ghosts.
            for (FillGBufferHighDefPass* fill : ghostFills) fill->enableGhost(step == GHOST_GEOMETRY_STEP);
            occlusionPass->setGhost(step == GHOST_GEOMETRY_STEP);
            break;
        case OPAQUE_LIGHTING_STEP:
            enabled = 2;
            break;
        case GHOST_LIGHTING_STEP:
            enabled = 3;
            break;
        // Only FINAL_BLEND_STEP gets here, as values from 7 upwards have already returned.
        default:
            enabled = 4;
            break;
    }
    // Step 4, for example, gives enabled = 1: the G-buffer sub-pipeline goes on and the other four
    // go off.
    for (int i = 0; i < 5; ++i) subMetaPasses[i]->setEnabled(i == enabled);
}

// The values are stored as well as passed on, so a call before the build is picked up when the
// blend pass is created.
void ScreenshotPipelineConfiguration::setBackground(bool useChecker, const Wm4::ColorRGBA& color) {
    useCheckerBackground = useChecker;
    backgroundColor = color;
    for (BlendPass* blend : blendPasses) {
        blend->setBackgroundColor(color);
        blend->setUseBackgroundColor(!useChecker);
    }
}

void ScreenshotPipelineConfiguration::setOutlineMode(int mode, float width) {
    outlineMode = mode;
    // Zero or a negative width keeps the current one, so the mode can be changed alone.
    if (width > 0.0f) outlineWidth = width;
    for (EdgeDetectPass* edges : edgeDetectPasses) edges->setOutlineWidth(outlineWidth);
    if (featureFillPass != nullptr) {
        // Feature edges need the G-buffer's third layer.
        featureFillPass->setEnabled(mode == 2 && metaPass != nullptr && metaPass->hasFeatureLayer());
        featureFillPass->setFeatureWidth(outlineWidth);
    }
    if (opaqueLightingPipeline == nullptr) return;
    const std::string wanted = mode != 0 ? kx::kxPipeline::kStandardConfiguration : "noOutline";
    // Modes 1 and 2 use the same configuration, so moving between them ends here and only toggles
    // the feature fill. Going from 0 to 1 changes the pass list and pays for a compile.
    if (opaqueLightingPipeline->getActiveConfiguration() == wanted) return;
    opaqueLightingPipeline->activateConfiguration(wanted, false);
    // A sub-pipeline compiles on its parents' context: the whole engine pipeline again.
    if (kernel->getEngine() != nullptr && kernel->getEngine()->getPipeline() != nullptr)
        kernel->getEngine()->getPipeline()->compile();
}

void ScreenshotPipelineConfiguration::setShadingMode(int mode) {
    // The list holds both the opaque and the ghost lighting pass, so the two layers are shaded
    // alike. It is empty until the pipeline is built.
    for (SolverBlinnPhongPass* lighting : lightingPasses) lighting->setFlatShading(mode == 2);
}

}  // namespace solvers
}  // namespace tq

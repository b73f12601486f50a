/*
 * Takes one tile of a screenshot job from camera setup to blended layers: the tile camera is
 * culled, occlusion narrows the visible set, and numbered steps draw, light and blend opaque and
 * ghost geometry. prepareTile has to run before the steps, because it stamps the tile, builds its
 * camera and gives the occlusion manager its candidates. runScreenshotStep then performs one step
 * per call by waiting on engine updates. Occlusion results enter through updateTileVisibility,
 * which marks instances in the tile's state buffer, and waitForGeometry polls that same buffer to
 * know when a layer is finished. The tile context holds what these share: step, stamp, camera,
 * visibility and error flag.
 */
#include <GL/glew.h>

#include <algorithm>
#include <sstream>

#include "jobrenderer/kernel/SceneGraphAnalyzer.h"
#include "jobrenderer/kernel/ScreenshotCamera.h"
#include "jobrenderer/kernel/ScreenshotOcclusion.h"
#include "jobrenderer/kernel/ScreenshotPipeline.h"
#include "jobrenderer/kernel/ScreenshotTileContext.h"
#include "jobrenderer/kernel/tqRendererKernel.h"
#include "kxSceneGraph/kxCamera.h"
#include "kxSceneGraph/kxResourceController.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxSystemUtils.h"
#include "rendering/kxGLRenderer.h"
#include "rendering/kxOpenGLEngine.h"
#include "rendering/textures/kxTextureManager.h"
#include "skimwaveCore/zqVisiblerManager.h"
#include "streaming/geometry/zqGeometryManager.h"
#include "streaming/geometry/zqVisualStateTable.h"
#include "streaming/geometry/zqVisualStateUpdater.h"
#include "streaming/loader/zqResourceRequestClient.h"
#include "streaming/passes/zqScreenshotFrustumSplitter.h"
#include "streaming/passes/zqScreenshotStateBuffer.h"

namespace tq {
namespace solvers {

namespace {

int64_t nowMs() { return kx::kxSystemUtils::GetTimeBaseMs(); }

}  // namespace

// --- camera and visibility -------------------------------------------------------------------

bool tqRendererKernel::applyCamera(kx::kxCamera& camera, float minNear) {
    if (!engine || !analyzer) return false;
    // Zero or a negative minNear means the caller has no preference, so the analyzer's own minimum
    // applies.
    if (minNear <= 0.0f) minNear = analyzer->getMinNearDistance();
    float nearDistance = 0.0f, farDistance = 0.0f;
    // Culling yields the near and far distances that the next call fits into the camera. If the
    // fit fails, the engine's camera keeps its previous state.
    analyzer->cullViewpoint(camera, *engine, nearDistance, farDistance);
    if (!fitCameraDepthRange(camera, nearDistance, farDistance, minNear)) return false;
    // The engine's camera follows.
    if (cameraNode) {
        cameraNode->markChanged();
        // The change is flagged on the camera node and on each ancestor up to the root, not just
        // on the node itself.
        for (kx::kxSpatial* node = cameraNode.get(); node != nullptr; node = node->GetParent())
            node->raiseChangeFlags(16);
        if (kx::kxCamera* engineCamera = cameraNode->getCamera()) {
            // The engine's existing camera is passed as the clone's target, so the node keeps its
            // camera object.
            kx::kxRttiInterface* target = engineCamera;
            camera.Clone(target);
        }
    }
    return true;
}

namespace {

// Reduces the records to their visibler indexes, in the same order and with duplicates kept.
std::vector<uint32_t> visiblerIndexes(const zqLoader::Visibility& visibility) {
    std::vector<uint32_t> out;
    out.reserve(visibility.items.size());
    for (const zqLoader::VisibilityInfo& item : visibility.items) out.push_back(item.visiblerIndex);
    return out;
}

}  // namespace

std::string tqRendererKernel::formatVisibilitySummary(const zqLoader::Visibility& visibility) {
    const zqLoader::VisibilityTestFlags& flags = visibility.testFlags;
    // The combined case is tested first and "X" is what remains when no predicate holds. Three
    // items with both layers tested end the summary with "O+G | 3}".
    const char* tests = flags.isOpaqueAndGhost() ? "O+G"
                        : flags.isOpaqueOnly()   ? "O"
                        : flags.isGhostOnly()    ? "G"
                                                 : "X";
    std::ostringstream text;
    text << "{" << visibility.visiblerStamp << " | " << visibility.stamp << " | " << tests << " | "
         << visibility.items.size() << "}";
    return text.str();
}

// Prints each axis followed by its own extent. The frustum array is ordered right, up, direction,
// each as min then max, so D takes entries 4 and 5, U takes 2 and 3, and R takes 0 and 1.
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
    // The previous set is read from the tile, so this must run before the tile's visibility is
    // overwritten.
    const std::vector<uint32_t> previous = visiblerIndexes(tile.getVisibility());
    const std::vector<uint32_t> next = visiblerIndexes(latest);
    // Both copies are reduced to set differences. With previous {1, 2, 3} and next {2, 3, 4},
    // excluded ends as {1} and added as {4}.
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
    // Refinement may shrink the set, and an equal-sized swap passes too. Going from {1, 2} to {1,
    // 2, 3} is reported; a first visibility, with nothing before it, is not.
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

void tqRendererKernel::updateTileVisibility() {
    ScreenshotTileContext* tile = tileContext.get();
    if (tile == nullptr || !occlusionManager || !visiblerManager || !visualStateUpdater) return;
    const zqLoader::Visibility& latest = occlusionManager->getVisibilityInfos();
    // prepareTile gave the tile a fresh stamp, so a result with an equal or older one predates
    // this tile and is ignored. The tile's stamp is not advanced here, which lets later results
    // for the same tile through.
    if (latest.stamp <= tile->tileStamp) return;
    const bool logVisibility = debugOptions.isDebugModeEnabled(KernelDebugOptions::LogVisibility);
    // Frame and frustum must both match exactly, without tolerance: a set computed for another
    // camera would mark the wrong instances for this tile.
    if (!latest.camera.isCameraFrameStrictlyEqual(tile->getTileCamera()) ||
        !latest.camera.isCameraFrustumStrictlyEqual(tile->getTileCamera())) {
        if (logVisibility) {
            KX_LOG_INFO(nullptr)
                << "The declared visibility does not match the camera definition\nVisibility: "
                << printCamera(latest.camera) << "\nCamera:     " << printCamera(tile->getTileCamera());
        }
        return;
    }
    if (logVisibility) logVisibilityUpdate(*tile, latest);
    // The current step selects the layer whose instances are marked below; any step other than
    // these two selects opaque ones.
    const bool ghost = tile->tileStep == GHOST_GEOMETRY_STEP || tile->tileStep == GHOST_LIGHTING_STEP;
    tile->editVisibility() = latest;
    tile->tileStartTime = nowMs();
    zq::ScreenshotStateBuffer& states = tile->getStateBuffer();
    states.beginVisibilityUpdate();
    // Force-load flags are cleared first and raised again below, so an instance that dropped out
    // of the visible set stops being forced.
    visualStateUpdater->clearSkimwaveForceLoadFlagForAll();
    const std::shared_ptr<const zqVisibler::zqVisiblerIdTranslator> translator =
        visiblerManager->getCurrentVisiblerIdTranslator();
    if (!translator) return;
    const uint32_t size = states.getSize();
    for (const zqLoader::VisibilityInfo& item : latest.items) {
        uint32_t count = 0;
        // One visibler index can stand for several geometry ids, and each is filtered on its own.
        const uint32_t* ids = translator->getGeomIds(item.visiblerIndex, count);
        for (uint32_t i = 0; ids != nullptr && i < count; ++i) {
            // Ids beyond the state buffer's size have no slot in it and are skipped.
            if (ids[i] >= size) continue;
            const uint8_t state = visualStateTable->getState(int(ids[i]));
            // Bit 4 of the state must agree with the layer, and bit 1 excludes the instance from
            // both. State 4 is accepted in a ghost step and skipped in an opaque one, while state
            // 5 is skipped in either.
            if (((state & 4) != 0) != ghost || (state & 1) != 0) continue;
            // A record carrying flag 2 accepts only instances whose state has bit 128.
            if ((item.flags & 2) != 0 && (state & 128) == 0) continue;
            bool needsRendering = false;
            states.setInstanceVisible(int32_t(ids[i]), needsRendering);
            // Loading is forced only for instances the buffer reports as still to be rendered.
            if (needsRendering) visualStateUpdater->setSkimwaveForceLoadFlag(int(ids[i]), true);
        }
    }
}

// --- tile steps ------------------------------------------------------------------------------

bool tqRendererKernel::prepareTile() {
    ScreenshotTileContext* tile = tileContext.get();
    const zq::zqScreenshotJob* job = tile != nullptr ? tile->getCurrentJob() : nullptr;
    if (job == nullptr || !engine) return false;
    // The stamp is taken before culling, because updateTileVisibility accepts only results stamped
    // later than this one.
    tile->tileStamp = engine->generateStamp();
    tile->resetTileState();
    tile->tileStep = NO_STEP;
    const kx::kxCamera& camera = tile->getSplitter().getCamera();
    kx::kxCamera& tileCamera = tile->editTileCamera();
    // The tile looks from the same place and in the same direction as the splitter's camera; only
    // the frustum, taken from the job, narrows it to the tile.
    tileCamera.setFrame(camera.getLocation(), camera.getViewDirection(), camera.getUpVector());
    const float frustum[6] = {job->rMin, job->rMax, job->uMin, job->uMax, job->dMin, job->dMax};
    tileCamera.setFrustum(frustum, camera.isPerspective());
    // The tile's render size is the engine's viewport: the visibility records carry it.
    engine->resizeContext(Wm4::Vector2<int>(job->renderWidth, job->renderHeight));
    engine->setViewport(Wm4::Vector2<int>(0, 0), Wm4::Vector2<int>(job->renderWidth, job->renderHeight));
    visualStateUpdater->clearSkimwaveForceLoadFlagForAll();
    zqLoader::Visibility candidates;
    analyzer->cullTile(tileCamera, *engine, candidates);
    // This is only the candidate set. The tile's own visibility is filled later, when
    // updateTileVisibility receives the occlusion manager's result.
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
    // Nearest filtering returns texels unblended, which packed instance ids need: a mix of two ids
    // would be a different id.
    d.magFilter = kx::TextureMagFilter(GL_NEAREST);
    d.minFilter = kx::TextureMinFilter(GL_NEAREST);
    d.mipLevels = 0;
    d.contextSized = true;
    return d;
}

}  // namespace

// The lighting step's results kept static for the blend and the read-back.
bool tqRendererKernel::keepLightingTextures(bool ghost) {
    kx::TextureManager& textures = *kx::kxGLRenderer::GetTextureManager();
    const zq::zqScreenshotJob* job = tileContext ? tileContext->getCurrentJob() : nullptr;
    if (job == nullptr) return false;
    // A null lockName means the texture is made static under its own name, without a lock.
    struct Kept {
        const char* name;
        const char* lockName;
        unsigned internal, external, type;
    };
    std::vector<Kept> kept;
    if (ghost) {
        // Both layers render into OUT_TEXTURE, so the lock name is what tells their results apart.
        // Depth and instance ids are kept from the opaque layer only.
        kept.push_back({"OUT_TEXTURE", "GHOST_OUT_TEXTURE", GL_RGBA16F, GL_RGBA, GL_FLOAT});
    } else {
        kept = {{"OUT_TEXTURE", "OPAQUE_OUT_TEXTURE", GL_RGBA16F, GL_RGBA, GL_FLOAT},
                {"DEPTH_COPY", nullptr, GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_UNSIGNED_BYTE},
                {"UNPACKED_INSTANCE_IDS", nullptr, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE}};
        if (withVectorizationData)
            kept.push_back({"UNPACKED_VECTORIZATION_DATA", nullptr, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE});
    }
    const char* stepName = ghost ? "GHOST_LIGHTING_STEP" : "OPAQUE_LIGHTING_STEP";
    for (const Kept& k : kept) {
        kx::TextureReference texture =
            textures.tryRequestNamedTexture(k.name, lightingDescriptor(*job, k.internal, k.external, k.type));
        // The first missing texture ends the step; those handled before it stay locked and static.
        if (!texture.isValid()) {
            KX_LOG_CRITICAL(nullptr) << stepName << " Failed to retrieve " << k.name << ", aborting";
            return false;
        }
        if (k.lockName != nullptr) textures.lockTextureWithName(texture, k.lockName);
        textures.makeStatic(texture);
    }
    return true;
}

// Steps 1 and 4: frames until the loader processed a visibility of the tile or the occlusion manager
// has nothing left to validate, and every instance of the layer the tile waits for is drawn or culled.
bool tqRendererKernel::waitForGeometry(bool ghost, kx::kxProgressNotifierBase* notifier) {
    ScreenshotTileContext& tile = *tileContext;
    // Exactly one layer is tested at a time: opaque for false, ghost for true.
    occlusionManager->setTestFlags(zqLoader::VisibilityTestFlags::FromBooleans(!ghost, ghost));
    if (notifier != nullptr) notifier->setCurrentStepMaxProgress(1.0);
    const zq::ScreenshotStateBuffer& states = tile.getStateBuffer();
    // The ratio can fall when the visible set changes, so the highest value so far is reported and
    // the progress bar never moves back.
    double best = 0.0;
    // Differs from the 0.0 a ratio starts from, so a first pass at zero still counts as progress.
    double lastRatio = -2.0;
    int64_t lastProgress = nowMs();
    for (;;) {
        zqLoader::RequestContentProcessedVisibilityInfo processed(kx::Stamp(0));
        bool upToDate = false;
        loaderClient->getLastProcessedInfo(processed, upToDate);
        // Loader and occlusion state are sampled before the engine update and rasterization status
        // after it, so completion is judged on an update that ran after those conditions held.
        const bool loaderDone = tile.checkLoaderVisibility(processed, upToDate) != 0;
        const bool occlusionDone = occlusionManager->isNothingLeftToValidate();
        waitEngineUpdate();
        double ratio = 0.0;
        const int status = states.getRasterizationStatus(ratio);
        if (status == zq::ScreenshotStateBuffer::RS_Error || tile.hasError()) {
            KX_LOG_CRITICAL(nullptr) << "An error occurred during geometric rasterization, aborting";
            return false;
        }
        if (notifier != nullptr) {
            // Cancelling returns false just like a failure, but logs nothing.
            if (notifier->shouldCancel()) return false;
            best = std::max(best, ratio);
            notifier->setCurrentStepProgress(best);
        }
        if ((loaderDone || occlusionDone) && status == zq::ScreenshotStateBuffer::RS_Complete) return true;
        // A wait whose loader and rasteriser stand still for the limit is abandoned.
        if (ratio != lastRatio || loaderClient->isDataAvailableImpl() ||
            resourceController->getPendingRequestCount() != 0) {
            // A ratio change in either direction, available data or a pending request restarts the
            // clock, so the limit measures uninterrupted stillness. With a limit of 5000, a wait
            // last restarted at 12000 ms is abandoned at 17000 ms at the earliest.
            lastRatio = ratio;
            lastProgress = nowMs();
        } else if (nowMs() - lastProgress >= noProgressLimitMs) {
            KX_LOG_CRITICAL(nullptr) << (ghost ? "GHOST" : "OPAQUE") << " geometry step made no progress for "
                                     << noProgressLimitMs << " ms, aborting";
            return false;
        }
    }
}

bool tqRendererKernel::runScreenshotStep(int step, kx::kxProgressNotifierBase* notifier) {
    if (kx::kxGLRenderer::GetTextureManager() == nullptr || !tileContext || !engine || !pipelineConfiguration)
        return false;
    ScreenshotTileContext& tile = *tileContext;
    engine->requestRedraw();
    // Set before any engine update, since updateTileVisibility reads it to choose the layer. The
    // pipeline receives the same value so both agree on the step.
    tile.tileStep = uint8_t(step);
    pipelineConfiguration->setScreenshotStep(uint8_t(step));
    switch (step) {
        case OPAQUE_LD_OCCLUDER_STEP:
        case GHOST_LD_OCCLUDER_STEP:
            if (notifier != nullptr) {
                notifier->setCurrentStepMaxProgress(1.0);
                notifier->setCurrentStepProgress(0.0);
            }
            // An occluder step is a single engine update, so its progress goes straight from 0 to
            // 1.
            waitEngineUpdate();
            if (notifier != nullptr) notifier->setCurrentStepProgress(1.0);
            break;
        case OPAQUE_GEOMETRY_STEP:
        case GHOST_GEOMETRY_STEP:
            // Each layer draws every source model once.
            geometryManager->resetDrawSourceModelOnlyOnceFlags();
            if (!waitForGeometry(step == GHOST_GEOMETRY_STEP, notifier)) return false;
            break;
        case OPAQUE_LIGHTING_STEP:
        case GHOST_LIGHTING_STEP:
            waitEngineUpdate();
            // The results are kept right after the update that produced them, before another step
            // can write to OUT_TEXTURE again.
            if (!keepLightingTextures(step == GHOST_LIGHTING_STEP)) return false;
            break;
        case FINAL_BLEND_STEP:
            waitEngineUpdate();
            break;
        // A step without a case still sets the step and requests a redraw, but waits for no engine
        // update.
        default:
            break;
    }
    // The tile's error flag can be raised while updates run, so a step that reached its end may
    // still report failure.
    return !tile.hasError();
}

}  // namespace solvers
}  // namespace tq

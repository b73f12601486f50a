/*
 * Ties one screenshot's splitter, state buffer, cameras and read-back together and works on
 * whichever job the splitter holds as current. The constructor prepares them in a fixed order: the
 * state buffer, then the tile jobs, then the read-back, whose options take the tile sizes the
 * splitter found. For each tile, downscaleTile and readBackTile both fetch the named render
 * textures through requestInputs at the job's render size and pass them on to the read-back.
 * Failures collect in an error flag that nothing here clears, and hasError joins it with the
 * read-back's own.
 */
#include "jobrenderer/kernel/ScreenshotTileContext.h"

#include <climits>

#include "jobrenderer/kernel/ScreenshotKernelServices.h"
#include "jobrenderer/kernel/ScreenshotTileLoop.h"
#include "jobrenderer/kernel/ScreenshotTileReadBack.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxSystemUtils.h"
#include "rendering/kxGLRenderer.h"
#include "rendering/kxOpenGLEngine.h"
#include "skimwaveCore/zqGeometricDbCache.h"
#include "streaming/geometry/zqGeometryManager.h"

namespace tq {
namespace solvers {

namespace {

// The inputs of the downscaling as the final blend step leaves them: its colour, and the unpacked ids,
// vectorization data and depth copy the lighting step kept, handed back (made dynamic) by the blend.
kx::TextureDescriptor inputDescriptor(ScreenshotBufferKind kind, int width, int height) {
    kx::TextureDescriptor d;
    d.mode = kx::TM_Dynamic;
    d.width = width;
    d.height = height;
    d.target = kx::TT_Texture2D;
    d.contextSized = true;
    d.mipLevels = 0;
    const bool depth = kind == ScreenshotBufferKind::Depth;
    d.internalFormat = kx::TextureInternalFormat(depth ? GL_DEPTH_COMPONENT24 : GL_RGBA8);
    d.externalFormat = kx::TextureExternalFormat(depth ? GL_DEPTH_COMPONENT : GL_RGBA);
    d.type = kx::TextureType(kind == ScreenshotBufferKind::Color ? GL_UNSIGNED_INT : GL_UNSIGNED_BYTE);
    // Linear filtering mixes neighbouring texels, which suits colour only: a mix of two packed ids
    // would be an id belonging to neither instance, so the other kinds use nearest.
    const unsigned filter = kind == ScreenshotBufferKind::Color ? GL_LINEAR : GL_NEAREST;
    d.magFilter = kx::TextureMagFilter(filter);
    d.minFilter = kx::TextureMinFilter(filter);
    return d;
}

// The switch has no default, so a compiler can warn about a new enumerator; Depth breaks out to
// the last return, which also gives every path a value.
const char* inputName(ScreenshotBufferKind kind) {
    switch (kind) {
        case ScreenshotBufferKind::Color:
            return "OUT_TEXTURE";
        case ScreenshotBufferKind::Id:
            return "UNPACKED_INSTANCE_IDS";
        case ScreenshotBufferKind::VectorizationData:
            return "UNPACKED_VECTORIZATION_DATA";
        case ScreenshotBufferKind::Depth:
            break;
    }
    return "DEPTH_COPY";
}

}  // namespace

// Even after a problem the object can be used: the error flag is set, and readBack stays null if
// the method returns before creating it, which is why the other methods test that pointer.
ScreenshotTileContext::ScreenshotTileContext(ScreenshotKernelServices* owner,
                                             const zq::zqGeometricDbCache* cache,
                                             const kx::kxCamera& screenshotCamera, uint32_t width,
                                             uint32_t height, uint32_t supersampling, bool alpha, bool ids,
                                             bool vectorization, const std::string& swapFolder,
                                             uint64_t memoryBudget, GLuint downscalingProgram)
    : tileStartTime(INT64_MIN),
      kernel(owner),
      withAlpha(alpha),
      withIds(ids),
      withVectorizationData(vectorization),
      program(downscalingProgram) {
    // Without a kernel or an engine the stamp keeps its initial 0.
    if (kernel != nullptr && kernel->getEngine() != nullptr)
        screenshotStamp = kernel->getEngine()->generateStamp();
    kx::kxRttiInterface* target = &camera;
    screenshotCamera.Clone(target);
    // Instance ids index the state buffer directly, so it needs one entry more than the largest
    // id: a largest id of 41 gives 42 entries, 0 to 41.
    const uint32_t states = cache != nullptr && cache->isValid() ? cache->getMaxGeometryId() + 1 : 1;
    if (!stateBuffer.resize(states)) error = true;
    float aspect = 0.0f;
    // The zero checks stand first, so the splitter is not asked to divide an empty frame.
    // compareTileJobs is handed over here and settles the order in which the jobs are visited.
    if (supersampling < 1 || width == 0 || height == 0 ||
        !splitter.createJobs(int32_t(width), int32_t(height),
                             zq::zqScreenshotFrustumSplitter::SSAA(supersampling), camera, false,
                             kx::kxCamera::CFP_VERTICAL, aspect, compareTileJobs)) {
        error = true;
        return;
    }
    // Filled only after createJobs has succeeded, because the largest tile size and the border are
    // read from the splitter and size the read-back's buffer.
    ScreenshotReadBackOptions options;
    options.width = width;
    options.height = height;
    options.supersampling = supersampling;
    options.maxTileWidth = uint32_t(splitter.getMaxTileWidth());
    options.maxTileHeight = uint32_t(splitter.getMaxTileHeight());
    options.border = uint32_t(splitter.getTileBorder());
    options.withAlpha = alpha;
    options.withIds = ids;
    options.withVectorizationData = vectorization;
    options.swapFolder = swapFolder;
    options.memoryBudget = memoryBudget;
    if (kernel != nullptr && kernel->getDebugOptions().isDebugModeEnabled(KernelDebugOptions::DumpTiles)) {
        // The function captures the kernel pointer and is kept in the read-back's options, so the
        // kernel has to outlive this context. Left empty, it turns the tile dumps off.
        ScreenshotKernelServices* dumper = kernel;
        options.debugDumpPath = [dumper](const std::string& name) { return dumper->makeDebugDumpPath(name); };
    }
    readBack.reset(new ScreenshotTileReadBack(options));
    if (!readBack->isValid()) error = true;
}

// Defined here and not in the header because the unique_ptr member needs the complete
// ScreenshotTileReadBack to delete it, and the header only declares that class.
ScreenshotTileContext::~ScreenshotTileContext() = default;

const zq::zqScreenshotJob* ScreenshotTileContext::getCurrentJob() const { return splitter.getCurrentJob(); }

void ScreenshotTileContext::setInstancesRendered(const int* ids, unsigned int count, bool loadingError) {
    // The pointer pair is a half-open range, so a count of 0 marks nothing.
    stateBuffer.setInstancesRendered(ids, ids + count, loadingError);
}

// The states of the previous tile are lost here, so they must have been accumulated elsewhere
// before this call.
void ScreenshotTileContext::resetTileState() {
    stateBuffer.clearStates();
    visibility.clear();
    tileStartTime = int64_t(kx::kxSystemUtils::GetTimeBaseMs());
    if (kernel != nullptr && kernel->getGeometryManager() != nullptr)
        kernel->getGeometryManager()->resetDrawSourceModelOnlyOnceFlags();
}

// The read-back is asked as well because downscaleTile returns nothing and does not copy a failed
// downscale into this object's flag.
bool ScreenshotTileContext::hasError() const { return error || (readBack && readBack->hasError()); }

int ScreenshotTileContext::checkLoaderVisibility(const zqLoader::RequestContentProcessedVisibilityInfo& info,
                                                 bool upToDate) {
    int result = 0;
    // The comparison is strict: with tileStamp 12, a visibility stamped 12 still counts as old and
    // gives 0, while one stamped 13 is taken into account.
    if (tileStamp < info.stamp) {
        // A camera that differs is only logged; the culled ids are still marked and the answer
        // still follows upToDate.
        if (!info.camera.isCameraFrameStrictlyEqual(tileCamera) ||
            !info.camera.isCameraFrustumStrictlyEqual(tileCamera)) {
            KX_LOG_CRITICAL(nullptr)
                << "Screenshot consistency error ! Renderer received a tile declared to be up "
                   "to date by the loader, but the camera is not consistent";
        }
        result = upToDate ? 1 : 0;
        // Ids below the state buffer's size only: they come from the build's tables.
        std::vector<int32_t> culled;
        culled.reserve(info.culledInstanceIds.size());
        for (uint32_t id : info.culledInstanceIds) {
            if (id < stateBuffer.getSize()) culled.push_back(int32_t(id));
        }
        if (!culled.empty()) stateBuffer.setInstancesCulled(culled.data(), culled.data() + culled.size());
    }
    if (kernel != nullptr &&
        kernel->getDebugOptions().isDebugModeEnabled(KernelDebugOptions::LogVisibility)) {
        KX_LOG_INFO(nullptr) << "Loader last processed visibility stamp: " << info.stamp;
    }
    return result;
}

// The names written to inputs are bare GL names, so the caller must keep held alive for as long as
// it uses them.
bool ScreenshotTileContext::requestInputs(ScreenshotDownscaleInputs& inputs,
                                          kx::TextureReference held[4]) const {
    const zq::zqScreenshotJob* job = getCurrentJob();
    kx::TextureManager* textures = kx::kxGLRenderer::GetTextureManager();
    if (job == nullptr || textures == nullptr) return false;
    const ScreenshotBufferKind kinds[4] = {ScreenshotBufferKind::Color, ScreenshotBufferKind::Id,
                                           ScreenshotBufferKind::VectorizationData,
                                           ScreenshotBufferKind::Depth};
    // kinds, names and held run in parallel: index k means the same buffer in all three, so a
    // reordering has to touch each of them.
    GLuint* names[4] = {&inputs.color, &inputs.ids, &inputs.vectorization, &inputs.depth};
    for (int k = 0; k < 4; ++k) {
        // Depth has no flag of its own and comes with the vectorization data. With ids off and
        // vectorization on, k = 0, 2 and 3 are requested and inputs.ids keeps its initial value.
        const bool wanted = k == 0 || (k == 1 && withIds) || (k >= 2 && withVectorizationData);
        if (!wanted) continue;
        held[k] = textures->tryRequestNamedTexture(
            inputName(kinds[k]), inputDescriptor(kinds[k], job->renderWidth, job->renderHeight));
        // References taken in earlier rounds stay in held and are given up when the caller's array
        // goes out of scope.
        if (!held[k].isValid()) {
            KX_LOG_CRITICAL(nullptr) << "Screenshot tile input " << inputName(kinds[k]) << " is missing";
            return false;
        }
        *names[k] = held[k].getTextureId();
    }
    return true;
}

void ScreenshotTileContext::downscaleTile(kx::TextureReference& color, kx::TextureReference& ids,
                                          kx::TextureReference& vectorization, kx::TextureReference& depth) {
    ScreenshotDownscaleInputs inputs;
    // Lives until the method returns, so the input textures stay referenced throughout the
    // downscale.
    kx::TextureReference held[4];
    const zq::zqScreenshotJob* job = getCurrentJob();
    if (!readBack || job == nullptr || !requestInputs(inputs, held)) return;
    readBack->downscaleTile(*job, program, inputs, color, ids, vectorization, depth);
}

bool ScreenshotTileContext::readBackTile(zq::ScreenshotStateBuffer* finalIdState) {
    ScreenshotDownscaleInputs inputs;
    kx::TextureReference held[4];
    const zq::zqScreenshotJob* job = getCurrentJob();
    if (!readBack || job == nullptr) return false;
    if (!requestInputs(inputs, held)) {
        KX_LOG_CRITICAL(nullptr) << "Failed to retrieve downscaled textures, aborting";
        error = true;
        return false;
    }
    // The job index only serves to name a tile dump. finalIdState is passed on as it is, null
    // included.
    if (!readBack->readBackTile(*job, splitter.getCurrentJobIndex(), program, inputs, finalIdState)) {
        error = true;
        return false;
    }
    return true;
}

bool ScreenshotTileContext::getFinalBuffer(kx::kxPointer<kx::kxImage>& image, ScreenshotBufferKind kind) {
    // No read-back exists when the splitter made no jobs, so there is no final buffer to fetch and
    // the failure is recorded like any other.
    if (!readBack) {
        error = true;
        return false;
    }
    if (readBack->finalBuffers().getFinalBuffer(image, kind)) return true;
    error = true;
    return false;
}

}  // namespace solvers
}  // namespace tq

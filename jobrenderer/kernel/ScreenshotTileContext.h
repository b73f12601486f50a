#pragma once
// What outlives a tile of one screenshot: the screenshot camera, the frustum splitter with its tile
// jobs (rows from the top down, serpentine), the state buffer of every instance, the stamps and the
// camera of the current tile, its visibility, its step and the error flag, and the read-back (the
// aligned buffer, the downscaler and the final buffers in swap devices of the swap folder).
//
// The tile loop of the kernel creates one per screenshot, drives the tile steps through it, reads
// each tile back and fetches the final buffers. A failure of its machinery sets the error flag, which
// never goes back: the tile steps and the loop fail once it is set. GL context thread only.

#include <GL/glew.h>

#include <cstdint>
#include <memory>
#include <string>

#include "jobrenderer/kernel/ScreenshotBuffers.h"
#include "jobrenderer/kernel/ScreenshotDownscaler.h"
#include "kxSceneGraph/kxCamera.h"
#include "kxSceneGraph/kxStamp.h"
#include "rendering/textures/kxTextureManager.h"
#include "streaming/geometry/zqRequestContentProcessedVisibilityInfo.h"
#include "streaming/geometry/zqVisibility.h"
#include "streaming/passes/zqScreenshotFrustumSplitter.h"
#include "streaming/passes/zqScreenshotStateBuffer.h"

namespace zq {
class zqGeometricDbCache;
}

namespace tq {
namespace solvers {

class ScreenshotKernelServices;
class ScreenshotTileReadBack;

class ScreenshotTileContext {
public:
    // kernel: gives the debug options, the engine and the geometry manager (not owned). cache sizes
    // the state buffer (its largest geometry id + 1; 1 without a valid cache). supersampling 1 to the
    // splitter's largest factor; program: the GL name of the downscaling program for the flags, as
    // the shader manager built it from the solver catalog (not owned). memoryBudget: what the
    // final-buffer devices share before they spill into swapFolder. Problems are recorded in the
    // error flag.
    ScreenshotTileContext(ScreenshotKernelServices* kernel, const zq::zqGeometricDbCache* cache,
                          const kx::kxCamera& camera, uint32_t width, uint32_t height, uint32_t supersampling,
                          bool withAlpha, bool withIds, bool withVectorizationData,
                          const std::string& swapFolder, uint64_t memoryBudget, GLuint program);
    ~ScreenshotTileContext();
    ScreenshotTileContext(const ScreenshotTileContext&) = delete;
    ScreenshotTileContext& operator=(const ScreenshotTileContext&) = delete;

    zq::zqScreenshotFrustumSplitter& getSplitter() { return splitter; }
    // The splitter's current tile job; null before the first and after the last.
    const zq::zqScreenshotJob* getCurrentJob() const;
    const kx::kxCamera& getCamera() const { return camera; }
    const kx::kxCamera& getTileCamera() const { return tileCamera; }
    kx::kxCamera& editTileCamera() { return tileCamera; }
    // The engine stamp drawn when the context was built.
    kx::Stamp getStamp() const { return screenshotStamp; }
    uint8_t getCurrentStep() const { return tileStep; }
    zq::ScreenshotStateBuffer& getStateBuffer() { return stateBuffer; }
    const zq::ScreenshotStateBuffer& getStateBuffer() const { return stateBuffer; }
    const zqLoader::Visibility& getVisibility() const { return visibility; }
    zqLoader::Visibility& editVisibility() { return visibility; }
    bool isWithIds() const { return withIds; }
    bool isWithVectorizationData() const { return withVectorizationData; }

    // Marks drawn instances rendered, or in loading error with loadingError.
    void setInstancesRendered(const int* ids, unsigned int count, bool loadingError);
    // Clears the states and the visibility, takes the time base as the tile start and resets the
    // geometry manager's draw-once flags.
    void resetTileState();
    void setError() { error = true; }
    bool hasError() const;

    // After each read of the loader's last processed visibility: when that visibility is newer than
    // the tile's request, marks its culled instances and answers upToDate (logging a camera other
    // than the tile's as CRITICAL "Screenshot consistency error ! ..."); 0 otherwise. With the
    // visibility debug flag it logs the loader's stamp.
    int checkLoaderVisibility(const zqLoader::RequestContentProcessedVisibilityInfo& info, bool upToDate);

    // Downscales the current tile from "OUT_TEXTURE" and, as the flags ask, "UNPACKED_INSTANCE_IDS",
    // "UNPACKED_VECTORIZATION_DATA" and "DEPTH_COPY" into the four "DOWNSCALED_*" textures, whose
    // references the out-parameters receive (the others stay empty). Nothing without a texture
    // manager or an input.
    void downscaleTile(kx::TextureReference& color, kx::TextureReference& ids,
                       kx::TextureReference& vectorization, kx::TextureReference& depth);
    // The current tile downscaled and written into the final buffers; ids found in it are marked in
    // finalIdState (may be null). False (the error flag set) on any failure.
    bool readBackTile(zq::ScreenshotStateBuffer* finalIdState);
    // The whole final buffer of kind (see ScreenshotFinalBuffers::getFinalBuffer); sets the error flag
    // on failure.
    bool getFinalBuffer(kx::kxPointer<kx::kxImage>& image, ScreenshotBufferKind kind);

    // Written by the kernel's tile steps.
    kx::Stamp tileStamp = kx::Stamp(0);  // stamp of the current tile's visibility request
    uint8_t tileStep = 7;                // the step being run or last run; 7 before the first
    int64_t tileStartTime;               // time base (ms) of the tile start; the smallest value at first

private:
    // The named inputs of the current tile into inputs (GL names), held by held; false when one the
    // flags ask for is missing.
    bool requestInputs(ScreenshotDownscaleInputs& inputs, kx::TextureReference held[4]) const;

    ScreenshotKernelServices* kernel;
    kx::kxCamera camera;
    bool withAlpha, withIds, withVectorizationData;
    zq::zqScreenshotFrustumSplitter splitter;
    zq::ScreenshotStateBuffer stateBuffer;
    kx::Stamp screenshotStamp = kx::Stamp(0);
    kx::kxCamera tileCamera;
    zqLoader::Visibility visibility;
    bool error = false;
    GLuint program;
    std::unique_ptr<ScreenshotTileReadBack> readBack;  // null when the splitter made no job
};

}  // namespace solvers
}  // namespace tq

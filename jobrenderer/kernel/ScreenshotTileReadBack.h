#pragma once
// One screenshot's read-back: each finished tile is downscaled on the GPU, every downscaled
// texture read into one aligned buffer (allocated once, for the largest tile, at the pack
// alignment) and its rows written at their place in the final buffers; the instances seen in the
// tile's identifiers are marked in the caller's state buffer. GL context thread.

#include <GL/glew.h>

#include <cstdint>
#include <functional>
#include <string>

#include "jobrenderer/kernel/ScreenshotBuffers.h"
#include "jobrenderer/kernel/ScreenshotDownscaler.h"

namespace zq {
class ScreenshotStateBuffer;
struct zqScreenshotJob;
}  // namespace zq

namespace tq {
namespace solvers {

struct ScreenshotReadBackOptions {
    uint32_t width = 0, height = 0;  // final image
    uint32_t supersampling = 1;
    uint32_t maxTileWidth = 0, maxTileHeight = 0;  // largest inner tile, supersampled
    uint32_t border = 0;                           // the splitter's tile border, supersampled
    bool withAlpha = false, withIds = false, withVectorizationData = false;
    std::string swapFolder;
    uint64_t memoryBudget = 16u << 20;  // shared by the final-buffer devices
    // Set with the worker's tile dumps on: the path of a dump file name ("tile_<n>.png", n the
    // splitter's index of the tile's job). A dump that cannot be written is skipped.
    std::function<std::string(const std::string&)> debugDumpPath;
};

// The read-back rows (bottom row first, stride apart) as an image of its own, top row first
// without padding; null when the rows do not hold width x height pixels.
kx::kxPointer<kx::kxImage> makeImageFromBuffer(const AlignedBuffer& rows, uint64_t stride, uint32_t width,
                                               uint32_t height, kx::kxImage::FormatMode format);

class ScreenshotTileReadBack {
public:
    explicit ScreenshotTileReadBack(const ScreenshotReadBackOptions& options);

    // The buffers could be made (false: logged, every read-back fails).
    bool isValid() const { return mValid; }

    // Downscales the job's tile with program from inputs (outer size and border filled in here); the
    // references receive the downscaled textures the flags ask for, all empty on failure. False
    // (CRITICAL "Failed to retrieve downscaled textures, aborting", hasError set) on failure.
    bool downscaleTile(const zq::zqScreenshotJob& job, GLuint program, ScreenshotDownscaleInputs inputs,
                       kx::TextureReference& color, kx::TextureReference& ids,
                       kx::TextureReference& vectorization, kx::TextureReference& depth);
    // downscaleTile, then the tile written into the final buffers; jobIndex (the splitter's index of
    // job) numbers its dump. False (hasError set) on any failure; nothing more of the tile is written
    // after a failed step.
    bool readBackTile(const zq::zqScreenshotJob& job, int32_t jobIndex, GLuint program,
                      ScreenshotDownscaleInputs inputs, zq::ScreenshotStateBuffer* finalIdState);

    ScreenshotFinalBuffers& finalBuffers() { return mFinal; }
    bool hasError() const { return mFinal.hasError(); }

private:
    bool readInto(GLuint texture, GLenum format, GLenum type, uint32_t bytesPerPixel,
                  const ScreenshotTilePlacement& tile, uint64_t& stride);

    ScreenshotReadBackOptions mOptions;
    ScreenshotFinalBuffers mFinal;
    ScreenshotDownscaler mDownscaler;
    AlignedBuffer mRows;
    bool mValid = false;
};

}  // namespace solvers
}  // namespace tq

/*
 * Takes a tile from its render textures to the final buffers. The constructor allocates a single
 * aligned row buffer for the largest downscaled tile, and readBackTile then downscales the inputs,
 * reads each result into that buffer and writes it out before the next read replaces it. The
 * options decide whether ids, vectorization data and depth follow the colour. Failures along the
 * way are recorded in the final buffers' error state, and readBackTile refuses to run unless the
 * constructor got to its end.
 */
#include "jobrenderer/kernel/ScreenshotTileReadBack.h"

#include <cstring>
#include <new>

#include "jobrenderer/kernel/ScreenshotReadBack.h"
#include "kxPNGDriver.h"
#include "kxSystem/kxLogObject.h"
#include "streaming/passes/zqScreenshotFrustumSplitter.h"

namespace tq {
namespace solvers {

// Turns padded rows that start at the bottom into a tightly packed image that starts at the top.
// Arguments that do not fit together, or a failed pixel allocation, give a null image.
kx::kxPointer<kx::kxImage> makeImageFromBuffer(const AlignedBuffer& rows, uint64_t stride, uint32_t width,
                                               uint32_t height, kx::kxImage::FormatMode format) {
    const uint64_t rowBytes = uint64_t(width) * uint64_t(kx::kxImage::BytesPerPixel(format));
    // The last row needs its pixels but no padding. Five RGB pixels take 15 bytes; at stride 16
    // and height 3 that makes 16 * 2 + 15 = 47 bytes, not 48. Height 0 is ruled out earlier in the
    // condition, so height - 1 cannot wrap.
    if (width == 0 || height == 0 || rowBytes == 0 || stride < rowBytes || rows.data() == nullptr ||
        stride * (height - 1u) + rowBytes > rows.size()) {
        return nullptr;
    }
    std::unique_ptr<unsigned char[]> pixels(new (std::nothrow) unsigned char[size_t(rowBytes * height)]);
    if (!pixels) {
        return nullptr;
    }
    for (uint32_t r = 0; r < height; ++r) {
        // Row r lands at height - 1 - r: of 3 rows, the first one read becomes the last in the
        // image.
        std::memcpy(pixels.get() + uint64_t(height - 1u - r) * rowBytes, rows.data() + uint64_t(r) * stride,
                    size_t(rowBytes));
    }
    // release gives the array up to the image, so the unique_ptr no longer frees it.
    return kx::kxPointer<kx::kxImage>(
        new kx::kxImage(format, int(width), int(height), pixels.release(), "tile"));
}

ScreenshotTileReadBack::ScreenshotTileReadBack(const ScreenshotReadBackOptions& options)
    : mOptions(options),
      mFinal(options.width, options.height, options.withAlpha, options.withIds, options.withVectorizationData,
             options.swapFolder, options.memoryBudget),
      mDownscaler(options.withIds, options.withVectorizationData) {
    uint32_t alignment = 0;
    uint64_t size = 0;
    // The test for a supersampling of 0 also protects the divisions below.
    if (!mFinal.isValid() || options.supersampling == 0 || !queryPackAlignment(alignment)) {
        mFinal.setError();
        return;
    }
    // The splitter's sizes are in supersampled pixels and the buffer holds downscaled ones: 4096
    // at a factor of 4 needs 1024.
    const uint32_t tileWidth = options.maxTileWidth / options.supersampling;
    const uint32_t tileHeight = options.maxTileHeight / options.supersampling;
    // Sized at 4 bytes a pixel, which covers all formats read later: 3 for RGB, 4 for RGBA and 4
    // for a float depth.
    if (!readBackBufferSize(tileWidth, tileHeight, alignment, size) || !mRows.allocate(size, alignment)) {
        if (size == 0) {
            KX_LOG_CRITICAL(nullptr) << "Fail to allocate memory buffer of " << tileWidth << " x "
                                     << tileHeight << " pixels, aligned to " << alignment;
        }
        mFinal.setError();
        return;
    }
    mValid = true;
}

// Overwrites whatever mRows held, so the rows of the previous read must have been used by then.
// The stride belongs to this read alone, as it depends on the bytes per pixel.
bool ScreenshotTileReadBack::readInto(GLuint texture, GLenum format, GLenum type, uint32_t bytesPerPixel,
                                      const ScreenshotTilePlacement& tile, uint64_t& stride) {
    if (!readTextureRows(texture, format, type, bytesPerPixel, tile.width, tile.height, mRows, stride)) {
        mFinal.setError();
        return false;
    }
    return true;
}

bool ScreenshotTileReadBack::downscaleTile(const zq::zqScreenshotJob& job, GLuint program,
                                           ScreenshotDownscaleInputs inputs, kx::TextureReference& color,
                                           kx::TextureReference& ids, kx::TextureReference& vectorization,
                                           kx::TextureReference& depth) {
    // Emptied first, so references left from another tile cannot pass the validity test below.
    color = ids = vectorization = depth = kx::TextureReference();
    ScreenshotTilePlacement tile;
    // The job's sizes are signed and are tested before the conversion to unsigned, where -1 would
    // turn into 4294967295.
    if (!placeTile(job, mOptions.supersampling, tile) || job.renderWidth <= 0 || job.renderHeight <= 0) {
        KX_LOG_CRITICAL(nullptr) << "Screenshot tile job " << job.index << " has no rectangle to read back";
        mFinal.setError();
        return false;
    }
    // inputs is a copy, so filling in the sizes and the border leaves the caller's untouched.
    inputs.outerWidth = uint32_t(job.renderWidth);
    inputs.outerHeight = uint32_t(job.renderHeight);
    inputs.border = mOptions.border;
    // The downscaled textures, each as the texture manager keeps it under its name.
    if (mDownscaler.downscale(program, inputs, mOptions.supersampling, tile.width, tile.height)) {
        color = mDownscaler.requestOutput(ScreenshotBufferKind::Color);
        if (mOptions.withIds) ids = mDownscaler.requestOutput(ScreenshotBufferKind::Id);
        if (mOptions.withVectorizationData) {
            vectorization = mDownscaler.requestOutput(ScreenshotBufferKind::VectorizationData);
            depth = mDownscaler.requestOutput(ScreenshotBufferKind::Depth);
        }
    }
    // A failed downscale also ends here, because it leaves color empty.
    if (!color.isValid() || (mOptions.withIds && !ids.isValid()) ||
        (mOptions.withVectorizationData && (!vectorization.isValid() || !depth.isValid()))) {
        // The caller gets all the requested textures or none, so those that did arrive are dropped
        // as well.
        color = ids = vectorization = depth = kx::TextureReference();
        KX_LOG_CRITICAL(nullptr) << "Failed to retrieve downscaled textures, aborting";
        mFinal.setError();
        return false;
    }
    return true;
}

bool ScreenshotTileReadBack::readBackTile(const zq::zqScreenshotJob& job, int32_t jobIndex, GLuint program,
                                          ScreenshotDownscaleInputs inputs,
                                          zq::ScreenshotStateBuffer* finalIdState) {
    if (!mValid) {
        return false;
    }
    // These references hold the downscaled textures until the method returns, across all the reads
    // below.
    kx::TextureReference color, ids, vectorization, depth;
    if (!downscaleTile(job, program, inputs, color, ids, vectorization, depth)) {
        return false;
    }
    ScreenshotTilePlacement tile;
    // downscaleTile has already accepted this job with the same factor, so the result is not
    // tested again.
    placeTile(job, mOptions.supersampling, tile);
    uint64_t stride = 0;
    // Must agree with the format of the read below and with the image format of the dump: 4 for
    // RGBA, 3 for RGB.
    const uint32_t colorBytes = mOptions.withAlpha ? 4 : 3;
    if (!readInto(color.getTextureId(), mOptions.withAlpha ? GL_RGBA : GL_RGB, GL_UNSIGNED_BYTE, colorBytes,
                  tile, stride) ||
        !mFinal.writeTileRows(ScreenshotBufferKind::Color, mRows, stride, tile)) {
        return false;
    }
    // Has to happen now, while mRows still holds the colour; the next read replaces it. An image
    // that cannot be made is skipped and does not fail the tile.
    if (mOptions.debugDumpPath) {
        const kx::kxPointer<kx::kxImage> image =
            makeImageFromBuffer(mRows, stride, tile.width, tile.height,
                                mOptions.withAlpha ? kx::kxImage::IT_RGBA8888 : kx::kxImage::IT_RGB888);
        if (image) {
            kx::kxPNGDriver().saveImage(*image,
                                        mOptions.debugDumpPath("tile_" + std::to_string(jobIndex) + ".png"),
                                        nullptr, kx::SaveImageOptions());
        }
    }
    if (mOptions.withIds) {
        if (!readInto(ids.getTextureId(), GL_RGB, GL_UNSIGNED_BYTE, 3, tile, stride)) {
            return false;
        }
        // Ids are marked only when they are read back at all; with withIds off, finalIdState is
        // left alone.
        if (finalIdState != nullptr) {
            mFinal.markFinalIds(mRows, stride, tile, *finalIdState);
        }
        if (!mFinal.writeTileRows(ScreenshotBufferKind::Id, mRows, stride, tile)) {
            return false;
        }
    }
    if (mOptions.withVectorizationData) {
        // Reads and writes alternate because both buffers pass through mRows: reading depth before
        // the vectorization rows are written would lose them. The first failure ends the chain.
        if (!readInto(vectorization.getTextureId(), GL_RGBA, GL_UNSIGNED_BYTE, 4, tile, stride) ||
            !mFinal.writeTileRows(ScreenshotBufferKind::VectorizationData, mRows, stride, tile) ||
            !readInto(depth.getTextureId(), GL_DEPTH_COMPONENT, GL_FLOAT, 4, tile, stride) ||
            !mFinal.writeTileRows(ScreenshotBufferKind::Depth, mRows, stride, tile)) {
            return false;
        }
    }
    return true;
}

}  // namespace solvers
}  // namespace tq

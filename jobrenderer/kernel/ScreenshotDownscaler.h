#pragma once
// Reduces a supersampled tile (its outer size, border included) to its final pixels in one
// full-screen pass with multiple render targets: colour, and as asked instance identifiers,
// vectorization data and depth, into textures the downscaler owns (resized with the tile).
// The program is one of the three downscaling programs ("SolverDownscalingNoIds",
// "SolverDownscalingInstanceId", "SolverDownscalingInstanceIdVectorizationData"), its outputs at
// locations 0, 1 and 2. The GL state the pass changes is given back. GL context thread.

#include <GL/glew.h>

#include <cstdint>

namespace tq {
namespace solvers {

struct ScreenshotDownscaleInputs {
    GLuint color = 0;          // "OUT_TEXTURE"
    GLuint ids = 0;            // "UNPACKED_INSTANCE_IDS", with ids
    GLuint vectorization = 0;  // "UNPACKED_VECTORIZATION_DATA", with vectorization data
    GLuint depth = 0;          // "DEPTH_COPY", with vectorization data
    uint32_t outerWidth = 0, outerHeight = 0;
    uint32_t border = 0;  // supersampled pixels left of and below the inner rectangle
};

class ScreenshotDownscaler {
public:
    ScreenshotDownscaler(bool withIds, bool withVectorizationData);
    ~ScreenshotDownscaler();
    ScreenshotDownscaler(const ScreenshotDownscaler&) = delete;
    ScreenshotDownscaler& operator=(const ScreenshotDownscaler&) = delete;

    // The catalog name of the program for the flags.
    static const char* programName(bool withIds, bool withVectorizationData);

    // Draws width x height final pixels from the block of supersampling x supersampling source pixels
    // each. False (CRITICAL) for a missing input, a factor of 0, a block past the outer tile or an
    // incomplete framebuffer; the outputs are then not to be read.
    bool downscale(GLuint program, const ScreenshotDownscaleInputs& inputs, uint32_t supersampling,
                   uint32_t width, uint32_t height);

    GLuint colorTexture() const { return mTextures[0]; }
    GLuint idTexture() const { return mTextures[1]; }
    GLuint vectorizationTexture() const { return mTextures[2]; }
    GLuint depthTexture() const { return mTextures[3]; }

private:
    bool ensureTargets(uint32_t width, uint32_t height);

    bool mWithIds;
    bool mWithVectorizationData;
    GLuint mFramebuffer = 0;
    GLuint mTextures[4] = {0, 0, 0, 0};
    GLuint mQuad = 0;
    GLuint mVertexArray = 0;
    uint32_t mWidth = 0, mHeight = 0;
};

}  // namespace solvers
}  // namespace tq

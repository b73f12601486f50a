#pragma once
// Reduces a supersampled tile (its outer size, border included) to its final pixels in one
// full-screen pass with multiple render targets into the downscale framebuffer, whose attachments the
// texture manager keeps under their names after the pass: "DOWNSCALED_OUT_TEXTURE" always,
// "DOWNSCALED_UNPACKED_INSTANCE_IDS" with identifiers, "DOWNSCALED_UNPACKED_VECTORIZATION_DATA" and
// "DOWNSCALED_DEPTH_TEXTURE" with vectorization data (the depth attachment, unnamed otherwise), each
// at the final tile size. The program is one of the three downscaling programs
// ("SolverDownscalingNoIds", "SolverDownscalingInstanceId",
// "SolverDownscalingInstanceIdVectorizationData"), its outputs at locations 0, 1 and 2. The GL state
// the pass changes is given back. GL context thread; needs the current GL renderer's texture manager.

#include <GL/glew.h>

#include <cstdint>

#include "jobrenderer/kernel/ScreenshotBuffers.h"
#include "kxSceneGraph/kxPointer.h"
#include "rendering/kxFrameBufferObject.h"
#include "rendering/textures/kxTextureManager.h"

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
    // The name the texture manager keeps a kind's output under.
    static const char* outputName(ScreenshotBufferKind kind);
    // The description of a kind's output at width x height (mode 0, context-sized).
    static kx::TextureDescriptor outputDescriptor(ScreenshotBufferKind kind, int width, int height);

    // Draws width x height final pixels from the block of supersampling x supersampling source pixels
    // each. False (CRITICAL) for a missing input, a factor of 0, a block past the outer tile, no
    // texture manager or an incomplete framebuffer; the outputs are then not to be read.
    bool downscale(GLuint program, const ScreenshotDownscaleInputs& inputs, uint32_t supersampling,
                   uint32_t width, uint32_t height);

    // The output of kind of the last downscale as the texture manager keeps it; empty when the
    // downscaler was not built for kind, no downscale succeeded or the texture is gone.
    kx::TextureReference requestOutput(ScreenshotBufferKind kind) const;
    const kx::FrameBufferObject& getFrameBuffer() const { return *mFrameBuffer; }

private:
    bool mWithIds;
    bool mWithVectorizationData;
    kx::kxPointer<kx::FrameBufferObject> mFrameBuffer;  // described once; sized at each downscale
    GLuint mQuad = 0;
    GLuint mVertexArray = 0;
    int mWidth = 0, mHeight = 0;  // of the last successful downscale
};

}  // namespace solvers
}  // namespace tq

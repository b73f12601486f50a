#pragma once
// Fast approximate anti-aliasing of the 8-bit image under "OUT_TEXTURE": one full-screen draw with a
// variant of the catalog shader "SmoothAA" into the pass's output, locked under "OUT_TEXTURE" in turn
// (GL_RGBA8, linear). The sub-pixel offset and the direction reduce divisor become the uniforms
// "FXAA_SUBPIX_SHIFT" = 1 / offset and "FXAA_REDUCE_MUL" = 1 / divisor (0.0 for 0).
//
// Runs on the GL context's thread, inside the pipeline's frame. The shader belongs to the manager.

#include <string>
#include <vector>

#include "rendering/kxFrameBufferObject.h"
#include "rendering/kxOpenGLPass.h"
#include "rendering/shaders/kxLightingDataHelper.h"

namespace kx {

class kxShader;

namespace FX {

class SmoothAAPass : public kxOpenGLPass {
public:
    static const kxRtti TYPE;
    const kxRtti& GetType() const override { return TYPE; }

    explicit SmoothAAPass(const std::string& name);
    ~SmoothAAPass() override;

    // Any value; they take effect at the next run.
    void setSubPixelOffset(int offset) { subPixelOffset = offset; }
    int getSubPixelOffset() const { return subPixelOffset; }
    void setDirectionReduce(int divisor) { directionReduce = divisor; }
    int getDirectionReduce() const { return directionReduce; }

    void begin(bool flag) override;
    void run() override;
    // "rt_w", "rt_h", "FXAA_REDUCE_MUL", "FXAA_SUBPIX_SHIFT" on the current shader; binds no texture.
    void uploadParameters(unsigned& unit);

    kxShader* getShader() const { return shader; }
    FrameBufferObject* getOutput() const { return output; }

private:
    kxShader* shader = nullptr;              // variant of "SmoothAA"; owned by the shader manager
    kxLightingDataHelper helper;             // the image's accessors
    FrameBufferObject* output;               // one reference held
    std::vector<LightingDataSource> inputs;  // the image
    int32_t subPixelOffset = 0;
    int32_t directionReduce = 0;
};

}  // namespace FX
}  // namespace kx

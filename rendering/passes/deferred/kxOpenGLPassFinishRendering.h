#pragma once
// Last pass of a pipeline: shows the current image, the texture locked as "OUT_TEXTURE" (RGBA8,
// linear filters, context-sized, as the smoothing pass creates it), on the bound framebuffer with
// the program "FinalPass". Without that program the pass clears to the background colour. The depth
// test is left as the pass found it. GL context thread only.

#include <string>

#include "rendering/kxOpenGLPass.h"

namespace kx {

class kxOpenGLPassFinishRendering : public kxOpenGLPass {
public:
    static const kxRtti TYPE;
    const kxRtti& GetType() const override { return TYPE; }

    explicit kxOpenGLPassFinishRendering(const std::string& name);
    ~kxOpenGLPassFinishRendering() override;

    void begin(bool) override {}
    void run() override;
    // Resolves the optional "GBufferisTransparentItems" (kept, not read).
    void inOutVariableResolution(kxPipelineCompileContext* context) override;

private:
    const bool* transparencyInput = nullptr;  // "GBufferisTransparentItems", or ownFlag
    bool ownFlag = false;
};

}  // namespace kx

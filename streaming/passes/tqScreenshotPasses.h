#pragma once
// Two passes of the screenshot pipeline that draw nothing. ScreenshotSubMetaPass runs the
// sub-pipeline it owns. ScreenshotTexturePassBlendStep, first step of the final blend, hands a
// tile's kept results back to the texture pool by marking them dynamic: "OPAQUE_OUT_TEXTURE",
// "GHOST_OUT_TEXTURE", "DEPTH_COPY", "UNPACKED_INSTANCE_IDS" and, when the pipeline's
// "WithVectorizationData" flag is resolved and true, "UNPACKED_VECTORIZATION_DATA". The pool
// reclaims them at the next frame; this frame can still read them. A missing name is skipped.
//
// GL context thread only.

#include <string>

#include "rendering/kxOpenGLPass.h"

namespace tq {

class ScreenshotSubMetaPass : public kx::kxOpenGLMetaPass {
public:
    static const kx::kxRtti TYPE;
    const kx::kxRtti& GetType() const override { return TYPE; }

    explicit ScreenshotSubMetaPass(const std::string& name);
    ~ScreenshotSubMetaPass() override;

    void run() override;
    void declareGlobalVariableForSubPipeline(kx::kxPipeline*, kx::kxPipelineCompileContext&) override {}
};

class ScreenshotTexturePassBlendStep : public kx::kxOpenGLPass {
public:
    static const kx::kxRtti TYPE;
    const kx::kxRtti& GetType() const override { return TYPE; }

    explicit ScreenshotTexturePassBlendStep(const std::string& name);
    ~ScreenshotTexturePassBlendStep() override;

    void run() override;
    // "WithVectorizationData" ("bool*"), optional.
    void inOutVariableResolution(kx::kxPipelineCompileContext* context) override;
    // Textures made dynamic by the last run.
    int getLastReleasedCount() const { return lastReleased; }

private:
    bool* withVectorizationData = nullptr;  // pipeline variable, may stay null
    int lastReleased = 0;
};

}  // namespace tq

#pragma once
// Runs a sub-pipeline over the G-buffer an earlier pass filled and keeps its "OUT_TEXTURE" under a
// name of its own: "OPAQUE_OUT_TEXTURE" (opaque mode) or "GHOST_OUT_TEXTURE" (ghost mode). Its frame
// buffer attaches the textures the G-buffer locked under its attachment names and clears them
// first (colour and depth when opaque, colour only for the ghost, whose depth stays).
//
// Needs the pipeline variables "GBufferDescriptor" and "GBufferDescriptorUpdate"; without them run
// does nothing and says so once. GL context thread only.

#include <string>

#include "rendering/kxFrameBufferObject.h"
#include "rendering/kxOpenGLPass.h"

namespace tq {

class RenderingMetaPass : public kx::kxOpenGLMetaPass {
public:
    static const kx::kxRtti TYPE;
    const kx::kxRtti& GetType() const override { return TYPE; }

    RenderingMetaPass(bool opaque, const std::string& name);
    ~RenderingMetaPass() override;

    void run() override;
    void inOutVariableResolution(kx::kxPipelineCompileContext* context) override;
    void declareGlobalVariableForSubPipeline(kx::kxPipeline*, kx::kxPipelineCompileContext&) override {}

    const char* getOutputName() const { return opaque ? "OPAQUE_OUT_TEXTURE" : "GHOST_OUT_TEXTURE"; }
    kx::FrameBufferObject* getFBO() const { return frameBuffer; }

private:
    kx::FrameBufferObject* frameBuffer;                    // one reference held
    const kx::FBODescriptor* gBufferDescriptor = nullptr;  // pipeline variable
    bool* gBufferDescriptorUpdate = nullptr;               // pipeline variable
    bool opaque;
    bool missingInputsLogged = false;
};

}  // namespace tq

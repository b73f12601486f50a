#pragma once
// Depth for the occlusion tests of a screenshot tile: per pixel the nearer of the G-buffer depth
// ("GBUFFER_DEPTH") and the static low-definition occluders' depth ("LD_STATIC_OCCLUDER_DEPTH",
// identifiers "LD_STATIC_OCCLUDER_IDS"), the latter only for items whose visual state lets their
// low-definition geometry show. The result is a depth texture locked as
// "GBUFFER_AND_LD_MIXED_DEPTH"; with frame dumps the colour of which side won (blue the G-buffer,
// red the occluders) is kept as "GBUFFER_AND_LD_MIXED_DEBUG".
//
// Program: "slvMixLDAndHDDepth" of the catalog. GL context thread only; the GL state the pass changes
// is put back.

#include "rendering/kxFBODescriptor.h"
#include "rendering/kxFrameBufferObject.h"
#include "rendering/kxOpenGLPass.h"

namespace kx {
class kxShader;
}
namespace zq {
class zqVisualStateTable;
}

namespace tq {
namespace solvers {

class MixDepthForOcclusionPass : public kx::kxOpenGLPass {
public:
    static const kx::kxRtti TYPE;
    const kx::kxRtti& GetType() const override { return TYPE; }

    // dumpFrames: the worker's frame-dump debug flag, fixed for the pass's life.
    MixDepthForOcclusionPass(bool dumpFrames, zq::zqVisualStateTable* visualStates);
    ~MixDepthForOcclusionPass() override;

    void inOutVariableResolution(kx::kxPipelineCompileContext* context) override;
    void begin(bool flag) override;
    void run() override;
    void end(bool flag, bool wait, bool check) override;

    kx::FrameBufferObject* getFBO() const { return frameBuffer; }

private:
    bool dumpFrames;
    zq::zqVisualStateTable* visualStates;                  // not owned
    const kx::FBODescriptor* gBufferDescriptor = nullptr;  // pipeline variable
    kx::FrameBufferObject* frameBuffer;                    // one reference held
    kx::kxShader* program = nullptr;                       // owned by the shader manager
};

}  // namespace solvers
}  // namespace tq

#pragma once
// The static low-definition model drawn as occluders into a framebuffer of the pass's own: the
// identifier of the item covering each pixel into "LD_STATIC_OCCLUDER_IDS" (three base-2048 digits
// in RGB16F), the depth into "LD_STATIC_OCCLUDER_DEPTH" (the G-buffer's depth format), both static
// and kept locked for the depth mixing pass. Items hidden, hidden in low definition, or transparent
// without being selected are left out. The geometry drawing and its program variants are the
// low-definition G-buffer pass's, on the catalog program "slvLDOccluder".
//
// GL context thread only; the GL state the pass changes is put back.

#include <string>

#include "rendering/kxFBODescriptor.h"
#include "rendering/kxFrameBufferObject.h"
#include "streaming/passes/zqFillGBufferLowDefPass.h"

namespace tq {
namespace solvers {

class DrawLDOccluderPass : public zq::zqFillGBufferLowDefPass {
public:
    static const kx::kxRtti TYPE;
    const kx::kxRtti& GetType() const override { return TYPE; }

    DrawLDOccluderPass(const std::string& name, const zq::zqGeometryManager& geometryManager,
                       const zq::zqVisualStateTable& table);
    ~DrawLDOccluderPass() override;

    void inOutVariableResolution(kx::kxPipelineCompileContext* context) override;
    void begin(bool flag) override;
    void run() override;

    kx::FrameBufferObject* getOccluderFBO() const { return occluders; }

private:
    kx::FrameBufferObject* occluders;                      // one reference held
    const kx::FBODescriptor* gBufferDescriptor = nullptr;  // pipeline variable
};

}  // namespace solvers
}  // namespace tq

#pragma once
// Outline post-process of the lit image "OUT_TEXTURE": pixels whose instance identifier differs from
// a neighbour at the outline width, or that lie on a feature when the G-buffer has its feature layer,
// are darkened to 0.6 of their colour. Its result is locked under "OUT_TEXTURE" in turn. The program
// is a variant of the catalog program "slvEdgeDetect" per input layout; without it the pass draws
// nothing and the lit image stays the one under the name.
//
// GL context thread only; no program stays bound and the units it used are unbound.

#include <string>
#include <vector>

#include "rendering/kxFBODescriptor.h"
#include "rendering/kxFrameBufferObject.h"
#include "rendering/kxOpenGLPass.h"
#include "rendering/shaders/kxLightingDataHelper.h"

namespace kx {
class kxShader;
}

namespace tq {
namespace solvers {

class EdgeDetectPass : public kx::kxOpenGLPass {
public:
    static const kx::kxRtti TYPE;
    const kx::kxRtti& GetType() const override { return TYPE; }

    EdgeDetectPass();
    ~EdgeDetectPass() override;

    void setOutlineWidth(float pixels) { outlineWidth = pixels; }
    float getOutlineWidth() const { return outlineWidth; }

    void inOutVariableResolution(kx::kxPipelineCompileContext* context) override;
    void begin(bool flag) override;
    void run() override;

    kx::FrameBufferObject* getFBO() const { return frameBuffer; }
    kx::kxShader* getProgram() const { return program; }

private:
    kx::kxShader* program = nullptr;  // owned by the shader manager
    kx::kxLightingDataHelper lightingData;
    kx::FrameBufferObject* frameBuffer;  // one reference held
    std::vector<kx::LightingDataSource> sources;
    const kx::FBODescriptor* gBufferDescriptor = nullptr;  // pipeline variable
    float outlineWidth = 1.0f;
};

}  // namespace solvers
}  // namespace tq

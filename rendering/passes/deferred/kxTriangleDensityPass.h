#pragma once
// Diagnostic view of overdraw: every object of the frame's visible set ("VisibleSet", kxVisibleSet*)
// drawn additively with the program "TriangleDensity" over a cleared (0, 0, 0, 0) target, back faces
// culled, so that each 8-bit channel counts the front-facing triangles over a pixel. Without the
// program the pass only clears. The GL state it changes (clear colour, depth test and writes,
// blending, face culling) is restored. GL context thread only.

#include <string>

#include "rendering/kxOpenGLPass.h"
#include "rendering/passes/deferred/kxVisibleSet.h"
#include "rendering/shaders/kxShader.h"

namespace kx {

class kxTriangleDensityPass : public kxOpenGLPass {
public:
    static const kxRtti TYPE;
    const kxRtti& GetType() const override { return TYPE; }

    explicit kxTriangleDensityPass(const std::string& name);
    ~kxTriangleDensityPass() override;

    void run() override;
    // Resolves "VisibleSet".
    void inOutVariableResolution(kxPipelineCompileContext* context) override;

private:
    kxShader* densityShader = nullptr;         // "TriangleDensity", fetched at the first run
    const kxVisibleSet* visibleSet = nullptr;  // "VisibleSet"
};

}  // namespace kx

#pragma once
// Lays the scene's CAD annotations over a shaded frame: the annotation renderer draws every view
// into its own colour, identifier and depth textures ("ANNOTATION_COLOR_OUT", "ANNOTATION_ID_OUT",
// "ANNOTATION_DEPTH_OUT"), then one full-screen pass ("annotationBlend", or "annotationBlendNoIds"
// without identifiers) composes them with "OUT_TEXTURE", "DEPTH_COPY" and "UNPACKED_INSTANCE_IDS"
// into new textures that take those names over. A frame in which nothing was drawn, or that lacks
// one of its three textures, is left as it is. Reads the optional input "AllowPulseHighlight".
//
// GL context thread only; the GL state the pass changes is put back.

#include <string>

#include "annotations/rendering/kxGLCadAnnotationRenderer.h"
#include "kxSceneGraph/kxPointer.h"
#include "rendering/kxFrameBufferObject.h"
#include "rendering/kxOpenGLPass.h"
#include "wm4/Wm4ColorRGB.h"

namespace kx {
class kxShader;
}

namespace tq {

class AnnotationPass : public kx::kxOpenGLPass {
public:
    static const kx::kxRtti TYPE;
    const kx::kxRtti& GetType() const override { return TYPE; }

    // renderer is not owned and must outlive the pass.
    AnnotationPass(const std::string& name, kx::kxGLCadAnnotationRenderer& renderer, bool withIds);
    ~AnnotationPass() override;

    void stopTime(bool stopped) { timeStopped = stopped; }
    Wm4::ColorRGB computeHighlightColor() const;
    const kx::FrameBufferObject& getFBO() const { return *frameBuffer; }

    void inOutVariableResolution(kx::kxPipelineCompileContext* context) override;
    void begin(bool flag) override;
    void run() override;
    void end(bool, bool, bool) override {}

private:
    kx::kxGLCadAnnotationRenderer& renderer;
    kx::kxPointer<kx::FrameBufferObject> frameBuffer;
    kx::kxShader* blendShader = nullptr;
    bool* allowPulse = nullptr;
    bool timeStopped = false;
    bool withIds;
    kx::AnnotationTextureSource colorSource{"ANNOTATION_COLOR_OUT"};
    kx::AnnotationTextureSource idSource{"ANNOTATION_ID_OUT"};
    kx::AnnotationTextureSource depthSource{"ANNOTATION_DEPTH_OUT"};
};

}  // namespace tq

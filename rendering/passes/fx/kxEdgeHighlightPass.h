#pragma once
// Post-processing pass that draws edges over the image under "OUT_TEXTURE": its shader, a variant of
// the catalog shader "edgeHighlight" per mode and input layout, reads the image, the reconstructed
// depth and the G-buffer's normal and flags, and writes the result into the pass's own output,
// locked under "OUT_TEXTURE" in turn (16-bit float).
//
// Runs on the GL context's thread, inside the pipeline's frame. The shader belongs to the manager.

#include <string>
#include <vector>

#include "rendering/kxFBODescriptor.h"
#include "rendering/kxFrameBufferObject.h"
#include "rendering/kxOpenGLPass.h"
#include "rendering/shaders/kxLightingDataHelper.h"
#include "wm4/Wm4ColorRGB.h"

namespace kx {

class kxShader;

namespace FX {

class EdgeHighlightPass : public kxOpenGLPass {
public:
    enum EdgeHighlightMode : int32_t { EH_BASIC = 0, EH_EDGE_AND_FLAT = 1 };

    static const kxRtti TYPE;
    const kxRtti& GetType() const override { return TYPE; }

    explicit EdgeHighlightPass(const std::string& name);
    ~EdgeHighlightPass() override;

    // Takes effect at the next begin; a value outside the enumeration is refused with a warning.
    void setHighlightMode(EdgeHighlightMode mode);
    EdgeHighlightMode getHighlightMode() const { return highlightMode; }
    void setEdgeColor(const Wm4::ColorRGB& color) { edgeColor = color; }
    const Wm4::ColorRGB& getEdgeColor() const { return edgeColor; }
    // "EH_BASIC", "EH_EDGE_AND_FLAT"; empty for another value.
    static std::string ModeName(int32_t mode);

    // Resolves "GBufferDescriptor" ("kxFBODescriptor const*").
    void inOutVariableResolution(kxPipelineCompileContext* context) override;
    void begin(bool flag) override;
    void run() override;
    // The pass's uniforms on the current shader; binds no texture.
    void uploadParameters(unsigned& unit);

    kxShader* getShader() const { return shader; }
    const std::vector<LightingDataSource>& getInputs() const { return inputs; }
    FrameBufferObject* getOutput() const { return output; }

private:
    kxShader* shader = nullptr;              // current variant; owned by the shader manager
    kxLightingDataHelper helper;             // the four inputs' accessors
    FrameBufferObject* output;               // one reference held
    std::vector<LightingDataSource> inputs;  // image, reconstructed depth, normal, flags
    const FBODescriptor* gBuffer = nullptr;  // published by the G-buffer pass; null until resolved
    EdgeHighlightMode highlightMode = EH_BASIC;
    float sceneUnit = 1.0f;
    float scale = 1.0f;
    Wm4::ColorRGB edgeColor = Wm4::ColorRGB(0.1f, 0.1f, 0.1f);
};

}  // namespace FX
}  // namespace kx

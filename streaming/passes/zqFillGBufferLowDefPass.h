#pragma once
// Draws the low-definition substitute of a streamed build into the G-buffer the G-buffer creation
// pass owns: a first-pass instance draws the static model (its culled part with back faces culled,
// then its other part) and the dynamic occluder geometry, any other instance the dynamic
// non-occluder geometry. The state byte of each geometry id hides the low-definition triangles of
// geometries that are hidden, drawn in high definition, or of the other (opaque or ghost) layer.
// The pass draws into the G-buffer's own textures (found by their lock names) without clearing.
//
// Publishes "IsRenderableSKWItemsFirstPass" (first-pass instance) or "IsRenderableSKWItems" (bool):
// true once a low-definition pass ran in the frame. Program variants are derived from "zqGBufferLowDef"
// with a name that starts with the pass's base shader name, so passes of different bases never share
// variants.
//
// GL context thread only; the GL state the pass changes is put back.

#include <string>
#include <vector>

#include "rendering/kxFrameBufferObject.h"
#include "rendering/kxOpenGLPass.h"

namespace kx {
class kxShader;
}

namespace zq {

class zqGeometryManager;
class zqVisualStateTable;

class zqFillGBufferLowDefPass : public kx::kxOpenGLPass {
public:
    static const kx::kxRtti TYPE;
    const kx::kxRtti& GetType() const override { return TYPE; }

    // Both sources must outlive the pass.
    zqFillGBufferLowDefPass(const std::string& name, const zqGeometryManager& geometryManager,
                            const zqVisualStateTable& table, bool onlyLowDef, bool firstPass);
    ~zqFillGBufferLowDefPass() override;

    void enableGhost(bool on) { ghost = on; }
    void setStaticEnabled(bool on) { staticEnabled = on; }
    void setDynamicEnabled(bool on) { dynamicEnabled = on; }
    bool isStaticEnabled() const { return staticEnabled; }
    bool isDynamicEnabled() const { return dynamicEnabled; }
    bool isRenderable() const { return renderable; }

    // The variant of the flags (and the geometry format), cached by its 5-bit key; null when the base
    // program is not registered (asked again at the next call).
    kx::kxShader* getShaderLowDef(bool ghostLayer, bool cutPlanes, bool groupedCutPlanes,
                                  bool onlyLowDefinition);
    // Name and define text of a variant of base.
    static void VariantName(const std::string& base, bool ghostLayer, bool cutPlanes, bool groupedCutPlanes,
                            bool onlyLowDefinition, bool optimized, std::string& name, std::string& defines);
    // Draws the low-definition models into the current target.
    void drawGeometricModel();

    void begin(bool flag) override;
    void run() override;
    void end(bool flag, bool wait, bool check) override;
    void inOutVariableResolution(kx::kxPipelineCompileContext* context) override;

    kx::FrameBufferObject* getFBO() const { return frameBuffer; }

protected:
    std::string baseShaderName = "zqGBufferLowDef";  // a derived pass may replace it in its constructor

private:
    const kx::FBODescriptor* gBuffer = nullptr;  // "GBufferDescriptor"
    bool* gBufferUpdated = nullptr;              // "GBufferDescriptorUpdate"
    const zqGeometryManager& geometryManager;
    const zqVisualStateTable& table;
    kx::FrameBufferObject* frameBuffer;   // one reference held
    std::vector<kx::kxShader*> variants;  // 64 entries by key; owned by the shader manager
    bool firstPass;
    bool onlyLowDef;
    const bool* firstPassResult = nullptr;  // "IsRenderableSKWItemsFirstPass" of the first-pass instance
    bool ghost = false;
    bool renderable = true;
    bool staticEnabled = true;
    bool dynamicEnabled = true;
};

}  // namespace zq

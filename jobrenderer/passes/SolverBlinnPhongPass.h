#pragma once
// Deferred shading of the screenshot G-buffer into "OUT_TEXTURE" (RGBA16F): each pixel's material
// colour (its own material digits, else the item's entry in the material state table, looked up in
// the GPU material texture) lit by one white head light (Blinn-Phong: ambient 0.6, lighting share
// 0.4, specular 0.15, shininess 4), or flat (the colour only). Pixels without geometry are
// (0, 0, 0, 1). The view-space positions go to "RECONSTRUCTED_DEPTH": the opaque instance makes the
// texture, the ghost instance renders into it.
//
// Programs: "SolverBlinnPhong" and "SolverFlatShading" of the catalog, derived per lighting-data
// layout. The G-buffer comes from the pipeline variable "GBufferDescriptor". GL context thread only;
// depth test and depth writes are on again afterwards, no program bound, units unbound.

#include <memory>
#include <string>
#include <vector>

#include "rendering/kxFBODescriptor.h"
#include "rendering/kxFrameBufferObject.h"
#include "rendering/kxOpenGLPass.h"
#include "rendering/shaders/kxLightingDataHelper.h"

namespace kx {
class kxMaterialStateTable;
class kxShader;
}  // namespace kx

namespace tq {
namespace solvers {

class MaterialManager;

class SolverBlinnPhongPass : public kx::kxOpenGLPass {
public:
    static const kx::kxRtti TYPE;
    const kx::kxRtti& GetType() const override { return TYPE; }

    SolverBlinnPhongPass(const std::string& name, MaterialManager& materials, bool opaque);
    ~SolverBlinnPhongPass() override;

    void setFlatShading(bool flat) { flatShading = flat; }
    bool isFlatShading() const { return flatShading; }

    void inOutVariableResolution(kx::kxPipelineCompileContext* context) override;
    void begin(bool flag) override;
    void run() override;

    kx::FrameBufferObject* getOutputFBO() const { return outputFrameBuffer; }
    kx::FrameBufferObject* getPositionFBO() const { return positionFrameBuffer; }

private:
    void buildLightingDataSources();
    void updateLightingDataTextures();
    kx::kxShader* selectProgram(bool changed);
    void uploadMaterialUniforms();

    kx::kxMaterialStateTable* materialStateTable;          // may be null
    const kx::FBODescriptor* gBufferDescriptor = nullptr;  // pipeline variable
    bool opaque;
    bool flatShading = false;
    kx::kxLightingDataHelper lightingData;
    std::vector<kx::LightingDataSource> sources;
    kx::kxShader* blinnPhongProgram = nullptr;  // owned by the shader manager
    kx::kxShader* flatProgram = nullptr;
    kx::FrameBufferObject* outputFrameBuffer;    // one reference held
    kx::FrameBufferObject* positionFrameBuffer;  // one reference held
    bool initialised = false;
};

}  // namespace solvers
}  // namespace tq

#pragma once
// The deferred lighting pass of the BRDF model. Each frame it rebuilds the view-space positions from
// the G-buffer depth, draws the ambient and environment term (the program "brdfAmbiantPass", lit by
// a mip-mapped environment cube map) into the accumulation frame buffer, whose colour texture is
// "OUT_TEXTURE", then adds every visible light with the BRDF model (composeLighting).
//
// Inputs: "VisibleLights" (kxVisibleLights), "GBufferDescriptor" (kxFBODescriptor const*), optional
// "EnableShadowMap" (bool, true when absent). The accumulation frame buffer's depth is the G-buffer's
// depth-stencil texture (GL_DEPTH24_STENCIL8 under the G-buffer's depth name). A frame without a
// scene root, without a G-buffer description with a depth attachment, or without an environment map
// is skipped (nothing drawn, nothing bound). The environment map is read once per rendering context:
// <folder>/shinyglass_e/shiny_m0<level>_c0<face>.jpg, faces in the order 0, 1, 3, 2, 4, 5.
//
// Abstract: the derived pass describes its G-buffer inputs (initLightingData, once) and refreshes
// them each frame (fetchLightingDataTextures). The constructor makes GL calls: build it with the
// context current. GL context thread only.

#include <string>
#include <vector>

#include "kxSceneGraph/kxCubeTexture.h"
#include "rendering/passes/deferred/kxOpenGLPassLightingComposer.h"

namespace kx {

class kxOpenGLPassBRDF : public kxOpenGLPassLightingComposer {
public:
    static const kxRtti TYPE;
    const kxRtti& GetType() const override { return TYPE; }

    // createPositionsTexture false: the positions attachment uses the texture registered under
    // positionsTextureName; true: the pass allocates it and only registers it under that name.
    kxOpenGLPassBRDF(const std::string& name, const std::string& environmentFolder,
                     bool createPositionsTexture, const std::string& positionsTextureName);
    ~kxOpenGLPassBRDF() override;

    void begin(bool flag) override;
    void run() override;
    void end(bool flag, bool wait, bool check) override;
    std::string getStats() const override;
    // Resolves the optional "EnableShadowMap", then "VisibleLights" and "GBufferDescriptor".
    void inOutVariableResolution(kxPipelineCompileContext* context) override;

    const FBODescriptor* getGBufferDescriptor() const { return gBufferDescriptor; }
    kxShader* getAmbientShader() const { return ambientShader; }
    // Obtains the ambient shader (a variant of "brdfAmbiantPass" for the lighting data) once.
    void initAmbiantPass();

    // The six faces of an environment map; null when a face's level 0 does not load.
    static kxPointer<kxCubeTexture> LoadEnvironmentCubeMap(const std::string& folder);

    // The pipeline inputs set directly, for a pass run outside a compiled pipeline (null: absent).
    void setInputs(const bool* shadowSwitch, const kxVisibleLights* lights, const FBODescriptor* gBuffer);

protected:
    // Fills sources with the G-buffer inputs; called once, when the frame buffers are described.
    virtual void initLightingData(std::vector<LightingDataSource>& sources) = 0;
    // Refreshes sources for the frame; called by every run before the shader code is derived.
    virtual void fetchLightingDataTextures(std::vector<LightingDataSource>& sources) = 0;

    const bool* shadowSwitch;                          // "EnableShadowMap", or ownShadowSwitch
    const kxVisibleLights* visibleLights = nullptr;    // "VisibleLights"
    kxShader* ambientShader = nullptr;                 // not owned; kept once obtained
    kxIlluminationModelBuilderInterface* brdfModel;    // owned
    const FBODescriptor* gBufferDescriptor = nullptr;  // "GBufferDescriptor"
    std::string environmentFolder;
    std::string positionsTextureName;
    std::vector<LightingDataSource> lightingSources;
    bool ownShadowSwitch = true;
    bool createPositionsTexture;

private:
    void describeFrameBuffers(int width, int height);
    void drawAmbient(kxOpenGLPassRenderingContext* context, kxCubeTexture* environment);
    bool frameUsable(const kxOpenGLPassRenderingContext* context) const;
};

}  // namespace kx

// The BRDF illumination model of the lighting shaders.
class kxBRDFIlluminationModel : public kx::kxIlluminationModelBuilderInterface {
public:
    ~kxBRDFIlluminationModel() override;
    std::string getIlluminationShaderCode() override;
    std::string getIlluminationModelName() override;
};

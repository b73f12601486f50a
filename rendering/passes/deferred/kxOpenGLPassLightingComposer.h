#pragma once
// Base of the deferred lighting passes: the lighting accumulation frame buffer, the frame buffer of
// view-space positions rebuilt from the G-buffer depth, and composeLighting, which adds every visible
// light into the accumulation buffer. A light with far attenuation is shaded only inside its light
// volume (sphere for a point light, cone or sphere for a spot, cylinder for a directional light),
// marked in the stencil buffer; the others are shaded over the whole screen. The light shader is the
// shader manager's variant of the light type's shader for the illumination model (Phong unless the
// caller gives another).
//
// Files: kxOpenGLPassLightingComposer.cpp (set-up, statistics, composeLighting, light volumes),
//        kxLightUniforms.cpp (the Send* operations and ClearLightMaps).
//
// Matrices are column-major (kxGLMatrix4) and uploaded untransposed. GL context thread only; the
// warning for an empty light list is given once per process.

#include <string>
#include <vector>

#include "rendering/kxFrameBufferObject.h"
#include "rendering/kxOpenGLPass.h"
#include "rendering/passes/deferred/kxGLMatrix4.h"
#include "rendering/passes/deferred/kxVisibleLight.h"
#include "rendering/shaders/kxLightingDataHelper.h"
#include "rendering/shaders/kxShaderMgr.h"

namespace kx {

class kxGLRenderer;
class kxGeometry;

class kxOpenGLPassLightingComposer : public kxOpenGLPass {
public:
    static const kxRtti TYPE;
    const kxRtti& GetType() const override { return TYPE; }

    // Sends a light's uniforms to the current shader (context, light, frame buffer, skip maps).
    using LightSender = void (kxOpenGLPassLightingComposer::*)(kxOpenGLPassRenderingContext*, kxLight*,
                                                               FrameBufferObject*, bool);
    // Draws a unit light volume with the current shader.
    using VolumeDrawer = void (kxGLRenderer::*)();
    // A screen rectangle in normalised device coordinates.
    struct ScreenRect {
        float minX, minY, maxX, maxY;
    };

    explicit kxOpenGLPassLightingComposer(const std::string& name);
    ~kxOpenGLPassLightingComposer() override;

    void begin(bool flag) override;
    void end(bool flag, bool wait, bool check) override;
    void inOutVariableResolution(kxPipelineCompileContext*) override {}
    // "Send <s> spots, <o> omni and <d> directional lights"; the three counters go back to 0.
    std::string getStats() const override;

    FrameBufferObject* getAccumLightingFBO() const { return accumulationFBO; }
    FrameBufferObject* getConvertedPositionsFBO() const { return positionsFBO; }

    // Adds every visible light into the accumulation buffer, bound with a stencil clear (and a colour
    // clear with clearColor). model null: the default (Phong) model. GL state restored at the end
    // (face culling on, blending off, depth writes and test on; depth function GL_LEQUAL).
    void composeLighting(const kxVisibleLights& lights, bool shaderFlag, bool unused,
                         kxIlluminationModelBuilderInterface* model, bool clearColor);
    // The stencil light-volume technique for one light; light index and geometry unused.
    void renderLight(kxOpenGLPassRenderingContext* context, kxLight* light, int lightIndex,
                     kxShaderMgr* shaders, kxShader* lightShader, FrameBufferObject* frameBuffer,
                     const kxGLMatrix4& volumeMatrix, VolumeDrawer drawVolume, LightSender sendLight,
                     kxGeometry* geometry, const ScreenRect& rect);
    void renderLightVolume(kxOpenGLPassRenderingContext* context, kxGeometry* geometry);

    void SendDirectionalLightToShader(kxOpenGLPassRenderingContext* context, kxLight* light,
                                      FrameBufferObject* frameBuffer, bool skipMaps);
    void SendPointLightToShader(kxOpenGLPassRenderingContext* context, kxLight* light,
                                FrameBufferObject* frameBuffer, bool skipMaps);
    // Position and direction in view space, attenuation, colour, intensity and the cut-off angle
    // ("uLight.SpotCutOff", radians).
    void SendSpotLightToShader(kxOpenGLPassRenderingContext* context, kxLight* light,
                               FrameBufferObject* frameBuffer, bool skipMaps);
    void SendLightColorToShader(kxOpenGLPassRenderingContext* context, kxLight* light);
    void SetSamplerShadowMap(kxOpenGLPassRenderingContext*, int, const std::string&, kxObject*) {}
    void ClearLightMaps(kxLight* light, bool skip);

    // out = view x T(position) x R(axis, angle) x S(scale); with projection, projection x that.
    static void computeMatrix(const kxGLMatrix4& view, const Wm4::Vector3<float>& position, float angle,
                              const Wm4::Vector3<float>& axis, kxGLMatrix4& out,
                              const Wm4::Vector3<float>& scale);
    static void computeMatrix(const kxGLMatrix4& view, const kxGLMatrix4& projection,
                              const Wm4::Vector3<float>& position, float angle,
                              const Wm4::Vector3<float>& axis, kxGLMatrix4& out,
                              const Wm4::Vector3<float>& scale);
    // Translation view x (position, 1); local X, Y, Z to view +Y, +Z, -X scaled (angle, axis unused).
    static void computeBillboardMatrix(const kxGLMatrix4& view, const Wm4::Vector3<float>& position,
                                       float angle, const Wm4::Vector3<float>& axis, kxGLMatrix4& out,
                                       const Wm4::Vector3<float>& scale);
    // Angle and axis that turn +Z onto the unit direction d.
    static void rotationToDirection(const Wm4::Vector3<float>& d, float& angle, Wm4::Vector3<float>& axis);
    // Rectangle covered by the unit cube under modelView, corners kept in front of the near plane.
    static ScreenRect pointLightScreenRect(const kxGLMatrix4& modelView, const kxGLMatrix4& projection,
                                           float nearDistance);

protected:
    // Called after a light's uniforms were sent; does nothing here.
    virtual void uploadCustomParameters(kxLight* light) { (void)light; }
    // Binds the lighting-data textures from unit 0 on, then the positions texture as "DepthMap".
    virtual void SendMapsToShader(kxOpenGLPassRenderingContext* context, kxLight* light,
                                  FrameBufferObject* frameBuffer);

    // Reset by the const getStats.
    mutable int spotCount = 0;           // spot lights met since the last getStats
    mutable int omniCount = 0;           // point lights met since the last getStats
    mutable int directionalCount = 0;    // directional lights met since the last getStats
    kxShader* stencilShader = nullptr;   // "Stencil", fetched at the first renderLight
    FrameBufferObject* accumulationFBO;  // one reference held
    FrameBufferObject* positionsFBO;     // one reference held
    bool frameBuffersBuilt = false;      // raised by the derived pass when it describes both
    kxIlluminationModelBuilderInterface* defaultIlluminationModel;  // owned: Phong
    kxLightingDataHelper lightingDataHelper;                        // G-buffer inputs of the lighting shaders

private:
    void drawVolumeLight(kxOpenGLPassRenderingContext* context, kxLight* light, int index,
                         kxShaderMgr* shaders, kxShader* lightShader);
    void drawFullScreenLight(kxOpenGLPassRenderingContext* context, kxLight* light, kxShaderMgr* shaders,
                             kxShader* lightShader);
};

}  // namespace kx

// The Phong illumination model of the lighting shaders.
class kxPhongIlluminationModel : public kx::kxIlluminationModelBuilderInterface {
public:
    ~kxPhongIlluminationModel() override;
    std::string getIlluminationShaderCode() override;
    std::string getIlluminationModelName() override;
};

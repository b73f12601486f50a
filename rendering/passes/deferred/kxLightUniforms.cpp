// The light uniforms of the lighting shaders and the texture units they bind.
#include <GL/glew.h>

#include <cmath>

#include "rendering/kxGLRenderer.h"
#include "rendering/passes/deferred/kxDeferredShading.h"
#include "rendering/passes/deferred/kxOpenGLPassLightingComposer.h"
#include "wm4/Wm4Math.h"

namespace kx {

namespace {

// Pass w = 1 for a position, so that the camera's translation applies, and w = 0 for a direction,
// which is then just rotated.
Wm4::Vector4<float> toView(const kxCamera& camera, const Wm4::Vector3<float>& v, float w) {
    return kxGLMatrix4::FromRowForm(camera.getViewMatrix()) * Wm4::Vector4<float>(v[0], v[1], v[2], w);
}

// Normalised over its four components; zero when too short.
Wm4::Vector4<float> normalised(const Wm4::Vector4<float>& v) {
    const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2] + v[3] * v[3]);
    // Written as a negated comparison so that a NaN length also ends in the zero vector instead of
    // being divided by.
    if (!(length > Wm4::Math<float>::ZERO_TOLERANCE)) return Wm4::Vector4<float>(0.0f, 0.0f, 0.0f, 0.0f);
    return Wm4::Vector4<float>(v[0] / length, v[1] / length, v[2] / length, v[3] / length);
}

void sendViewport(kxOpenGLPassRenderingContext* context, kxShaderMgr* shaders) {
    // Sends reciprocals: a 1600 x 800 viewport gives (0.000625, 0.00125). Both sizes have to be
    // non-zero for a finite result.
    deferred::setVec2(shaders, "rviewport", 1.0f / float(context->viewportSize[0]),
                      1.0f / float(context->viewportSize[1]));
}

// Point and spot lights carry their angles in radians.
Wm4::Vector4<float> attenuationInRadians(const kxLight& light) {
    // Converts a copy, so the light keeps its degrees and can be sent again each frame. Components
    // 0 and 3 are the angles (90 becomes about 1.5708); 1 and 2 pass unchanged.
    Wm4::Vector4<float> a = light.getAttenuationData();
    a[0] *= Wm4::Math<float>::DEG_TO_RAD;
    a[3] *= Wm4::Math<float>::DEG_TO_RAD;
    return a;
}

void sendColour(kxShaderMgr* shaders, const kxLight& light) {
    deferred::setVec3(shaders, "uLight.LightDiffuseColor", static_cast<const float*>(light.diffuse));
    deferred::setFloat(shaders, "uLight.LightIntensity", light.intensity);
}

}  // namespace

// Binds the lighting data first and then attachment 0 of positionsFBO, which must exist, as
// "DepthMap". ClearLightMaps walks the units in the same order, so a change here has to be
// repeated there.
void kxOpenGLPassLightingComposer::SendMapsToShader(kxOpenGLPassRenderingContext* context, kxLight*,
                                                    FrameBufferObject*) {
    kxShaderMgr* shaders = context->shaderManager;
    uint32_t unit = 0;
    lightingDataHelper.enableLightingDataUniforms(*shaders, unit);
    const TextureReference positions = positionsFBO->getBoundTexture(0);
    glActiveTexture(GL_TEXTURE0 + unit);
    // Bound to the target that the texture itself reports, on the unit number left after the
    // helper's call. Without a valid texture the bind is skipped, but the sampler is still pointed
    // at that unit.
    if (positions.isValid()) glBindTexture(positions.getDescriptor().target, positions.getTextureId());
    deferred::setInt(shaders, "DepthMap", int(unit));
    // Leaves unit 0 active, so that later binds that choose no unit do not land on the depth
    // map's.
    glActiveTexture(GL_TEXTURE0);
}

void kxOpenGLPassLightingComposer::SendDirectionalLightToShader(kxOpenGLPassRenderingContext* context,
                                                                kxLight* light,
                                                                FrameBufferObject* frameBuffer,
                                                                bool skipMaps) {
    kxShaderMgr* shaders = context->shaderManager;
    // Activates the shader that is already current, because glUniform calls write to the program
    // in use.
    deferred::makeCurrentAndActive(shaders, shaders->getCurrent());
    if (!skipMaps) SendMapsToShader(context, light, frameBuffer);
    sendViewport(context, shaders);
    const Wm4::Vector4<float> position = toView(*context->camera, light->position, 1.0f);
    // Normalised after the transform, so a scale in the view matrix or in the light's own
    // direction does not reach the shader. A zero direction stays zero.
    const Wm4::Vector4<float> direction = normalised(toView(*context->camera, light->direction, 0.0f));
    deferred::setVec3(shaders, "uLight.LightPosition", &position[0]);
    deferred::setVec3(shaders, "uLight.LightDirection", &direction[0]);
    // Sent as stored, without the conversion to radians that point and spot lights get.
    const Wm4::Vector4<float> attenuation = light->getAttenuationData();
    deferred::setVec4(shaders, "uLight.AttenuationData", &attenuation[0]);
    sendColour(shaders, *light);
}

// Does not activate a shader itself, unlike the directional and spot versions: the manager's
// current shader has to be in use already when this is called.
void kxOpenGLPassLightingComposer::SendPointLightToShader(kxOpenGLPassRenderingContext* context,
                                                          kxLight* light, FrameBufferObject* frameBuffer,
                                                          bool skipMaps) {
    kxShaderMgr* shaders = context->shaderManager;
    if (!skipMaps) SendMapsToShader(context, light, frameBuffer);
    sendViewport(context, shaders);
    const Wm4::Vector4<float> position = toView(*context->camera, light->position, 1.0f);
    deferred::setVec3(shaders, "uLight.LightPosition", &position[0]);
    const Wm4::Vector4<float> attenuation = attenuationInRadians(*light);
    deferred::setVec4(shaders, "uLight.AttenuationData", &attenuation[0]);
    sendColour(shaders, *light);
    // Such a light also sends its untransformed position and the matrix from view back to world
    // space. For other lights the two uniforms are not touched and keep whatever the program last
    // received.
    if (light->worldPosition) {
        deferred::setVec3(shaders, "lightPositionNoView", &light->position[0]);
        deferred::setMat4(shaders, "viewInverse",
                          kxGLMatrix4::FromRowForm(context->camera->getInverseViewMatrix()).m);
    }
}

void kxOpenGLPassLightingComposer::SendSpotLightToShader(kxOpenGLPassRenderingContext* context,
                                                         kxLight* light, FrameBufferObject* frameBuffer,
                                                         bool skipMaps) {
    kxShaderMgr* shaders = context->shaderManager;
    // Must precede the maps as well as the uniforms, since SendMapsToShader sets sampler uniforms
    // too.
    deferred::makeCurrentAndActive(shaders, shaders->getCurrent());
    if (!skipMaps) SendMapsToShader(context, light, frameBuffer);
    sendViewport(context, shaders);
    const Wm4::Vector4<float> position = toView(*context->camera, light->position, 1.0f);
    const Wm4::Vector4<float> direction = normalised(toView(*context->camera, light->direction, 0.0f));
    deferred::setVec3(shaders, "uLight.LightPosition", &position[0]);
    deferred::setVec3(shaders, "uLight.LightDirection", &direction[0]);
    const Wm4::Vector4<float> attenuation = attenuationInRadians(*light);
    deferred::setVec4(shaders, "uLight.AttenuationData", &attenuation[0]);
    // Goes out as the light returns it; no conversion is applied here.
    deferred::setFloat(shaders, "uLight.SpotCutOff", light->getCutOffAngle());
    sendColour(shaders, *light);
}

// Writes the same two values as sendColour, but to plain uniforms outside the uLight structure.
// The current shader must be active.
void kxOpenGLPassLightingComposer::SendLightColorToShader(kxOpenGLPassRenderingContext* context,
                                                          kxLight* light) {
    deferred::setVec3(context->shaderManager, "lightDiffuseColor", static_cast<const float*>(light->diffuse));
    deferred::setFloat(context->shaderManager, "lightIntensity", light->intensity);
}

// Counterpart of SendMapsToShader. Pass the same skip value as for sending, so that units are
// cleared when they were filled.
void kxOpenGLPassLightingComposer::ClearLightMaps(kxLight* light, bool skip) {
    if (skip) return;
    uint32_t unit = 0;
    lightingDataHelper.disableLightingDataUniforms(unit);
    kxShader::BindOnly(int(unit++), GL_TEXTURE_2D, 0);  // "DepthMap"
    // A light map takes one more 2D unit, and a point light a cube unit after it. If the helper
    // leaves unit at 3, "DepthMap" is 3, the light map 4 and the cube map 5.
    if (light != nullptr && light->getLightMap() != nullptr) {
        kxShader::BindOnly(int(unit++), GL_TEXTURE_2D, 0);
        if (light->type == kxLight::LT_POINT) kxShader::BindOnly(int(unit++), GL_TEXTURE_CUBE_MAP, 0);
    }
    glActiveTexture(GL_TEXTURE0);
}

}  // namespace kx

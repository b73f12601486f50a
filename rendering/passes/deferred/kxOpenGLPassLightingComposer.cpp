/*
 * Adds up the light of a frame, one light after another, by blending into an accumulation frame
 * buffer. composeLighting sets the shared GL state, picks a shader for each usable light and hands
 * the light to one of two paths: drawVolumeLight builds a matrix for a bounding volume and passes
 * it to renderLight, which marks pixels in the stencil buffer and shades those, while
 * drawFullScreenLight shades without stencil. Both paths rely on the blend function, depth mask
 * and culling set by composeLighting, and both leave the depth test on and blending off for the
 * next light. The static matrix helpers hold no state, and the light counters grow until getStats
 * reads them.
 */
#include "rendering/passes/deferred/kxOpenGLPassLightingComposer.h"

#include <GL/glew.h>

#include <cfloat>
#include <cmath>
#include <limits>

#include "kxSceneGraph/kxGeometry.h"
#include "kxSystem/kxLogObject.h"
#include "rendering/kxGLRenderer.h"
#include "rendering/passes/deferred/kxDeferredShading.h"

namespace kx {

const kxRtti kxOpenGLPassLightingComposer::TYPE("kx.kxOpenGLPassLightingComposer", &kxOpenGLPass::TYPE);

namespace {
// The "no lights" warning is given once per process.
bool sWarnNoLights = true;
}  // namespace

// The two frame buffers are reference counted and can be handed out through the getters, so the
// pass takes its own reference on each here and gives it back in the destructor. The illumination
// model is not counted and is deleted directly.
kxOpenGLPassLightingComposer::kxOpenGLPassLightingComposer(const std::string& name)
    : kxOpenGLPass(name),
      accumulationFBO(new FrameBufferObject(false)),
      positionsFBO(new FrameBufferObject(false)),
      defaultIlluminationModel(new kxPhongIlluminationModel()),
      lightingDataHelper(false) {
    accumulationFBO->IncrementReferences();
    positionsFBO->IncrementReferences();
}

kxOpenGLPassLightingComposer::~kxOpenGLPassLightingComposer() {
    accumulationFBO->DecrementReferences();
    positionsFBO->DecrementReferences();
    delete defaultIlluminationModel;
}

// Does nothing, so the base class's begin does not run for this pass unless a derived class calls
// it; end does forward to the base.
void kxOpenGLPassLightingComposer::begin(bool) {}

void kxOpenGLPassLightingComposer::end(bool flag, bool wait, bool check) {
    kxOpenGLPass::end(flag, wait, check);
}

std::string kxOpenGLPassLightingComposer::getStats() const {
    // The text has to be built before the counters are cleared. The counts cover every
    // composeLighting call since the previous getStats, so a second call straight afterwards
    // reports three zeros.
    const std::string stats = "Send " + std::to_string(spotCount) + " spots, " + std::to_string(omniCount) +
                              " omni and " + std::to_string(directionalCount) + " directional lights";
    spotCount = omniCount = directionalCount = 0;
    return stats;
}

void kxOpenGLPassLightingComposer::computeMatrix(const kxGLMatrix4& view, const Wm4::Vector3<float>& position,
                                                 float angle, const Wm4::Vector3<float>& axis,
                                                 kxGLMatrix4& out, const Wm4::Vector3<float>& scale) {
    // Read from right to left: a vertex is scaled, then rotated, then moved, then taken to view
    // space. With an identity view, angle 0, position (5, 0, 0) and scale (2, 2, 10), the local
    // point (0, 0, 1) lands on (5, 0, 10). Scaling first keeps the scale along the volume's own
    // axes and leaves the position unscaled.
    out = view * kxGLMatrix4::Translation(position) * kxGLMatrix4::Rotation(axis, angle) *
          kxGLMatrix4::Scale(scale);
}

void kxOpenGLPassLightingComposer::computeMatrix(const kxGLMatrix4& view, const kxGLMatrix4& projection,
                                                 const Wm4::Vector3<float>& position, float angle,
                                                 const Wm4::Vector3<float>& axis, kxGLMatrix4& out,
                                                 const Wm4::Vector3<float>& scale) {
    // out holds the model-view product in between, so it must not be the same object as
    // projection, which would be overwritten before it is read.
    computeMatrix(view, position, angle, axis, out, scale);
    out = projection * out;
}

void kxOpenGLPassLightingComposer::computeBillboardMatrix(const kxGLMatrix4& view,
                                                          const Wm4::Vector3<float>& position, float,
                                                          const Wm4::Vector3<float>&, kxGLMatrix4& out,
                                                          const Wm4::Vector3<float>& scale) {
    // Starting from identity leaves 0 in the fourth component of the three axis columns, which the
    // assignments below do not touch.
    out = kxGLMatrix4::Identity();
    const Wm4::Vector4<float> centre =
        view * Wm4::Vector4<float>(position[0], position[1], position[2], 1.0f);
    // Each group of four elements is one column. The axes are written as constants in view space
    // and the rotation of the view matrix is dropped, so the shape keeps its attitude to the
    // camera however the camera turns. With scale (2, 3, 4), local (1, 0, 0) lands at centre + (0,
    // 2, 0) and local (0, 0, 1) at centre + (-4, 0, 0).
    out.m[0] = 0.0f, out.m[1] = scale[0], out.m[2] = 0.0f;    // local X -> view +Y
    out.m[4] = 0.0f, out.m[5] = 0.0f, out.m[6] = scale[1];    // local Y -> view +Z
    out.m[8] = -scale[2], out.m[9] = 0.0f, out.m[10] = 0.0f;  // local Z -> view -X
    out.m[12] = centre[0], out.m[13] = centre[1], out.m[14] = centre[2], out.m[15] = centre[3];
}

void kxOpenGLPassLightingComposer::rotationToDirection(const Wm4::Vector3<float>& d, float& angle,
                                                       Wm4::Vector3<float>& axis) {
    const double c = double(d[2]);  // d . Z
    // The clamp keeps acos from returning NaN when rounding makes a unit vector's z slightly
    // larger than 1. The angle is negative because the axis below is d x Z, which turns d onto Z;
    // the reverse turn is wanted. For d = (1, 0, 0) the result is -90 degrees about (0, -1, 0),
    // which carries +Z onto +X.
    angle = float(-std::acos(std::max(-1.0, std::min(1.0, c))));
    // For d = -Z the cross product vanishes although a half turn is needed, so an axis
    // perpendicular to Z is chosen by hand.
    if (c == -1.0) {
        axis = Wm4::Vector3<float>(1.0f, 0.0f, 0.0f);
        return;
    }
    // d x Z = (d.y, -d.x, 0)
    const double x = double(d[1]), y = -double(d[0]);
    const double length = std::sqrt(x * x + y * y);
    const double inverse = length > 0.0 ? 1.0 / length : std::numeric_limits<double>::infinity();
    // For d = +Z the angle is 0 and there is no axis to normalise; the zero vector stands for no
    // rotation, as noAxis does in drawVolumeLight.
    if (length == 0.0 || !std::isfinite(inverse)) {
        axis = Wm4::Vector3<float>(0.0f, 0.0f, 0.0f);
        return;
    }
    axis = Wm4::Vector3<float>(float(x * inverse), float(y * inverse), 0.0f);
}

// Projects the eight corners of the cube that encloses the unit sphere and takes their bounds,
// which limits the shading quad of a point light to the part of the screen it can reach.
kxOpenGLPassLightingComposer::ScreenRect kxOpenGLPassLightingComposer::pointLightScreenRect(
    const kxGLMatrix4& modelView, const kxGLMatrix4& projection, float nearDistance) {
    // Starts inverted, so that the first corner replaces all four bounds.
    ScreenRect rect{FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX};
    for (int corner = 0; corner < 8; ++corner) {
        // The three low bits of the index choose the signs: corner 5, binary 101, is (1, -1, 1).
        const Wm4::Vector4<float> local((corner & 1) ? 1.0f : -1.0f, (corner & 2) ? 1.0f : -1.0f,
                                        (corner & 4) ? 1.0f : -1.0f, 1.0f);
        // The clamp that follows must come before the projection. With a perspective matrix a
        // corner behind the eye gets a negative w, and the division would mirror it to the
        // opposite side of the screen and spoil the bounds.
        Wm4::Vector4<float> view = modelView * local;
        // Depth is -z in view space: a corner behind the near plane is brought onto it.
        if (-view[2] < nearDistance) view[2] = -nearDistance;
        const Wm4::Vector4<float> clip = projection * view;
        float x = FLT_MAX, y = FLT_MAX;
        // With w equal to 0 the corner counts as FLT_MAX: it leaves the minima alone and pushes
        // the maxima to the screen edge after the clamp below.
        if (clip[3] != 0.0f) {
            x = clip[0] / clip[3];
            y = clip[1] / clip[3];
        }
        rect.minX = std::min(rect.minX, x), rect.maxX = std::max(rect.maxX, x);
        rect.minY = std::min(rect.minY, y), rect.maxY = std::max(rect.maxY, y);
    }
    // The lower bounds are clamped only from below and the upper ones only from above. A box
    // entirely off to the right, with x from 1.5 to 2, gives minX 1.5 and maxX 1, an inverted
    // rectangle that still lies outside the screen.
    rect.minX = std::max(rect.minX, -1.0f), rect.minY = std::max(rect.minY, -1.0f);
    rect.maxX = std::min(rect.maxX, 1.0f), rect.maxY = std::min(rect.maxY, 1.0f);
    return rect;
}

void kxOpenGLPassLightingComposer::composeLighting(const kxVisibleLights& lights, bool shaderFlag, bool,
                                                   kxIlluminationModelBuilderInterface* model,
                                                   bool clearColor) {
    // An empty list returns before any GL state is changed and before the accumulation buffer is
    // bound or cleared.
    if (lights.empty()) {
        if (sWarnNoLights) {
            kxLogObject(kxLogDebug, nullptr, kxLog::msInstance) << "Warning : no lights in frustum";
            sWarnNoLights = false;
        }
        return;
    }
    kxOpenGLPassRenderingContext* context = getCurrentContext();
    if (context == nullptr || context->shaderManager == nullptr || context->camera == nullptr ||
        kxGLRenderer::GetGLRenderer() == nullptr) {
        return;
    }
    kxShaderMgr* shaders = context->shaderManager;
    glDepthFunc(GL_LEQUAL);
    // The volumes are tested against the scene's depth, so drawing them must not alter it.
    glDepthMask(GL_FALSE);
    glEnable(GL_BLEND);
    // Colours add up; the destination alpha stays.
    glBlendFuncSeparate(GL_ONE, GL_ONE, GL_ZERO, GL_ONE);
    // renderLight counts front faces against back faces, so both have to be rasterised.
    glDisable(GL_CULL_FACE);
    // Sets the value used by the stencil clear requested in the bind below, so it has to come
    // first. renderLight assumes every pixel starts at 0.
    glClearStencil(0);
    accumulationFBO->bindFBO(
        true, clearColor ? GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT : GL_STENCIL_BUFFER_BIT);
    kxIlluminationModelBuilderInterface* illumination = model != nullptr ? model : defaultIlluminationModel;
    for (size_t i = 0; i < lights.size(); ++i) {
        kxLight* light = lights[i].light;
        if (!lights[i].visible || light == nullptr || light->type == kxLight::LT_NONE ||
            light->intensity == 0.0f) {
            continue;
        }
        // The variant depends on the light, the flag, the illumination model and the G-buffer
        // inputs described by lightingDataHelper. It may be null; the two drawing paths check that
        // themselves or are guarded below.
        kxShader* lightShader =
            shaders->getLightBasedShader(light, shaderFlag, illumination, lightingDataHelper);
        // Lights are counted before they are drawn, so one whose shader turns out to be unusable
        // still appears in the statistics.
        switch (light->type) {
            case kxLight::LT_SPOT:
                ++spotCount;
                break;
            case kxLight::LT_POINT:
                ++omniCount;
                break;
            case kxLight::LT_DIRECTIONAL:
                ++directionalCount;
                break;
            default:
                // Goes on to the next light of the loop: a type other than these three is neither
                // counted nor drawn.
                continue;
        }
        // A far attenuation of 0 means there is no range to bound a volume with, so such a light
        // is shaded without one.
        if (light->farAttenuation != 0.0f) {
            if (lightShader != nullptr) drawVolumeLight(context, light, int(i), shaders, lightShader);
        } else {
            drawFullScreenLight(context, light, shaders, lightShader);
        }
    }
    accumulationFBO->unbindFBO();
    deferred::releaseCurrent(shaders);
    // Puts the stencil function and operations back to the GL defaults, since renderLight leaves
    // its reset settings behind.
    glStencilFunc(GL_ALWAYS, 0, ~0u);
    glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
    glDisable(GL_STENCIL_TEST);
    glEnable(GL_CULL_FACE);
    glDisable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ZERO);
    glDepthMask(GL_TRUE);
    glEnable(GL_DEPTH_TEST);
}

// Chooses the shape, its scale and the uniform sender by light type, then leaves the drawing to
// renderLight. Each volume is a unit shape placed by a matrix, and the third attenuation value
// serves as the light's reach.
void kxOpenGLPassLightingComposer::drawVolumeLight(kxOpenGLPassRenderingContext* context, kxLight* light,
                                                   int index, kxShaderMgr* shaders, kxShader* lightShader) {
    const kxCamera& camera = *context->camera;
    // The camera gives its matrices in row form, while the products here and the upload expect
    // column-major ones.
    const kxGLMatrix4 view = kxGLMatrix4::FromRowForm(camera.getViewMatrix());
    const kxGLMatrix4 projection = kxGLMatrix4::FromRowForm(camera.getProjectionMatrix());
    float nearDistance = 0.0f, farDistance = 0.0f;
    deferred::cameraDepthRange(camera, nearDistance, farDistance);
    const float range = light->getAttenuationData()[2];
    const ScreenRect wholeScreen{-1.0f, -1.0f, 1.0f, 1.0f};
    const Wm4::Vector3<float> noAxis(0.0f, 0.0f, 0.0f);
    float angle = 0.0f;
    Wm4::Vector3<float> axis = noAxis;
    kxGLMatrix4 matrix;
    if (light->type == kxLight::LT_POINT) {
        // The sphere is drawn 5 % larger than the range, 10.5 for a range of 10, so its surface
        // lies beyond the reach of the light.
        const float s = 1.05f * range;
        kxGLMatrix4 modelView;
        // The model-view matrix is kept apart from the projection because pointLightScreenRect has
        // to clamp corners in view space between the two.
        computeMatrix(view, light->position, 0.0f, noAxis, modelView, Wm4::Vector3<float>(s, s, s));
        const ScreenRect rect = pointLightScreenRect(modelView, projection, nearDistance);
        renderLight(context, light, index, shaders, lightShader, positionsFBO, projection * modelView,
                    &kxGLRenderer::renderSphere, &kxOpenGLPassLightingComposer::SendPointLightToShader,
                    nullptr, rect);
    } else if (light->type == kxLight::LT_SPOT) {
        const float s = 1.01f * range;
        // Radius at the far end of the cone: its length times the tangent of the cut-off angle,
        // with another 1 % on top. For a range of 10 and a cut-off of 45 degrees, s is 10.1 and r
        // is 10.201.
        const float r = float(double(s) * std::tan(double(light->getCutOffAngle())) * 1.01);
        VolumeDrawer drawer = &kxGLRenderer::renderSphere;
        Wm4::Vector3<float> scale(s, s, s);
        // A wide angle makes the tangent, and so the cone, very large. Once the radius reaches the
        // camera's far distance, a sphere of radius s around the light is used instead, which
        // needs no rotation. With r = 10.201, a far distance of 100 gives the cone and one of 10
        // the sphere.
        if (farDistance > r) {
            drawer = &kxGLRenderer::renderCone;
            scale = Wm4::Vector3<float>(r, r, s);
            rotationToDirection(light->direction, angle, axis);
        }
        computeMatrix(view, projection, light->position, angle, axis, matrix, scale);
        renderLight(context, light, index, shaders, lightShader, positionsFBO, matrix, drawer,
                    &kxOpenGLPassLightingComposer::SendSpotLightToShader, nullptr, wholeScreen);
    } else {
        const Wm4::Vector4<float> attenuation = light->getAttenuationData();
        rotationToDirection(light->direction, angle, axis);
        // The first attenuation value is the cylinder's radius and the third its length along the
        // light's direction.
        computeMatrix(view, projection, light->position, angle, axis, matrix,
                      Wm4::Vector3<float>(attenuation[0], attenuation[0], attenuation[2]));
        renderLight(context, light, index, shaders, lightShader, positionsFBO, matrix,
                    &kxGLRenderer::renderCylinder,
                    &kxOpenGLPassLightingComposer::SendDirectionalLightToShader, nullptr, wholeScreen);
    }
}

void kxOpenGLPassLightingComposer::drawFullScreenLight(kxOpenGLPassRenderingContext* context, kxLight* light,
                                                       kxShaderMgr* shaders, kxShader* lightShader) {
    kxGLRenderer* renderer = kxGLRenderer::GetGLRenderer();
    // Blending is switched on here for each light, because the light drawn before, on either path,
    // has left it off.
    glEnable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    // The shader has to be current before the senders run, as they set uniforms on the current
    // shader. If it cannot be made current the light is skipped, but the state below is still put
    // back.
    if (deferred::makeCurrentAndActive(shaders, lightShader)) {
        if (light->type == kxLight::LT_POINT) {
            SendPointLightToShader(context, light, positionsFBO, false);
        } else if (light->type == kxLight::LT_SPOT) {
            SendSpotLightToShader(context, light, positionsFBO, false);
        } else {
            SendDirectionalLightToShader(context, light, positionsFBO, false);
        }
        uploadCustomParameters(light);
        if (light->type == kxLight::LT_POINT) {
            renderer->drawSubScreenQuad(context, context->viewportSize, context->viewportOrigin,
                                        context->contextSize);
        } else {
            renderer->drawFullScreenQuad(context);
        }
        ClearLightMaps(light, false);
    }
    glEnable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
}

// Works in three passes: draw the volume into the stencil buffer alone, shade a quad where the
// mark is 1, then draw the volume again to erase the marks. The marks come from depth failures, so
// the depth test must be on at entry.
void kxOpenGLPassLightingComposer::renderLight(kxOpenGLPassRenderingContext* context, kxLight* light, int,
                                               kxShaderMgr* shaders, kxShader* lightShader,
                                               FrameBufferObject* frameBuffer,
                                               const kxGLMatrix4& volumeMatrix, VolumeDrawer drawVolume,
                                               LightSender sendLight, kxGeometry*, const ScreenRect& rect) {
    if (stencilShader == nullptr) stencilShader = shaders->get("Stencil");
    kxGLRenderer* renderer = kxGLRenderer::GetGLRenderer();
    // Leaves before any state is changed, so a missing shader costs this light but does not
    // disturb the next one.
    if (!deferred::isUsable(lightShader) || !deferred::isUsable(stencilShader) || renderer == nullptr) return;
    // Mark the pixels whose G-buffer depth lies inside the volume.
    glDisable(GL_BLEND);
    glEnable(GL_STENCIL_TEST);
    renderer->setGlColorMask(0, 0, 0, 0);
    // Counts where the depth test fails. For a surface inside the volume only the back face lies
    // behind it, giving 1; for a surface in front of the volume both faces fail, giving +1 - 1 =
    // 0; for one beyond it neither fails. This also holds when the camera is inside the volume.
    // The wrapping operations matter because faces come in any order: 0 - 1 + 1 must return to 0,
    // whereas a decrement clamped at 0 would end at 1.
    glStencilOpSeparate(GL_BACK, GL_KEEP, GL_INCR_WRAP, GL_KEEP);
    glStencilOpSeparate(GL_FRONT, GL_KEEP, GL_DECR_WRAP, GL_KEEP);
    glStencilFunc(GL_ALWAYS, 1, ~0u);
    deferred::makeCurrentAndActive(shaders, stencilShader);
    deferred::setMat4(shaders, "TransMatrix", volumeMatrix.m);
    (renderer->*drawVolume)();
    // Shade the marked pixels.
    renderer->setGlColorMask(1, 1, 1, 1);
    // Only pixels left at exactly 1 are shaded, and the marks are kept while shading.
    glStencilFunc(GL_EQUAL, 1, ~0u);
    glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
    glEnable(GL_BLEND);
    deferred::makeCurrentAndActive(shaders, lightShader);
    (this->*sendLight)(context, light, frameBuffer, false);
    uploadCustomParameters(light);
    // The quad stands for no real surface; the stencil alone decides which pixels it covers, so
    // scene depth must not reject any.
    glDisable(GL_DEPTH_TEST);
    renderer->drawQuad(context, rect.minX, rect.maxX, rect.minY, rect.maxY, -1.0f);
    glEnable(GL_DEPTH_TEST);
    // Reset the marks for the next light.
    glDisable(GL_BLEND);
    renderer->setGlColorMask(0, 0, 0, 0);
    // Zeroes every pixel the volume covers, whether the depth test passes or fails. It needs the
    // same matrix and shape as the marking pass to reach all the marked pixels, and it saves
    // clearing the whole stencil buffer for each light.
    glStencilOp(GL_ZERO, GL_ZERO, GL_ZERO);
    glStencilFunc(GL_ALWAYS, 1, ~0u);
    // The light shader is still current from the quad, so the stencil program and its matrix have
    // to be set again.
    deferred::makeCurrentAndActive(shaders, stencilShader);
    deferred::setMat4(shaders, "TransMatrix", volumeMatrix.m);
    (renderer->*drawVolume)();
    renderer->setGlColorMask(1, 1, 1, 1);
    glDisable(GL_STENCIL_TEST);
    ClearLightMaps(light, false);
}

// Draws a given geometry through the hardware renderer, separately from renderLight, which takes a
// unit volume method instead. A missing renderer or geometry makes it a no-op.
void kxOpenGLPassLightingComposer::renderLightVolume(kxOpenGLPassRenderingContext*, kxGeometry* geometry) {
    kxHardwareRendererInterface* renderer = kxRendererInterface::GetHardwareRenderer();
    if (renderer != nullptr && geometry != nullptr) renderer->drawBasicGeometry(geometry);
}

}  // namespace kx

kxPhongIlluminationModel::~kxPhongIlluminationModel() = default;

// The second directive, #replace, is not GLSL, so the text has to be expanded before it is given
// to the GL compiler.
std::string kxPhongIlluminationModel::getIlluminationShaderCode() {
    return "#define ILLUMINATION_MODEL\n#replace(ILLUMINATION_TEMPLATE,#include "
           "\"DeferredShading/Light/Phong.inc\") \n";
}

std::string kxPhongIlluminationModel::getIlluminationModelName() { return "PHONG"; }

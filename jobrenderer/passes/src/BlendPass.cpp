/*
 * Composes the opaque and ghost layers of a tile over a plain or checkered background with one
 * full-screen draw into the pass's own framebuffer. Variable resolution supplies the G-buffer
 * description, begin() shapes or resizes the framebuffer, and run() requests the four input
 * textures by name, sets the uniforms and draws. The checker plane is worked out on the CPU from
 * the scene frame and the camera, then handed over in view space. Setters may be called between
 * frames, as run() reads their values afresh each time.
 */
#include "jobrenderer/passes/BlendPass.h"

#include <GL/glew.h>

#include <cmath>

#include "kxSceneGraph/kxCamera.h"
#include "kxSceneGraph/kxGenericPass.h"
#include "rendering/kxGLRenderer.h"
#include "rendering/kxOpenGLPassRenderingContext.h"
#include "rendering/shaders/kxShader.h"
#include "rendering/shaders/kxShaderMgr.h"
#include "streaming/passes/zqPassGLState.h"

namespace tq {
namespace solvers {

const kx::kxRtti BlendPass::TYPE("tq.solvers.BlendPass", &kx::kxOpenGLPass::TYPE);

namespace {

// The one filter value serves for both magnification and minification: linear for the colour
// output, nearest for depth.
kx::FBOColorDescriptor attachment(unsigned internal, unsigned external, unsigned type, unsigned filter) {
    return kx::FBOColorDescriptor(kx::TM_Dynamic, true, kx::TextureInternalFormat(internal),
                                  kx::TextureExternalFormat(external), kx::TextureType(type),
                                  kx::TextureMagFilter(filter), kx::TextureMinFilter(filter), 0);
}

// Describes a named input as run() expects to find it. Nearest filtering makes each lookup return
// a single stored texel, with no blending of neighbouring depths or colours.
kx::TextureDescriptor expected(const kx::kxOpenGLPassRenderingContext& context, kx::TextureMode mode,
                               unsigned internal, unsigned external, unsigned type) {
    kx::TextureDescriptor d;
    d.mode = mode;
    d.width = context.contextSize[0];
    d.height = context.contextSize[1];
    d.internalFormat = kx::TextureInternalFormat(internal);
    d.externalFormat = kx::TextureExternalFormat(external);
    d.type = kx::TextureType(type);
    d.magFilter = kx::TextureMagFilter(GL_NEAREST);
    d.minFilter = kx::TextureMinFilter(GL_NEAREST);
    d.contextSized = true;
    return d;
}

// Location -1 means the linked program has no such active uniform, and the value is then skipped.
// The program must already be bound, since glUniform calls act on the current one, and v must
// point to three floats.
void setVec3(const kx::kxShader& shader, const char* name, const float* v) {
    const int location = shader.getUniformLocation(name);
    if (location != -1) glUniform3fv(location, 1, v);
}

void setFloat(const kx::kxShader& shader, const char* name, float v) {
    const int location = shader.getUniformLocation(name);
    if (location != -1) glUniform1f(location, v);
}

void setInt(const kx::kxShader& shader, const char* name, int v) {
    const int location = shader.getUniformLocation(name);
    if (location != -1) glUniform1i(location, v);
}

// A direction through the rotation part of a row-vector matrix, normalised (zero stays zero).
Wm4::Vector3<float> rotate(const Wm4::Matrix4<float>& m, const Wm4::Vector3<float>& v) {
    Wm4::Vector3<float> out;
    // Row 3, the translation, is left out on purpose: a direction must not change when the camera
    // moves.
    for (int c = 0; c < 3; ++c) out[c] = v[0] * m(0, c) + v[1] * m(1, c) + v[2] * m(2, c);
    const float length = out.Length();
    // The length test avoids dividing by zero.
    if (length > 0.0f) return out / length;
    return Wm4::Vector3<float>(0.0f, 0.0f, 0.0f);
}

// Takes a point, so row 3 is added. With no rotation and a row 3 of (0, 0, -10), the point (1, 2,
// 3) goes to (1, 2, -7). There is no division by w, so the matrix must be affine, as a view matrix
// is.
Wm4::Vector3<float> transform(const Wm4::Matrix4<float>& m, const Wm4::Vector3<float>& p) {
    Wm4::Vector3<float> out;
    for (int c = 0; c < 3; ++c) out[c] = p[0] * m(0, c) + p[1] * m(1, c) + p[2] * m(2, c) + m(3, c);
    return out;
}

}  // namespace

BlendPass::BlendPass() : kx::kxOpenGLPass("SolverBlendPass"), frameBuffer(new kx::FrameBufferObject(false)) {
    // This is the pass's own reference, given back in the destructor. getFBO() hands out the bare
    // pointer without adding another.
    frameBuffer->IncrementReferences();
}

BlendPass::~BlendPass() { frameBuffer->DecrementReferences(); }

void BlendPass::inOutVariableResolution(kx::kxPipelineCompileContext* context) {
    kx::kxOpenGLPass::inOutVariableResolution(context);
    // The pointer may stay null; run() then falls back on a default depth format.
    kx::kxPipeline::ResolveInputVariable("GBufferDescriptor", "kxFBODescriptor const*", &gBufferDescriptor,
                                         context, false);
}

void BlendPass::begin(bool) {
    kx::kxOpenGLPassRenderingContext* context = getCurrentContext();
    if (context == nullptr) return;
    const int width = context->viewportSize[0], height = context->viewportSize[1];
    // The depth descriptor doubles as the sign that the framebuffer was already described. Later
    // frames only adjust the size, so the full description is built once.
    if (frameBuffer->getDescriptor().getDepthDescriptor() != nullptr) {
        frameBuffer->setDescriptorTextureSize(width, height);
        return;
    }
    kx::FBODescriptor descriptor(width, height, kx::TT_Texture2D);
    kx::FBOColorDescriptor colour = attachment(GL_RGBA8, GL_RGBA, GL_UNSIGNED_INT, GL_LINEAR);
    // The name under which later users find the composed image.
    colour.lockName = "OUT_TEXTURE";
    descriptor.editColorDescriptors().push_back(colour);
    descriptor.setDepthDescriptor(
        attachment(GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_UNSIGNED_BYTE, GL_NEAREST));
    frameBuffer->setDescriptor(descriptor);
}

// Lays the plane under the model, touching the sphere around its box, so it never cuts the box.
// For a box from (0, 0, 0) to (4, 4, 2) the diagonal is 6, the radius 3 and the centre (2, 2, 1);
// with up along z the plane passes through (2, 2, -2) before the view transform. The up vector
// should have unit length, because it is scaled by the radius as it is.
BlendPass::CheckerPlane BlendPass::computeCheckerPlane(const kx::kxCamera& camera) const {
    Wm4::Vector3<float> centre(0.0f, 0.0f, 0.0f);
    float radius = 1.7320508f;
    if (sceneFrame.hasBox) {
        centre = (sceneFrame.boxMin + sceneFrame.boxMax) * 0.5f;
        const float diagonal = (sceneFrame.boxMax - sceneFrame.boxMin).Length();
        // A box shrunk to a point has diagonal 0; radius 1 then keeps the division for the texture
        // scale below finite.
        radius = diagonal > 0.0f ? diagonal * 0.5f : 1.0f;
    }
    const Wm4::Matrix4<float>& view = camera.getViewMatrix();
    CheckerPlane plane;
    plane.position = transform(view, centre - sceneFrame.up * radius);
    plane.normal = rotate(view, sceneFrame.up);
    plane.xAxis = rotate(view, sceneFrame.front);
    plane.yAxis = rotate(view, sceneFrame.third);
    // Gives (1, 1, 1) for a perspective camera and (0, 0, 1) for an orthographic one, so the
    // shader can switch off the x and y parts by multiplying.
    const float p = camera.isPerspective() ? 1.0f : 0.0f;
    plane.orthoCorrection = Wm4::Vector3<float>(p, p, 1.0f);
    // Offsets up to one radius from the centre map to -0.5 to 0.5. With radius 3 the factor is
    // about 0.167.
    plane.texCoordNormalization = 0.5f / radius;
    return plane;
}

void BlendPass::run() {
    kx::kxOpenGLPassRenderingContext* context = getCurrentContext();
    kx::kxGLRenderer* renderer = kx::kxGLRenderer::GetGLRenderer();
    kx::TextureManager* textures = kx::kxGLRenderer::GetTextureManager();
    // Leaves before any texture is requested, so there is nothing to release on this path.
    if (context == nullptr || renderer == nullptr || textures == nullptr || context->shaderManager == nullptr)
        return;
    unsigned depthInternal = GL_DEPTH24_STENCIL8, depthExternal = GL_DEPTH_STENCIL,
             depthType = GL_UNSIGNED_INT_24_8;
    // The depth request has to describe the texture as the G-buffer made it, so the real formats
    // replace the defaults whenever a description is known.
    if (gBufferDescriptor != nullptr && gBufferDescriptor->getDepthDescriptor() != nullptr) {
        const kx::FBOColorDescriptor& depth = *gBufferDescriptor->getDepthDescriptor();
        depthInternal = depth.internalFormat;
        depthExternal = depth.externalFormat;
        depthType = depth.type;
    }
    struct Input {
        const char* name;
        const char* sampler;
        kx::TextureReference texture;
    } inputs[] = {
        {"OPAQUE_OUT_TEXTURE", "uOpaqueTexMap",
         textures->requestNamedTexture("OPAQUE_OUT_TEXTURE",
                                       expected(*context, kx::TM_Dynamic, GL_RGBA16F, GL_RGBA, GL_FLOAT))},
        {"DEPTH_COPY", "uOpaqueDepthMap",
         textures->requestNamedTexture("DEPTH_COPY", expected(*context, kx::TM_Dynamic, GL_DEPTH_COMPONENT24,
                                                              GL_DEPTH_COMPONENT, GL_UNSIGNED_BYTE))},
        {"GHOST_OUT_TEXTURE", "uGhostTexMap",
         textures->requestNamedTexture("GHOST_OUT_TEXTURE",
                                       expected(*context, kx::TM_Dynamic, GL_RGBA16F, GL_RGBA, GL_FLOAT))},
        {"GBUFFER_DEPTH", "uGhostDepthMap",
         textures->requestNamedTexture(
             "GBUFFER_DEPTH", expected(*context, kx::TM_Static, depthInternal, depthExternal, depthType))},
    };
    {
        // Created before the first GL change, in a block of its own, so its life covers the whole
        // capture and ends before the textures are released.
        zq::zqPassGLState state;
        glDisable(GL_DEPTH_TEST);
        glDepthMask(GL_FALSE);
        // Transparent black is also what the output shows if the program cannot be activated, as
        // the capture opens and closes either way.
        glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
        frameBuffer->beginCapture(true, GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        kx::kxShaderMgr& shaders = *context->shaderManager;
        // Looked up again on each run until found, then kept.
        if (shader == nullptr) shader = shaders.get("zqBlend");
        if (zq::zqActivateProgram(shaders, shader)) {
            int unit = 0;
            for (Input& input : inputs) {
                // Units are handed out only to valid textures and so stay contiguous: if
                // "DEPTH_COPY" is missing, the opaque colour has unit 0, the ghost colour 1 and
                // the ghost depth 2.
                if (!input.texture.isValid()) continue;
                glActiveTexture(GLenum(GL_TEXTURE0 + unit));
                glBindTexture(input.texture.getDescriptor().target, input.texture.getTextureId());
                setInt(*shader, input.sampler, unit);
                ++unit;
            }
            setFloat(*shader, "uGhostAlpha", kGhostAlpha);
            const int background = shader->getUniformLocation("uBackgroundColor");
            if (background != -1) glUniform4fv(background, 1, static_cast<const float*>(backgroundColor));
            setInt(*shader, "uUseChecker", useChecker ? 1 : 0);
            setFloat(*shader, "uTiling", tiling);
            setVec3(*shader, "uCheckerColorIn", checkerColorIn);
            setVec3(*shader, "uCheckerColorOut", checkerColorOut);
            setVec3(*shader, "uCheckerColorDark", checkerColorDark);
            setVec3(*shader, "uCheckerColorLight", checkerColorLight);
            // Without a camera the plane and projection uniforms are not set, but the quad is
            // still drawn.
            if (context->camera != nullptr) {
                const CheckerPlane plane = computeCheckerPlane(*context->camera);
                setVec3(*shader, "uPlaneViewNormal", &plane.normal[0]);
                setVec3(*shader, "uPlaneViewXAxis", &plane.xAxis[0]);
                setVec3(*shader, "uPlaneViewYAxis", &plane.yAxis[0]);
                setVec3(*shader, "uPlaneViewPosition", &plane.position[0]);
                setVec3(*shader, "uOrthoCorrection", &plane.orthoCorrection[0]);
                setFloat(*shader, "uTexCoordNormalizationValue", plane.texCoordNormalization);
                const int inverse = shader->getUniformLocation("uProjMatrixInverse");
                if (inverse != -1) {
                    glUniformMatrix4fv(
                        inverse, 1, GL_FALSE,
                        static_cast<const float*>(context->camera->getInverseProjectionMatrix()));
                }
            }
            renderer->drawFullScreenTextureQuad(context);
            // Here unit equals the number of textures bound, so exactly the units used above are
            // cleared.
            for (int u = 0; u < unit; ++u) kx::kxShader::BindOnly(u, GL_TEXTURE_2D, 0);
        }
        frameBuffer->endCapture();
        zq::zqReleaseProgram(shaders);
    }
    // Releases the two colour layers by their position in the inputs array, so reordering that
    // array means changing these indices too. It comes after the draw, which still samples them.
    textures->releaseTexture(inputs[0].texture);
    textures->releaseTexture(inputs[2].texture);
}

void BlendPass::end(bool flag, bool wait, bool check) { kx::kxOpenGLPass::end(flag, wait, check); }

}  // namespace solvers
}  // namespace tq

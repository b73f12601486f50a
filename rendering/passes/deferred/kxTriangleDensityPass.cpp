/*
 * Draws the visible set with additive blending and no depth test, so that overlapping triangles
 * pile up in the colour target. run saves the GL state, clears, draws if everything it needs is
 * present, and restores the state on both paths. The visible set pointer comes from
 * inOutVariableResolution, which therefore has to precede a useful run.
 */
#include "rendering/passes/deferred/kxTriangleDensityPass.h"

#include <GL/glew.h>

#include "rendering/kxGLRenderer.h"
#include "rendering/passes/deferred/kxDeferredShading.h"

namespace kx {

const kxRtti kxTriangleDensityPass::TYPE("kx.kxTriangleDensityPass", &kxOpenGLPass::TYPE);

namespace {
// The state the pass changes, taken before and put back after.
struct SavedState {
    GLfloat clearColour[4];
    GLboolean depthTest, depthWrites, blend, cullFace;
    GLint blendSource, blendDestination, cullMode;
    SavedState() {
        glGetFloatv(GL_COLOR_CLEAR_VALUE, clearColour);
        depthTest = glIsEnabled(GL_DEPTH_TEST);
        glGetBooleanv(GL_DEPTH_WRITEMASK, &depthWrites);
        blend = glIsEnabled(GL_BLEND);
        cullFace = glIsEnabled(GL_CULL_FACE);
        glGetIntegerv(GL_BLEND_SRC_RGB, &blendSource);
        glGetIntegerv(GL_BLEND_DST_RGB, &blendDestination);
        glGetIntegerv(GL_CULL_FACE_MODE, &cullMode);
    }
    // Needed because glIsEnabled returns a flag, while GL has separate calls for switching a
    // capability on and off.
    static void set(GLenum capability, GLboolean on) { on ? glEnable(capability) : glDisable(capability); }
    void restore() const {
        glClearColor(clearColour[0], clearColour[1], clearColour[2], clearColour[3]);
        set(GL_DEPTH_TEST, depthTest);
        glDepthMask(depthWrites);
        set(GL_BLEND, blend);
        set(GL_CULL_FACE, cullFace);
        glBlendFunc(GLenum(blendSource), GLenum(blendDestination));
        glCullFace(GLenum(cullMode));
    }
};
}  // namespace

kxTriangleDensityPass::kxTriangleDensityPass(const std::string& name) : kxOpenGLPass(name) {}

kxTriangleDensityPass::~kxTriangleDensityPass() = default;

void kxTriangleDensityPass::inOutVariableResolution(kxPipelineCompileContext* context) {
    kxPipeline::ResolveInputVariable("VisibleSet", "kxVisibleSet*", &visibleSet, context, false);
}

void kxTriangleDensityPass::run() {
    kxOpenGLPassRenderingContext* context = getCurrentContext();
    if (context == nullptr || context->shaderManager == nullptr) return;
    kxShaderMgr* shaders = context->shaderManager;
    // Looked up again on each run for as long as the manager returns null.
    if (densityShader == nullptr) densityShader = shaders->get("TriangleDensity");
    // The constructor reads the state, so this must stay ahead of the first GL change below.
    const SavedState saved;
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    kxHardwareRendererInterface* renderer = kxRendererInterface::GetHardwareRenderer();
    if (deferred::isUsable(densityShader) && renderer != nullptr && visibleSet != nullptr) {
        // Hidden triangles have to count too, so none may be rejected by depth.
        glDisable(GL_DEPTH_TEST);
        glDepthMask(GL_FALSE);
        glEnable(GL_BLEND);
        // Sums source and target: three overlapping triangles that each write v leave 3v, in
        // whatever order they are drawn.
        glBlendFunc(GL_ONE, GL_ONE);
        glEnable(GL_CULL_FACE);
        glCullFace(GL_BACK);
        deferred::makeCurrentAndActive(shaders, densityShader);
        renderer->drawBasicBatch(*visibleSet, context, &kxGLRenderer::PreBasicPass, nullptr, nullptr);
        deferred::releaseCurrent(shaders);
    }
    saved.restore();
}

}  // namespace kx

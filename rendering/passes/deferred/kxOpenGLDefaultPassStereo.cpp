/*
 * Draws one frame twice by lending the shared rendering context a different camera and draw buffer
 * for each eye, then hands back what it borrowed at the end of run().
 */
#include "rendering/passes/deferred/kxOpenGLDefaultPassStereo.h"

#include <GL/glew.h>

namespace kx {

const kxRtti kxOpenGLDefaultPassStereo::TYPE("kx.kxOpenGLDefaultPassStereo", &kxOpenGLMetaPass::TYPE);

kxOpenGLDefaultPassStereo::kxOpenGLDefaultPassStereo(const std::string& name) : kxOpenGLMetaPass(name) {}

kxOpenGLDefaultPassStereo::~kxOpenGLDefaultPassStereo() = default;

void kxOpenGLDefaultPassStereo::selectDrawBuffer(unsigned buffer) { glDrawBuffer(GLenum(buffer)); }

void kxOpenGLDefaultPassStereo::run() {
    kxPipeline* pipeline = getSubPipeline();
    if (currentContext == nullptr || pipeline == nullptr) return;
    kxCamera* camera = currentContext->camera;
    // Copied by value, since the activation below switches the pipeline away from this
    // configuration and the name is needed again at the end.
    const std::string configuration = pipeline->getActiveConfiguration();
    GLint drawBuffer = GL_BACK;
    glGetIntegerv(GL_DRAW_BUFFER, &drawBuffer);
    pipeline->activateConfiguration(kxPipeline::kStandardConfiguration, true);
    stereoCamera.updateCameras(camera);
    // Without a frame camera neither eye is drawn, but the lines after this block still run and
    // undo the configuration change.
    if (camera != nullptr) {
        currentContext->camera = stereoCamera.getLeftCamera();
        selectDrawBuffer(GL_BACK_LEFT);
        pipeline->run(currentContext, false);
        currentContext->camera = stereoCamera.getRightCamera();
        selectDrawBuffer(GL_BACK_RIGHT);
        pipeline->run(currentContext, false);
    }
    selectDrawBuffer(unsigned(drawBuffer));
    currentContext->camera = camera;
    pipeline->activateConfiguration(configuration, true);
}

}  // namespace kx

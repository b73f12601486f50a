/*
 * Records GL state on construction and writes it back on destruction, so a pass can change it in
 * between. The program helpers work as a pair: zqActivateProgram before drawing, zqReleaseProgram
 * after it. A guard constructed before both calls rebinds, at its end, the program found on entry.
 */
#include "streaming/passes/zqPassGLState.h"

#include <GL/glew.h>

#include <cstring>

#include "rendering/shaders/kxShader.h"
#include "rendering/shaders/kxShaderMgr.h"

namespace zq {

zqPassGLState::zqPassGLState() {
    glGetIntegerv(GL_DEPTH_FUNC, &depthFunc);
    glGetIntegerv(GL_FRONT_FACE, &frontFace);
    glGetIntegerv(GL_POLYGON_MODE, polygonMode);
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    for (GLuint i = 0; i < 4; ++i) glGetBooleani_v(GL_COLOR_WRITEMASK, i, colourMasks[i]);
}

zqPassGLState::~zqPassGLState() {
    // The member common is destroyed after this body, so its share of the state is restored last.
    glDepthFunc(GLenum(depthFunc));
    glFrontFace(GLenum(frontFace));
    // The front and back modes of a compatibility context are set together by the passes.
    glPolygonMode(GL_FRONT_AND_BACK, GLenum(polygonMode[0]));
    for (GLuint i = 0; i < 4; ++i) {
        glColorMaski(i, colourMasks[i][0], colourMasks[i][1], colourMasks[i][2], colourMasks[i][3]);
    }
    glUseProgram(GLuint(program));
}

bool zqActivateProgram(kx::kxShaderMgr& manager, kx::kxShader* shader) {
    if (shader == nullptr) return false;
    manager.use(shader);
    // The old program is released before the current one is activated, then forgotten so that a
    // later call does not release it again.
    if (manager.getPrevious() != nullptr) {
        kx::kxShader::release();
        manager.forgetPrevious();
    }
    if (manager.getCurrent() != nullptr) manager.getCurrent()->activate();
    return true;
}

void zqReleaseProgram(kx::kxShaderMgr& manager) {
    if (manager.getCurrent() != nullptr) kx::kxShader::release();
    manager.forgetCurrent();
}

void zqSetAttributeReadMode(kx::kxShader& shader, const char* attribute, int mode) {
    // A name that matches no entry leaves the shader unchanged.
    for (int i = 0; i < kx::kxShader::kAttribCount; ++i) {
        if (std::strcmp(kx::kxShader::msAttribNames[i], attribute) == 0)
            shader.attribConversionKinds[i] = mode;
    }
}

}  // namespace zq
